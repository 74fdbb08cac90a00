# cmake -DROOT=<folder> -P updater_layers.cmake
#
# Fails when a file of Brelvo's libraries includes a layer above its own. The layers, bottom up:
# updater/copier (the self-update copier, a program of its own that the layers above start),
# updater/core, updater/update, updater/process, updater/ui; a file may include its own layer
# and those below it, and every folder of updater/ that holds sources is in a layer. Includes by
# the path from the repository root and relative ones ("../ui/x.h") count alike.
#
# The tasks and the update process reach the windows one way: by thread messages (updater/core's
# message queue), which updater/ui pumps on the GUI thread. So a file below updater/ui that
# includes the GUI toolkit (Qt) fails, and so does a call queued onto a Qt thread anywhere in
# the product outside the pump and the wizard posting to itself.
#
# Which headers outside the repository a file may include at all is the allow-list of
# headers.cmake.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -P updater_layers.cmake")
endif()
set(layers copier core update process ui)
if(NOT IS_DIRECTORY "${ROOT}/updater/core")
  message(FATAL_ERROR "${ROOT}/updater/core is no folder")
endif()

set(faults 0)
# Tests drive the windows from their own threads, and may queue calls to them.
set(test_re "(_test\\.cpp|_fuzz\\.cpp|_test_support\\.h|_fixture\\.h|_test_env\\.h)$|/(testing|testdata)/")
# The files that queue calls onto the GUI thread: the pump of the thread messages, and the
# wizard posting its buttons to itself (from the GUI thread).
set(queueing updater/ui/qt_pump.cpp updater/ui/mode_full_sheet.cpp)

# find_lines(<folder> <line regex> <reason> [PRODUCT] [ONCE]): names every line of a source file
# below the folder that matches (PRODUCT: of files that are no tests; ONCE: the first of a
# file), with the reason, and counts it.
function(find_lines folder line_re reason)
  cmake_parse_arguments(ARG "PRODUCT;ONCE" "" "" ${ARGN})
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
  list(SORT files)
  set(found ${faults})
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    if(NOT f MATCHES "\\.(h|hpp|cpp|cc|in|inc)$" OR (ARG_PRODUCT AND rel MATCHES "${test_re}")
       OR rel IN_LIST except)
      continue()
    endif()
    file(STRINGS "${f}" lines REGEX "${line_re}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      message(NOTICE "${rel}: ${line} (${reason})")
      math(EXPR found "${found} + 1")
      if(ARG_ONCE)
        break()
      endif()
    endforeach()
  endforeach()
  set(faults ${found} PARENT_SCOPE)
endfunction()

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${ROOT}/updater" "${ROOT}/updater/*")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${ROOT}/updater/${folder}/*.h"
       "${ROOT}/updater/${folder}/*.cpp")
  if(sources AND NOT folder IN_LIST layers)
    message(NOTICE "updater/${folder}/: in no layer of the table")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()

set(include_re "^[ \t]*#[ \t]*include[ \t]*[\"<]")
set(except "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET layers ${i} layer)
  math(EXPR above "${i} + 1")
  if(above GREATER last)
    break()
  endif()
  list(SUBLIST layers ${above} -1 higher)
  list(JOIN higher "|" higher_re)
  find_lines("${ROOT}/updater/${layer}" "${include_re}((\\.\\./)+|updater/)(${higher_re})/"
             "a layer above updater/${layer}")
  find_lines("${ROOT}/updater/${layer}" "${include_re}Q[A-Za-z]*[/\">]"
             "the GUI toolkit below updater/ui")
endforeach()
set(except ${queueing})
find_lines("${ROOT}/updater" "QMetaObject::invokeMethod|Qt::(Blocking)?QueuedConnection"
           "a call queued into the GUI thread beside the message pump" PRODUCT ONCE)

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} faults of Brelvo's layers")
endif()
message(STATUS "the updater's layers include downwards only, and only updater/ui includes the "
               "GUI toolkit")
