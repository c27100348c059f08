# The end-to-end console suite once more, against flasher-cli.exe under Wine
# in the same namespace pairs: the Windows build (sudo ./setup.sh --windows)
# leaves it in PELK_WINDOWS_BUILD_DIR. Labelled "wine"; skipped while the
# .exe is not built.
include_guard(GLOBAL)
set(PELK_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win CACHE PATH
    "Where the Windows build leaves its bin/ folder")
find_program(PELK_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PELK_WINE_LOADER NAMES wine64 wine)

function(pelk_wine_e2e target)
  if(NOT PELK_WINE_LOADER)
    message(STATUS "Wine not found: ${target} runs against the Linux flasher-cli only")
    return()
  endif()
  set(exe ${PELK_WINDOWS_BUILD_DIR}/bin/flasher-cli.exe)
  # Wine hands the program its own path as a Windows path on drive Z:.
  string(REPLACE "/" "\\" argv0 "Z:${exe}")
  gtest_discover_tests(${target} TEST_PREFIX "wine." TEST_LIST pelk_wine_tests
    DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300 LABELS wine)
  # The settings go on once the tests are known: a list value does not pass
  # through gtest_discover_tests whole.
  set(environment "PELK_CLI_PROGRAM=${exe}"
                  "PELK_CLI_RUNNER=${PROJECT_SOURCE_DIR}/windows/wine-run.sh"
                  "PELK_CLI_ARGV0=${argv0}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_wine_environment.cmake)
  file(WRITE ${script} "foreach(test IN LISTS pelk_wine_tests)\n"
                       "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
                       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
