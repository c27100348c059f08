# The link's unit tests, one list for the Linux build (tests/link) and the
# Windows one (windows/windows.cmake): file names relative to tests/link.
set(PELK_LINK_TESTS
  hex_char_test.cpp
  hex_record_loop_test.cpp
  sha256_test.cpp
  printable_text_test.cpp
  ipv4_address_test.cpp
  wait_policy_test.cpp
  bootloader_link_loopback_test.cpp
  readiness_test.cpp
  udp_socket_test.cpp
  clock_test.cpp
  rtt_estimator_test.cpp
  device_pointer_test.cpp
  read_pass_test.cpp
  request_ledger_test.cpp
  read_window_test.cpp
  seek_probe_test.cpp
  session_seek_test.cpp
  session_window_test.cpp
  exchange_waits_test.cpp
  device_session_test.cpp
  fake_device.cpp
  fake_device_test.cpp
  session_driver.cpp
  loss_profile_test.cpp
)
# Tests that call POSIX-only functions (symlink, mkdir with a mode).
set(PELK_LINK_TESTS_POSIX
  backup_writer_test.cpp
)
