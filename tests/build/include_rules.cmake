# Reads the quoted includes of the host side's folders and fails on an arrow the layers
# forbid. Each folder may include only the folders below it:
#
#   host/        the filter's public header (boundary/iwpfilter.h), platform/, host/
#   formats/     ... and formats/
#   librevenge/  ... and librevenge/ (never archive/)
#   archive/     host/ and archive/ (never formats/ or librevenge/)
#
# No folder of the host side reaches into the filter's own layers (input/, document/,
# text/, or boundary/ beyond its public header), nor into tools/ or tests/.
#
#   cmake -DSOURCE_DIR=<tree> -P include_rules.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(allowed_host "host/" "platform/" "boundary/iwpfilter.h")
set(allowed_formats ${allowed_host} "formats/")
set(allowed_librevenge ${allowed_formats} "librevenge/")
set(allowed_archive ${allowed_host} "archive/")

set(faults 0)
set(files 0)
foreach(folder host formats librevenge archive)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    math(EXPR files "${files} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      set(ok FALSE)
      foreach(prefix ${allowed_${folder}})
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        message(SEND_ERROR "${source}: includes \"${included}\", which ${folder}/ may not reach")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(files EQUAL 0)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layers in ${files} files")
endif()
message(STATUS "the includes of ${files} files keep to the layers")
