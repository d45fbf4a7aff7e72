# One version number everywhere: each tool's --version, the pkg-config files, the
# manifests' tool_version and the Debian changelog all carry the project's VERSION.
#   -DVERSION= -DWORK= -DSOURCE= -DPC_FILES=a|b -DIWPTRACE= [-DIWPCONV=] [-DIWPMANIFEST=] [-DEXAMPLE=]
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

function(expect_first_line tool program)
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE out RESULT_VARIABLE status)
  string(REGEX MATCH "^[^\n]*" first "${out}")
  if(NOT status EQUAL 0 OR NOT first STREQUAL "${tool} ${VERSION}")
    set(failures "${failures}\n${tool} --version (status ${status}) says '${first}', not '${tool} ${VERSION}'" PARENT_SCOPE)
  endif()
endfunction()

expect_first_line(iwptrace ${IWPTRACE})
if(IWPCONV)
  expect_first_line(iwpconv ${IWPCONV})
endif()
if(IWPMANIFEST)
  expect_first_line(iwpmanifest ${IWPMANIFEST})
endif()

string(REPLACE "|" ";" PC_FILES "${PC_FILES}")
foreach(pc IN LISTS PC_FILES)
  file(STRINGS ${pc} line REGEX "^Version: ")
  if(NOT line STREQUAL "Version: ${VERSION}")
    string(APPEND failures "\n${pc}: '${line}', not 'Version: ${VERSION}'")
  endif()
endforeach()

# The Debian package's upstream version is the project's.
file(STRINGS ${SOURCE}/debian/changelog head LIMIT_COUNT 1)
if(NOT head MATCHES "^[a-z0-9.+-]+ \\(${VERSION}(-[^)]*)?\\) ")
  string(APPEND failures "\ndebian/changelog: '${head}' is not version ${VERSION}")
endif()

if(IWPCONV AND IWPMANIFEST)
  execute_process(COMMAND ${IWPCONV} -q -d ${WORK}/out --manifest ${WORK}/run.jsonl ${EXAMPLE} RESULT_VARIABLE status)
  file(READ ${WORK}/run.jsonl manifest)
  if(NOT status EQUAL 0 OR NOT manifest MATCHES "\"tool_version\":\"iwpconv ${VERSION}\"")
    string(APPEND failures "\nthe manifest (iwpconv status ${status}) names another tool_version: ${manifest}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "not one version ${VERSION}:${failures}")
endif()
