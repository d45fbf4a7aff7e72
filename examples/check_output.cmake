# Runs COMMAND (a ;-list) and compares OUTPUT with EXPECTED. With CAPTURE set, the
# command's standard output is OUTPUT; otherwise the command writes OUTPUT itself.
# STATUS is the exit status the command must give (default 0).
# The outputs carry a date only when SOURCE_DATE_EPOCH gives one; the committed ones have none.
unset(ENV{SOURCE_DATE_EPOCH})
string(REPLACE "|" ";" command "${COMMAND}")
if(CAPTURE)
  execute_process(COMMAND ${command} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
else()
  execute_process(COMMAND ${command} RESULT_VARIABLE status)
endif()
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "${command} gave status ${status}, not ${STATUS}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}")
endif()
