# gzip_whole(SOURCE OUTPUT WHAT): compresses SOURCE into OUTPUT as Debian installs manual pages
# and changelogs (gzip -9n: best compression, no name or time stamp in the header, so the same
# text gives the same bytes), removes SOURCE, and replaces OUTPUT only once it is whole.
function(gzip_whole source output what)
  execute_process(COMMAND ${GZIP} -9 -n -c ${source} OUTPUT_FILE ${output}.tmp RESULT_VARIABLE status)
  file(REMOVE ${source})
  if(NOT status EQUAL 0)
    file(REMOVE ${output}.tmp)
    message(FATAL_ERROR "gzip failed on ${what} (status ${status})")
  endif()
  file(RENAME ${output}.tmp ${output})
endfunction()
