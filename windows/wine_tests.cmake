# An end-to-end suite once more, against the .exe under Wine in the same
# namespace pairs: the Windows build (sudo ./setup.sh --windows) leaves it in
# PELK_WINDOWS_BUILD_DIR. Labelled "wine"; skipped while the .exe is not built.
#   pelk_wine_e2e(target)                       flasher-cli.exe, PELK_CLI_* settings
#   pelk_wine_e2e(target PROGRAM pelk.exe VARIABLES PROGRAM_VAR RUNNER_VAR)
include_guard(GLOBAL)
set(PELK_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win CACHE PATH
    "Where the Windows build leaves its bin/ folder")
find_program(PELK_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PELK_WINE_LOADER NAMES wine64 wine)

# One test makes (or checks) the Wine template before any test that runs a
# program under Wine: where Wine cannot make one, that test fails with one
# line and those that need it are not run, rather than each failing with
# Wine's own messages. Every Wine test names PELK_WINE_FIXTURE.
set(PELK_WINE_FIXTURE pelk-wine-prefix CACHE INTERNAL "The ctest fixture that makes the Wine template")
if(PELK_WINE_LOADER)
  add_test(NAME wine.prefix COMMAND ${PROJECT_SOURCE_DIR}/windows/wine-run.sh --prepare)
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP ${PELK_WINE_FIXTURE} LABELS wine TIMEOUT 300)
endif()

function(pelk_wine_e2e target)
  cmake_parse_arguments(PARSE_ARGV 1 wine "" "PROGRAM" "VARIABLES")
  if(NOT wine_PROGRAM)
    set(wine_PROGRAM flasher-cli.exe)
    set(wine_VARIABLES PELK_CLI_PROGRAM PELK_CLI_RUNNER PELK_CLI_ARGV0)
  endif()
  if(NOT PELK_WINE_LOADER)
    message(STATUS "Wine not found: ${target} runs against the Linux programs only")
    return()
  endif()
  set(exe ${PELK_WINDOWS_BUILD_DIR}/bin/${wine_PROGRAM})
  # Wine hands the program its own path as a Windows path on drive Z:.
  string(REPLACE "/" "\\" argv0 "Z:${exe}")
  gtest_discover_tests(${target} TEST_PREFIX "wine." TEST_LIST ${target}_wine_tests
    DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300 LABELS wine
    FIXTURES_REQUIRED ${PELK_WINE_FIXTURE})
  # The settings go on once the tests are known: a list value does not pass
  # through gtest_discover_tests whole. The variables name the program, the
  # runner and (if a third is given) the name the program sees as argv[0].
  list(GET wine_VARIABLES 0 program_var)
  list(GET wine_VARIABLES 1 runner_var)
  set(environment "${program_var}=${exe}"
                  "${runner_var}=${PROJECT_SOURCE_DIR}/windows/wine-run.sh")
  list(LENGTH wine_VARIABLES count)
  if(count GREATER 2)
    list(GET wine_VARIABLES 2 argv0_var)
    list(APPEND environment "${argv0_var}=${argv0}")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_wine_environment.cmake)
  file(WRITE ${script} "foreach(test IN LISTS ${target}_wine_tests)\n"
                       "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
                       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
