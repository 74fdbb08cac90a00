# cmake -DROOT=<folder> [-DKNOWN=<file>] -P headers.cmake
#
# Fails when a file outside platform/ includes a header that is not on the allow-list:
#
#   - the C++ standard library, by the names below (the <cname> forms; the C forms <name.h>
#     are how the interfaces of the operating system come in, and so are left to platform/);
#   - the project's own headers: quoted paths that resolve beside the file or from the root
#     (a header made by the build from "<path>.in" counts as its source);
#   - the third-party libraries the build uses, by the names and folders below.
#
# Anything else fails, quoted or not ("unistd.h", <wait.h>, <sys/fcntl.h>), and so does an
# include of a project header outside platform/ that reaches such a header, however deep.
# platform/ is the one folder that includes the operating system's headers; its headers are
# the interface the rest of the tree uses in their place, and are not followed.
#
# KNOWN names a file that sets `known_includes` to "<file> <header>" pairs that still break
# the rule and are let pass until they move behind platform/; an entry that no longer
# matches an include fails, so the list only shrinks.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> [-DKNOWN=<file>] -P headers.cmake")
endif()

# The C++23 standard library.
set(std_headers
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem
    flat_map flat_set format forward_list fstream functional future generator initializer_list
    iomanip ios iosfwd iostream istream iterator latch limits list locale map mdspan memory
    memory_resource mutex new numbers numeric optional ostream print queue random ranges ratio
    regex scoped_allocator semaphore set shared_mutex source_location span spanstream sstream
    stack stacktrace stdexcept stdfloat stop_token streambuf string string_view strstream
    syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
    unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)
# The third-party libraries the build finds (cmake/deps.cmake): folders and single headers.
set(library_folders
    boost nlohmann yaml-cpp spdlog fmt SQLiteCpp curl openssl minizip cups gtest gmock benchmark)
set(library_headers
    sqlite3.h archive.h archive_entry.h zlib.h pugixml.hpp uuid/uuid.h proxy.h httplib.h)
# Qt: <QWidget>, <QtGlobal>, <QtCore/QObject>.
set(qt_re "^(Q[A-Za-z0-9]+|Qt[A-Za-z]+/Q[A-Za-z0-9]+)$")
list(JOIN library_folders "|" folders_re)
set(library_re "^(${folders_re})/")

set(known_includes "")
if(KNOWN)
  include("${KNOWN}")
endif()
set(known_used "")

set(faults 0)
macro(fault text)
  message(NOTICE "${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

include("${CMAKE_CURRENT_LIST_DIR}/clean_path.cmake")

# project_header(<folder of the including file> <include> <out>): the header's path from the
# root when the quoted include names a file of the tree, else "".
function(project_header dir inc out)
  set(found "")
  clean_path("${dir}/${inc}" beside)
  clean_path("${inc}" from_root)
  foreach(candidate IN ITEMS "${beside}" "${from_root}")
    if(NOT candidate MATCHES "^\\.\\./" AND (EXISTS "${ROOT}/${candidate}"
                                             OR EXISTS "${ROOT}/${candidate}.in"))
      set(found "${candidate}")
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(library_header inc out)
  set(ok FALSE)
  if(inc IN_LIST std_headers OR inc IN_LIST library_headers OR inc MATCHES "${library_re}"
     OR inc MATCHES "${qt_re}")
    set(ok TRUE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Every file outside platform/, the build's folders and the planted trees of this test.
file(GLOB tops LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
list(FILTER tops EXCLUDE REGEX "^(platform|build.*|\\..*)$")
set(globs "")
foreach(top IN LISTS tops)
  if(IS_DIRECTORY "${ROOT}/${top}")
    foreach(ext h hpp cpp cc inc ipp h.in cpp.in)
      list(APPEND globs "${ROOT}/${top}/*.${ext}")
    endforeach()
  endif()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" ${globs})
list(FILTER files EXCLUDE REGEX "(^|/)node_modules/|^tests/layers/")
list(SORT files)

# First pass: each file's own faults, and the project headers it includes (for the second).
foreach(rel IN LISTS files)
  string(MAKE_C_IDENTIFIER "${rel}" id)
  set(bad_${id} "")
  set(uses_${id} "")
  get_filename_component(dir "${rel}" DIRECTORY)
  file(STRINGS "${ROOT}/${rel}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      fault("${rel}: ${line} (an include this check cannot read)")
      continue()
    endif()
    set(open "${CMAKE_MATCH_1}")
    set(inc "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "[ \t]*//.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(open STREQUAL "\"")
      project_header("${dir}" "${inc}" header)
      if(header)
        if(NOT header MATCHES "^platform/")
          list(APPEND uses_${id} "${header}")
          set(line_${id}_${header} "${line}")
        endif()
        continue()
      endif()
      if(inc MATCHES "^[A-Za-z0-9_]+\\.moc$")
        continue() # written by Qt's moc into the build folder, beside the objects
      endif()
      set(shown "\"${inc}\"")
    else()
      set(shown "<${inc}>")
    endif()
    library_header("${inc}" ok)
    if(ok)
      continue()
    endif()
    if("${rel} ${shown}" IN_LIST known_includes)
      list(APPEND known_used "${rel} ${shown}")
      continue()
    endif()
    fault("${rel}: ${line} (neither the standard library, the project nor a named library)")
    list(APPEND bad_${id} "${shown}")
  endforeach()
endforeach()

# reach(<project header> <out>): the first header off the list that the header reaches
# through project headers outside platform/, with the path it takes; "" when there is none.
# The answers are kept in global properties, which hold across the recursion; a header on the
# way is taken to reach nothing, which ends a cycle of includes.
function(reach header out)
  string(MAKE_C_IDENTIFIER "${header}" id)
  get_property(known GLOBAL PROPERTY reach_${id} SET)
  if(NOT known)
    set_property(GLOBAL PROPERTY reach_${id} "")
    set(found "")
    if(bad_${id})
      list(GET bad_${id} 0 first)
      set(found "${first} in ${header}")
    else()
      foreach(next IN LISTS uses_${id})
        reach("${next}" found)
        if(found)
          break()
        endif()
      endforeach()
    endif()
    set_property(GLOBAL PROPERTY reach_${id} "${found}")
  endif()
  get_property(found GLOBAL PROPERTY reach_${id})
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Second pass: an include of a project header that leads to a header off the list.
foreach(rel IN LISTS files)
  string(MAKE_C_IDENTIFIER "${rel}" id)
  foreach(header IN LISTS uses_${id})
    reach("${header}" found)
    if(found)
      fault("${rel}: ${line_${id}_${header}} (reaches ${found})")
    endif()
  endforeach()
endforeach()

get_filename_component(known_name "${KNOWN}" NAME)
foreach(entry IN LISTS known_includes)
  if(NOT entry IN_LIST known_used)
    fault("${known_name}: \"${entry}\" is no longer included: take it off the list")
  endif()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} includes off the allow-list outside platform/")
endif()
message(STATUS "outside platform/, every file includes only the standard library, the "
               "project's headers and the named libraries")
