# Runs GENERATOR into OUT and compares each of NAMES (a |-list) there with the file of
# the same name in EXPECTED.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
string(REPLACE "|" ";" names "${NAMES}")
foreach(name ${names})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${EXPECTED}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${OUT}/${name} differs from ${EXPECTED}/${name}")
  endif()
endforeach()
