# Rewrites the generated examples in DIR and every expected output: each of NAMES (a
# |-list) in each of FORMATS. Run on purpose only; review the changes before committing.
# The outputs carry a date only when SOURCE_DATE_EPOCH gives one; the committed ones have none.
unset(ENV{SOURCE_DATE_EPOCH})
execute_process(COMMAND ${GENERATOR} ${DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
set(ext_text .txt)
set(ext_trace .trace)
set(ext_odt .odt)
set(ext_fodt .fodt)
set(ext_html .html)
set(ext_raw .raw)
string(REPLACE "|" ";" names "${NAMES}")
string(REPLACE "|" ";" formats "${FORMATS}")
foreach(name ${names})
  foreach(format ${formats})
    # A damaged example converts with status 1; its output is written all the same.
    execute_process(COMMAND ${CONVERTER} -q --force -f ${format} -o ${DIR}/${name}${ext_${format}}
                            ${DIR}/${name}.iwp)
    message(STATUS "${name}${ext_${format}}")
  endforeach()
endforeach()
