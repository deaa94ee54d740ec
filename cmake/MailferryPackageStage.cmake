# Run by CPack between staging the install and building the package: puts
# the staged files the way Debian keeps them. The programs are stripped as
# dh_strip does (the bundle's program is installed under another name, which
# CPACK_STRIP_FILES does not reach); manual pages and the changelog are
# compressed with gzip -9n (no time stamp or name inside, so the package is
# reproducible).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed")
  endif()
endfunction()

file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(program IN LISTS programs)
  run(${CPACK_MAILFERRY_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note ${program})
endforeach()

file(GLOB_RECURSE documents
    "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]"
    "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/mailferry/changelog")
foreach(document IN LISTS documents)
  run(gzip -9n -f ${document})
endforeach()
