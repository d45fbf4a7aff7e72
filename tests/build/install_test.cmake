# Installs the build tree BUILD into WORK/prefix, builds the host in tests/install
# against the installed files through pkg-config, and checks that it and the installed
# iwptrace and iwpconv convert EXAMPLE to the text EXPECTED; that a program loads the
# installed module by its path alone; and, WITH_LIBREVENGE, that an application built
# against the installed librevenge interface converts EXAMPLE to EXPECTED too.
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# Runs the command (ARGN) into WORK/WHAT.txt and fails unless it succeeds and prints
# the text EXPECTED.
function(expect_text what)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${WORK}/${what}.txt RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}): ${ARGN}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${what}.txt ${EXPECTED} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${what}: ${WORK}/${what}.txt differs from ${EXPECTED}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
file(GLOB_RECURSE pcFiles ${prefix}/*/iwpfilter.pc)
if(NOT pcFiles)
  message(FATAL_ERROR "no iwpfilter.pc installed under ${prefix}")
endif()
list(GET pcFiles 0 pc)
get_filename_component(pcDir ${pc} DIRECTORY)
get_filename_component(libDir ${pcDir} DIRECTORY)

set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
# Only the installed .pc files, unless the librevenge application is built too: it needs
# librevenge's own, where the system keeps them (PKG_CONFIG_PATH still comes first).
set(pcDirs PKG_CONFIG_PATH=${pcDir} PKG_CONFIG_LIBDIR=${pcDir})
if(WITH_LIBREVENGE)
  set(pcDirs PKG_CONFIG_PATH=${pcDir})
  list(APPEND toolchain -DWITH_LIBREVENGE=ON -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
run(${CMAKE_COMMAND} -E env ${pcDirs}
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/host -DCMAKE_C_COMPILER=${C_COMPILER} ${toolchain})
run(${CMAKE_COMMAND} --build ${WORK}/host)

expect_text(installed_host ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libDir} ${WORK}/host/installed_host ${EXAMPLE})

# Any program loads the installed module by its path, with no library path: the module
# finds libtvkut beside it. Both by the name the pkg-config file gives and by the link.
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcDir} ${PKG_CONFIG} --variable=module iwpfilter
                OUTPUT_VARIABLE module OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${module}")
  message(FATAL_ERROR "iwpfilter.pc names no installed module (${status}): '${module}'")
endif()
foreach(path ${module} ${libDir}/libiwpfilter.so)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK}/host/load_module ${path}
                  OUTPUT_VARIABLE loaded ERROR_VARIABLE why RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT loaded MATCHES "^file format [1-9]")
    message(FATAL_ERROR "the installed module cannot be loaded by its path ${path} (${status}): ${why}${loaded}")
  endif()
endforeach()

# A librevenge-based application built against the installed interface imports the
# example through the installed module; librevenge's text generator ends each paragraph
# with a line end, as the text the example converts to.
if(WITH_LIBREVENGE)
  expect_text(librevenge_host ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK}/host/librevenge_host ${module} ${EXAMPLE})
endif()

# The installed iwptrace finds the installed module by itself.
expect_text(iwptrace ${CMAKE_COMMAND} -E env --unset=IWPFILTER_MODULE ${prefix}/bin/iwptrace -t ${EXAMPLE})

# So does the installed iwpconv, and its version names the installed module.
if(EXISTS ${prefix}/bin/iwpconv)
  expect_text(iwpconv ${CMAKE_COMMAND} -E env --unset=IWPFILTER_MODULE ${prefix}/bin/iwpconv -q ${EXAMPLE})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=IWPFILTER_MODULE ${prefix}/bin/iwpconv --version
                  OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version MATCHES "filter module ${prefix}/[^\n]*: built ")
    message(FATAL_ERROR "installed iwpconv --version (${status}) does not name the installed module: ${version}")
  endif()
  # With librevenge it finds its installed writers module for fodt.
  if(WITH_LIBREVENGE)
    string(REGEX REPLACE "\\.iwp$" ".fodt" expectedFodt ${EXAMPLE})
    execute_process(COMMAND ${prefix}/bin/iwpconv -q -f fodt -o ${WORK}/example.fodt ${EXAMPLE}
                    ERROR_VARIABLE why RESULT_VARIABLE status)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/example.fodt ${expectedFodt} RESULT_VARIABLE differs)
    if(NOT status EQUAL 0 OR NOT differs EQUAL 0)
      message(FATAL_ERROR "installed iwpconv -f fodt (${status}) did not write ${expectedFodt}: ${why}")
    endif()
  endif()
endif()

# The manual pages and the completion, where man and bash-completion look for them.
set(docs share/man/man1/iwptrace.1)
if(EXISTS ${prefix}/bin/iwpconv)
  list(APPEND docs share/man/man1/iwpconv.1 share/bash-completion/completions/iwpconv)
endif()
if(EXISTS ${prefix}/bin/iwpmanifest)
  list(APPEND docs share/man/man1/iwpmanifest.1)
endif()
foreach(doc ${docs})
  if(NOT EXISTS ${prefix}/${doc})
    message(FATAL_ERROR "${doc} is not installed under ${prefix}")
  endif()
endforeach()
