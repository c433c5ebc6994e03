# Page scripts: the JavaScript that the engine and the layer install in pages and
# extension workers lives in .js files beside the C++ code that installs it, and is built
# into the programs as string constants.

find_program(NODE_PROGRAM node)

# Where the generated headers go; a source includes one as "<folder>/<script>.js.h".
set(NUV_PAGE_SCRIPT_HEADERS ${CMAKE_BINARY_DIR}/page_scripts)

# nuv_page_scripts(<target> NAMESPACE <namespace> SCRIPTS <file.js> ...)
# Makes each script, given relative to the current folder, a header that <target>'s
# sources include as "<folder>/<file>.js.h". It holds the file's text, less its final
# newline, as the constant k<File>Js in <namespace>: watch_select.js gives kWatchSelectJs.
#
# A script that the C++ code assembles with values of its own (a name it draws, a number
# of its enums) marks each such place with CPP_VALUE, so that the file stays one whole
# script that node --check can read. Its constant is then the array of the pieces between
# the marks, which the C++ code joins with its values.
#
# The headers are written when the build is configured, and again whenever a script
# changes; an unchanged header is left alone, so nothing rebuilds for nothing.
function(nuv_page_scripts target)
  cmake_parse_arguments(P "" "NAMESPACE" "SCRIPTS" ${ARGN})
  if(NOT P_NAMESPACE OR NOT P_SCRIPTS)
    message(FATAL_ERROR "nuv_page_scripts(${target}): give NAMESPACE and SCRIPTS")
  endif()
  target_include_directories(${target} PRIVATE ${NUV_PAGE_SCRIPT_HEADERS})
  foreach(script IN LISTS P_SCRIPTS)
    _nuv_page_script_header(${CMAKE_CURRENT_SOURCE_DIR}/${script} ${P_NAMESPACE})
  endforeach()
endfunction()

# file.js, or file_name.js, as the constant's name: kFileJs, kFileNameJs.
function(_nuv_page_script_constant script out)
  get_filename_component(base ${script} NAME_WE)
  string(REPLACE "_" ";" words "${base}")
  set(name "k")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  set(${out} "${name}Js" PARENT_SCOPE)
endfunction()

function(_nuv_page_script_header script namespace)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${script})
  _nuv_page_script_constant(${script} constant)

  file(READ ${script} text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  # The text goes into a C++ raw string that ends at )nuvscript".
  string(FIND "${text}" ")nuvscript\"" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${relative} holds )nuvscript\", which would end its C++ string")
  endif()

  # The pieces between the CPP_VALUE marks, each as a C++ raw string.
  set(pieces "")
  set(count 0)
  while(TRUE)
    string(FIND "${text}" "CPP_VALUE" mark)
    if(mark EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${mark} piece)
    math(EXPR after "${mark} + 9")
    string(SUBSTRING "${text}" ${after} -1 text)
    string(APPEND pieces "    R\"nuvscript(${piece})nuvscript\",\n")
    math(EXPR count "${count} + 1")
  endwhile()
  if(count EQUAL 0)
    set(definition "inline constexpr char ${constant}[] = R\"nuvscript(${text})nuvscript\";")
  else()
    string(APPEND pieces "    R\"nuvscript(${text})nuvscript\",\n")
    set(definition "inline constexpr const char* ${constant}[] = {\n${pieces}};")
  endif()

  set(header "// Generated from ${relative} by nuv_page_scripts: edit the script, not this file.
#pragma once

namespace ${namespace} {

${definition}

}  // namespace ${namespace}
")
  set(output ${NUV_PAGE_SCRIPT_HEADERS}/${relative}.h)
  set(previous "")
  if(EXISTS ${output})
    file(READ ${output} previous)
  endif()
  if(NOT "${previous}" STREQUAL "${header}")
    file(WRITE ${output} "${header}")
  endif()
endfunction()

# nuv_script_test(NAME <name> SCRIPT <file_test.js>)
# A script's own test under Node, registered with CTest as a unit test.
function(nuv_script_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT" "" ${ARGN})
  if(NOT NODE_PROGRAM OR NUV_FUZZ)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${NODE_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/${T_SCRIPT})
  set_tests_properties(${T_NAME} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
