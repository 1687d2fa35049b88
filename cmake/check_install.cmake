# A staged install through the Makefile, as a packager runs it:
#   make stage-install BUILD=<build dir> DESTDIR=<stage> PREFIX=/usr
# Everything must land under <stage>/usr, once, and the staged program runs.
# Run with -DSOURCE=<source dir> -DBUILD=<build dir> -DSTAGE=<scratch dir>.
file(REMOVE_RECURSE ${STAGE})
# The test may run under a make of its own: its job server and variables
# are not this make's.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=DESTDIR
          --unset=PREFIX make -C ${SOURCE} --no-print-directory stage-install BUILD=${BUILD} DESTDIR=${STAGE}
          PREFIX=/usr
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make stage-install failed (${status}):\n${output}")
endif()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT found)
set(expected "usr/bin/vornik;usr/share/man/man1/vornik.1")
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "the staged install holds\n  ${found}\nwhere it should hold\n  ${expected}")
endif()
execute_process(COMMAND ${STAGE}/usr/bin/vornik --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^Vornik [^\n]*\n$")
  message(FATAL_ERROR "the staged program does not run: status ${status}, output '${version}'")
endif()
file(READ ${SOURCE}/vornik.1 manual)
file(READ ${STAGE}/usr/share/man/man1/vornik.1 staged_manual)
if(NOT manual STREQUAL staged_manual)
  message(FATAL_ERROR "the staged manual page differs from vornik.1")
endif()
file(REMOVE_RECURSE ${STAGE})
