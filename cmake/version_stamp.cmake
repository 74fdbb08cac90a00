# corvane_stamp_version(target [VERSION version] [PRODUCT name])
#
# Links into the program `target` a version record made from VERSION (default: the project's
# version): an ELF note that platform::ReadVersionInfo reads as the program's version block, so
# version checks, log headers and the about box read our own programs as they read Windows ones.
# The record holds the four-part file and product version (missing parts are 0, each at most
# 65535) and the texts CompanyName, FileVersion, InternalName, LegalCopyright, ProductName (default:
# the program's file name) and ProductVersion. The source is generated into the build folder.
include_guard(GLOBAL)

set(CORVANE_VERSION_NOTE_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/version_note.cpp.in")

function(corvane_stamp_version target)
  cmake_parse_arguments(ARG "" "VERSION;PRODUCT" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT ARG_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "corvane_stamp_version(${target}): '${ARG_VERSION}' is no version")
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  foreach(p IN LISTS parts)
    if(p GREATER 65535)
      message(FATAL_ERROR "corvane_stamp_version(${target}): a part of ${ARG_VERSION} exceeds 65535")
    endif()
  endforeach()
  list(JOIN parts ", " VERSION_PARTS)
  list(JOIN parts "." VERSION_TEXT)
  get_target_property(file_name ${target} OUTPUT_NAME)
  if(NOT file_name)
    set(file_name "${target}")
  endif()
  if(NOT ARG_PRODUCT)
    set(ARG_PRODUCT "${file_name}")
  endif()
  # Name and value texts, each its own literal ending in NUL; '\' and '"' escaped.
  set(VERSION_STRINGS "")
  foreach(pair "CompanyName=Corvane" "FileVersion=${VERSION_TEXT}" "InternalName=${file_name}"
          "LegalCopyright=Copyright (C) Corvane" "ProductName=${ARG_PRODUCT}"
          "ProductVersion=${VERSION_TEXT}")
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} key)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    foreach(text IN ITEMS "${key}" "${value}")
      string(REPLACE "\\" "\\\\" text "${text}")
      string(REPLACE "\"" "\\\"" text "${text}")
      string(APPEND VERSION_STRINGS "\n    \"${text}\\0\"")
    endforeach()
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp")
  configure_file("${CORVANE_VERSION_NOTE_TEMPLATE}" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
  # What was stamped, for tests that read it back ($<TARGET_PROPERTY:t,CORVANE_FILE_VERSION>).
  set_target_properties(${target} PROPERTIES CORVANE_FILE_VERSION "${VERSION_TEXT}")
endfunction()
