# Writes the manual page of quorvel-cli with help2man from its --help, the version from the first
# line of its --version, and the sections of an include file. The rest of --version names this
# machine's kernels, which do not belong in a page that is installed elsewhere.
# cmake -DHELP2MAN=... -DPROGRAM=... -DINCLUDE=... -DOUTPUT=... -P manpage.cmake
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version_text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_text MATCHES "^quorvel-cli ([^\n]+)\n")
  message(FATAL_ERROR "${PROGRAM} --version did not start with 'quorvel-cli VERSION' (status ${status})")
endif()
execute_process(COMMAND ${HELP2MAN} --no-info "--version-string=${CMAKE_MATCH_1}"
                        "--include=${INCLUDE}" "--output=${OUTPUT}.tmp" ${PROGRAM}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "help2man failed on ${PROGRAM} (status ${status})")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
