# cmake -DPROGRAMS=<folder> -DSYMBOLS=<folder> -DOBJCOPY=<objcopy> -DSTRIP=<strip>
#       -P strip-programs.cmake
# Strips every program (*.exe) in PROGRAMS. Its debug information goes first
# to SYMBOLS/<program>.debug, and the stripped program names that file in a
# GNU debug link: with the .debug file beside the .exe, gdb and addr2line
# read a crash address as a function and a source line again.
foreach(var PROGRAMS SYMBOLS OBJCOPY STRIP)
  if(NOT ${var})
    message(FATAL_ERROR "strip-programs.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${status}")
  endif()
endfunction()

file(GLOB programs ${PROGRAMS}/*.exe)
if(NOT programs)
  message(FATAL_ERROR "strip-programs.cmake: no programs in ${PROGRAMS}")
endif()
file(MAKE_DIRECTORY ${SYMBOLS})
foreach(program IN LISTS programs)
  get_filename_component(name ${program} NAME)
  set(debug ${SYMBOLS}/${name}.debug)
  run(${OBJCOPY} --only-keep-debug ${program} ${debug})
  run(${STRIP} --strip-all ${program})
  run(${OBJCOPY} --add-gnu-debuglink=${debug} ${program})
endforeach()
