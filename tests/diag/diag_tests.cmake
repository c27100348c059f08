# The diagnostics' unit tests, one list for the Linux build (tests/diag) and
# the Windows one (windows/windows.cmake): file names relative to tests/diag.
set(PELK_DIAG_TESTS
  packet_test.cpp
  snmp_message_test.cpp
  snmp_exchange_test.cpp
)
# Tests of the Linux platform's mapping and lookups (neighbour states, the
# C library's resolver).
set(PELK_DIAG_TESTS_LINUX
  arp_listing_test.cpp
  device_address_test.cpp
)
