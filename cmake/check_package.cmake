# The Debian package, made by CPack from the build tree: it holds the
# stripped binary, the compressed manual page and the copyright file, and
# names its true dependencies (none for a static binary).
# Run with -DBUILD=<build dir> -DOUT=<scratch dir> -DDPKG_DEB=<dpkg-deb>
# -DSTATIC=<ON when the program is linked statically>.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${debs}")
endif()

execute_process(COMMAND ${DPKG_DEB} -c ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
set(files "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES " \\./(.*[^/])$")
    list(APPEND files ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT files)
set(expected "usr/bin/vornik;usr/share/doc/vornik/copyright;usr/share/man/man1/vornik.1.gz")
if(NOT "${files}" STREQUAL "${expected}")
  message(FATAL_ERROR "the package holds\n  ${files}\nwhere it should hold\n  ${expected}")
endif()

execute_process(COMMAND ${DPKG_DEB} -f ${debs} Depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(STATIC AND NOT depends STREQUAL "")
  message(FATAL_ERROR "a static program depends on nothing, the package says: ${depends}")
endif()
if(NOT STATIC AND NOT depends MATCHES "libc6")
  message(FATAL_ERROR "a dynamic program depends on libc6, the package says: '${depends}'")
endif()

execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${OUT}/root RESULT_VARIABLE status)
file(READ ${OUT}/root/usr/share/man/man1/vornik.1.gz head LIMIT 2 HEX)
if(NOT head STREQUAL "1f8b")
  message(FATAL_ERROR "the manual page in the package is not gzip data")
endif()
# A stripped program has no symbol table section.
file(READ ${OUT}/root/usr/bin/vornik program HEX)
string(FIND "${program}" "2e73796d746162" symtab)  # ".symtab"
if(NOT symtab EQUAL -1)
  message(FATAL_ERROR "the program in the package is not stripped")
endif()
execute_process(COMMAND ${OUT}/root/usr/bin/vornik --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^Vornik ")
  message(FATAL_ERROR "the packaged program does not run: status ${status}")
endif()
file(REMOVE_RECURSE ${OUT})
