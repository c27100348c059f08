# The station's unit tests, one list for the Linux build (tests/station) and
# the Windows one (windows/windows.cmake): file names relative to tests/station.
set(PELK_STATION_TESTS
  station_config_test.cpp
  station_image_test.cpp
  slot_harness.cpp
  slot_machine_test.cpp
  station_core_test.cpp
  snmp_sysdescr_test.cpp
  boot_check_test.cpp
)
