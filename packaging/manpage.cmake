# Writes the manual page of one program with help2man from its --help, the version from the first
# line of its --version, and the sections of an include file, then gzips it as Debian installs
# manual pages. The rest of --version may name this machine's kernels, which do not belong in a
# page that is installed elsewhere.
# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DINCLUDE=... -DOUTPUT=page.1.gz -P manpage.cmake
include(${CMAKE_CURRENT_LIST_DIR}/gzip.cmake)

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
gzip_whole(${OUTPUT}.page ${OUTPUT} "the manual page of ${NAME}")
