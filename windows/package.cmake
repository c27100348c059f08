# `cmake --build <dir> --target package`: pelk-flasher-<version>-win64.zip
# with the programs, the README and the licence in one folder.
set(PELK_PACKAGE_NAME pelk-flasher-${PROJECT_VERSION}-win64)
set(PELK_PACKAGE_FILES $<TARGET_FILE:flasher-cli> $<TARGET_FILE:pelk> ${PROJECT_SOURCE_DIR}/README.md)
if(TARGET flasher-gui)
  list(APPEND PELK_PACKAGE_FILES $<TARGET_FILE:flasher-gui>)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND PELK_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
set(stage ${CMAKE_BINARY_DIR}/package-stage)
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${PELK_PACKAGE_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy ${PELK_PACKAGE_FILES} ${stage}/${PELK_PACKAGE_NAME}/
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
          ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${PELK_PACKAGE_NAME}.zip --format=zip
          ${PELK_PACKAGE_NAME}
  DEPENDS ${PELK_PACKAGE_FILES}
  COMMENT "Packing ${PELK_PACKAGE_NAME}.zip"
  VERBATIM)
