# Writes the manual page of one program with help2man from its --help, the version from the first
# line of its --version, and the sections of an include file, then compresses it as Debian
# installs manual pages (gzip -9n: best compression, no name or time stamp in the header, so the
# same page gives the same bytes). The rest of --version may name this machine's kernels, which
# do not belong in a page that is installed elsewhere.
# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DINCLUDE=... -DOUTPUT=page.1.gz -P manpage.cmake
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version_text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_text MATCHES "^${NAME} ([^\n]+)\n")
  message(FATAL_ERROR "${PROGRAM} --version did not start with '${NAME} VERSION' (status ${status})")
endif()
execute_process(COMMAND ${HELP2MAN} --no-info "--version-string=${CMAKE_MATCH_1}"
                        "--include=${INCLUDE}" "--output=${OUTPUT}.page" ${PROGRAM}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.page)
  message(FATAL_ERROR "help2man failed on ${PROGRAM} (status ${status})")
endif()
execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT}.page OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
file(REMOVE ${OUTPUT}.page)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "gzip failed on the manual page of ${NAME} (status ${status})")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
