# `cmake --build <dir> --target package`: pelk-flasher-<version>-win64.zip
# with the programs, stripped, the README and the licence in one folder; and
# beside it pelk-flasher-<version>-win64-symbols.zip with the programs' debug
# information (<program>.exe.debug) in a folder of the same name, so that
# unpacking both in one place puts each .debug file beside its program.
set(PELK_PACKAGE_NAME pelk-flasher-${PROJECT_VERSION}-win64)
set(PELK_PACKAGE_FILES $<TARGET_FILE:flasher-cli> $<TARGET_FILE:pelk> ${PROJECT_SOURCE_DIR}/README.md)
if(TARGET flasher-gui)
  list(APPEND PELK_PACKAGE_FILES $<TARGET_FILE:flasher-gui>)
endif()
if(TARGET pelk-station-gui)
  list(APPEND PELK_PACKAGE_FILES $<TARGET_FILE:pelk-station-gui>)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND PELK_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
# MinGW-w64's own binutils: a PE file with DWARF sections.
find_program(PELK_MINGW_OBJCOPY NAMES ${PELK_MINGW_HOST}-objcopy REQUIRED)
find_program(PELK_MINGW_STRIP NAMES ${PELK_MINGW_HOST}-strip REQUIRED)
set(stage ${CMAKE_BINARY_DIR}/package-stage)
set(symbols_stage ${CMAKE_BINARY_DIR}/package-symbols-stage)
set(zip ${CMAKE_BINARY_DIR}/${PELK_PACKAGE_NAME}.zip)
set(symbols_zip ${CMAKE_BINARY_DIR}/${PELK_PACKAGE_NAME}-symbols.zip)
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${symbols_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${PELK_PACKAGE_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy ${PELK_PACKAGE_FILES} ${stage}/${PELK_PACKAGE_NAME}/
  COMMAND ${CMAKE_COMMAND} -DPROGRAMS=${stage}/${PELK_PACKAGE_NAME}
          -DSYMBOLS=${symbols_stage}/${PELK_PACKAGE_NAME}
          -DOBJCOPY=${PELK_MINGW_OBJCOPY} -DSTRIP=${PELK_MINGW_STRIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/strip-programs.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
          ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${PELK_PACKAGE_NAME}
  COMMAND ${CMAKE_COMMAND} -E chdir ${symbols_stage}
          ${CMAKE_COMMAND} -E tar cf ${symbols_zip} --format=zip ${PELK_PACKAGE_NAME}
  DEPENDS ${PELK_PACKAGE_FILES} ${CMAKE_CURRENT_LIST_DIR}/strip-programs.cmake
  BYPRODUCTS ${zip} ${symbols_zip}
  COMMENT "Packing ${PELK_PACKAGE_NAME}.zip and ${PELK_PACKAGE_NAME}-symbols.zip"
  VERBATIM)

if(PELK_BUILD_TESTS)
  # The two archives as a user gets them: made again, unpacked, and checked
  # that the programs are stripped and their symbols still read.
  add_test(NAME package.make COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target package)
  set_tests_properties(package.make PROPERTIES FIXTURES_SETUP package)
  add_test(NAME package.stripped-with-symbols
           COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DSYMBOLS_ZIP=${symbols_zip}
                   -DBINUTILS_PREFIX=${PELK_MINGW_HOST}- -DWORK=${CMAKE_BINARY_DIR}/package-check
                   -P ${CMAKE_CURRENT_LIST_DIR}/check-package.cmake)
  set_tests_properties(package.stripped-with-symbols PROPERTIES FIXTURES_REQUIRED package)
endif()
