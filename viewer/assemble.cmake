# Puts the page together: the template with the style, the page's script, and the
# worker's script (the module's script followed by worker.js) in place of its markers.
# cmake -DSOURCE_DIR=... -DMODULE_JS=... -DOUTPUT=... -P assemble.cmake
file(READ ${SOURCE_DIR}/iwpview.html.in page)
file(READ ${SOURCE_DIR}/viewer.css style)
file(READ ${SOURCE_DIR}/viewer.js script)
file(READ ${MODULE_JS} module)
file(READ ${SOURCE_DIR}/worker.js worker)
set(worker "${module}\n${worker}")
# Inside a script element only "</script" ends it, and "<!--" changes how it is parsed.
foreach(part script worker)
  string(TOLOWER "${${part}}" lowered)
  string(FIND "${lowered}" "</script" at)
  string(FIND "${lowered}" "<!--" comment)
  if(NOT at EQUAL -1 OR NOT comment EQUAL -1)
    message(FATAL_ERROR "the ${part} holds </script or <!--, which would end or change its element")
  endif()
endforeach()
# The policy lets run only the scripts that carry this nonce: the page's own, and the
# HTML format's tab script, which the page runs the same way. Derived from the scripts,
# so that the same sources give the same page.
string(SHA256 nonce "${script}${worker}")
string(SUBSTRING "${nonce}" 0 32 nonce)
string(REPLACE "@SCRIPT_NONCE@" "${nonce}" page "${page}")
string(REPLACE "@VIEWER_STYLE@" "${style}" page "${page}")
string(REPLACE "@WORKER_SCRIPT@" "${worker}" page "${page}")
string(REPLACE "@VIEWER_SCRIPT@" "${script}" page "${page}")
file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
