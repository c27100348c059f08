# The Windows build: flasher-cli.exe, pelk.exe, flasher-gui.exe and
# pelk-station.exe, statically linked,
# each with its version resource and manifest, the unit tests that need no
# namespace pair (run under Wine by ctest), and the zip package.
# pelk-sim and the namespace test bed stay on Linux; the Linux build drives
# the .exe files against them (tests/e2e, windows/wine_tests.cmake).
enable_language(RC)

# windres: the version numbers, and our folder for the manifest and icon.
configure_file(${CMAKE_CURRENT_LIST_DIR}/pelk_version.h.in ${CMAKE_BINARY_DIR}/windows/pelk_version.h)
function(pelk_windows_resources target rc)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/windows/${rc})
  target_include_directories(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${PROJECT_SOURCE_DIR}/windows>
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_BINARY_DIR}/windows>)
endfunction()

add_subdirectory(link)
add_subdirectory(snmp)
add_subdirectory(diag)
add_subdirectory(cli)
pelk_windows_resources(flasher-cli flasher-cli.rc)

# pelk's three header-only libraries from Debian's packages. The compiler sees
# a folder of the build holding only their own folders, never the host's
# whole /usr/include, whose other headers are not for Windows.
set(PELK_OUTSIDE_HEADERS ${CMAKE_BINARY_DIR}/outside-headers)
foreach(folder CLI nlohmann toml++)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} missing: install libcli11-dev, nlohmann-json3-dev and libtomlplusplus-dev")
  endif()
  file(COPY /usr/include/${folder} DESTINATION ${PELK_OUTSIDE_HEADERS})
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(pelk::tomlplusplus INTERFACE IMPORTED)
foreach(library CLI11::CLI11 nlohmann_json::nlohmann_json pelk::tomlplusplus)
  set_target_properties(${library} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${PELK_OUTSIDE_HEADERS})
endforeach()
add_subdirectory(station)
add_subdirectory(pelk)
pelk_windows_resources(pelk pelk.rc)

if(PELK_BUILD_GUI)
  # wxWidgets for MSW from windows/build-wxmsw.sh; setup.sh passes its prefix.
  set(PELK_WXMSW_PREFIX "" CACHE PATH "Prefix of the static wxWidgets for MSW")
  if(NOT EXISTS "${PELK_WXMSW_PREFIX}/bin/wx-config")
    message(FATAL_ERROR "PELK_WXMSW_PREFIX: no wx-config in '${PELK_WXMSW_PREFIX}/bin'; "
                        "run windows/build-wxmsw.sh and pass the prefix it prints")
  endif()
  set(wxWidgets_CONFIG_EXECUTABLE ${PELK_WXMSW_PREFIX}/bin/wx-config)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PELK_WXMSW_PREFIX})
  set(wxWidgets_USE_STATIC ON)
  add_subdirectory(gui)
  # A window, not a console program.
  set_target_properties(flasher-gui PROPERTIES WIN32_EXECUTABLE ON)
  pelk_windows_resources(flasher-gui flasher-gui.rc)
  target_include_directories(flasher-gui PRIVATE $<$<COMPILE_LANGUAGE:RC>:${wxWidgets_INCLUDE_DIRS}>)
  # The production station's window, on the same wxWidgets for MSW.
  add_subdirectory(station/window)
  set_target_properties(pelk-station-gui PROPERTIES WIN32_EXECUTABLE ON)
  pelk_windows_resources(pelk-station-gui pelk-station.rc)
  target_include_directories(pelk-station-gui PRIVATE $<$<COMPILE_LANGUAGE:RC>:${wxWidgets_INCLUDE_DIRS}>)
endif()

if(PELK_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  # The Wine template made (or checked) once before the suites run under it;
  # see windows/wine_tests.cmake.
  set(PELK_WINE_FIXTURE pelk-wine-prefix)
  add_test(NAME wine-prefix COMMAND ${PROJECT_SOURCE_DIR}/windows/wine-run.sh --prepare)
  set_tests_properties(wine-prefix PROPERTIES FIXTURES_SETUP ${PELK_WINE_FIXTURE} LABELS wine TIMEOUT 300)
  # GoogleTest from Debian's sources (libgtest-dev), built with our compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # The link's tests that need no namespace pair, from the Linux build's
  # list: all but those calling POSIX-only functions.
  set(link_tests ${PROJECT_SOURCE_DIR}/tests/link)
  include(${link_tests}/link_tests.cmake)
  list(TRANSFORM PELK_LINK_TESTS PREPEND ${link_tests}/)
  # With the Windows files' shared helpers: text conversion and error words.
  add_executable(link-tests ${PELK_LINK_TESTS} ${link_tests}/win/peer_socket.cpp
                 ${link_tests}/win/windows_text_test.cpp)
  target_include_directories(link-tests PRIVATE ${link_tests})
  target_link_libraries(link-tests PRIVATE pelk-link gtest_main)
  pelk_warnings(link-tests)
  gtest_discover_tests(link-tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS wine
    FIXTURES_REQUIRED ${PELK_WINE_FIXTURE})

  # pelk's tests that need no socket: command line, files, display, report,
  # and the event loop on a fake network.
  set(pelk_tests ${PROJECT_SOURCE_DIR}/tests/pelk)
  add_executable(pelk-tests
    ${pelk_tests}/options_test.cpp
    ${pelk_tests}/device_list_test.cpp
    ${pelk_tests}/firmware_file_test.cpp
    ${pelk_tests}/display_test.cpp
    ${pelk_tests}/run_loop_test.cpp
    ${pelk_tests}/station_command_test.cpp
    ${pelk_tests}/station_view_test.cpp
    ${pelk_tests}/operator_keys_test.cpp
    ${link_tests}/fake_device.cpp
  )
  target_include_directories(pelk-tests PRIVATE ${link_tests})
  target_link_libraries(pelk-tests PRIVATE pelk-app gmock gtest_main)
  target_compile_definitions(pelk-tests PRIVATE PELK_VERSION="${PROJECT_VERSION}")
  pelk_warnings(pelk-tests)
  gtest_discover_tests(pelk-tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS wine
    FIXTURES_REQUIRED ${PELK_WINE_FIXTURE})

  # The station's tests that need neither sockets nor a namespace pair:
  # configuration, image, each slot's cycle and the station's rules.
  set(station_tests ${PROJECT_SOURCE_DIR}/tests/station)
  include(${station_tests}/station_tests.cmake)
  list(TRANSFORM PELK_STATION_TESTS PREPEND ${station_tests}/)
  # With the station's Windows error texts.
  add_executable(station-tests ${PELK_STATION_TESTS} ${station_tests}/win/win_text_test.cpp)
  target_link_libraries(station-tests PRIVATE pelk-station gtest_main)
  pelk_warnings(station-tests)
  gtest_discover_tests(station-tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS wine
    FIXTURES_REQUIRED ${PELK_WINE_FIXTURE})

  # The diagnostics' tests that need no namespace pair, run by ctest under
  # Wine, and the platform's tests, run by the Linux build's driver.
  set(diag_tests ${PROJECT_SOURCE_DIR}/tests/diag)
  include(${diag_tests}/diag_tests.cmake)
  list(TRANSFORM PELK_DIAG_TESTS PREPEND ${diag_tests}/)
  add_executable(diag-unit-tests ${PELK_DIAG_TESTS})
  target_include_directories(diag-unit-tests PRIVATE ${link_tests})
  target_link_libraries(diag-unit-tests PRIVATE pelk-diag gtest_main)
  pelk_warnings(diag-unit-tests)
  gtest_discover_tests(diag-unit-tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS wine
    FIXTURES_REQUIRED ${PELK_WINE_FIXTURE})
  add_subdirectory(${diag_tests}/win ${CMAKE_BINARY_DIR}/tests/diag/win)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
