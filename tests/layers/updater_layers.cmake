# cmake -DROOT=<folder> -P updater_layers.cmake
#
# Fails when a file of Brelvo's libraries includes a layer above its own. The layers, bottom up:
# updater/core, updater/update, updater/process, updater/ui; a file may include its own layer and
# those below it. Includes by the path from the repository root and relative ones ("../ui/x.h")
# count alike. Fails too when a file of updater/update (its tests and test data included)
# includes a system header of file access (<fcntl.h>, <unistd.h>, <dirent.h>, <sys/statvfs.h>):
# its file-system work goes through the checked layer of platform/ (platform/file_system.h).
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -P updater_layers.cmake")
endif()
set(layers core update process ui)
if(NOT IS_DIRECTORY "${ROOT}/updater/core")
  message(FATAL_ERROR "${ROOT}/updater/core is no folder")
endif()

set(faults 0)

# Names every include of a source file below `folder` that matches `include_re`, and counts it.
function(find_includes folder include_re)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
  set(found ${faults})
  foreach(f IN LISTS files)
    if(NOT f MATCHES "\\.(h|hpp|cpp|cc|in|inc)$")
      continue()
    endif()
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "${include_re}")
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        message(NOTICE "${rel}: ${line}")
        math(EXPR found "${found} + 1")
      endif()
    endforeach()
  endforeach()
  set(faults ${found} PARENT_SCOPE)
endfunction()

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
  find_includes("${ROOT}/updater/${layer}"
                "^[ \t]*#[ \t]*include[ \t]*[\"<]((\\.\\./)+|updater/)(${higher_re})/")
endforeach()
find_includes("${ROOT}/updater/update"
              "^[ \t]*#[ \t]*include[ \t]*<(fcntl|unistd|dirent|sys/statvfs)\\.h>")

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} includes of a higher layer of the updater or of file access "
                      "around the platform layer")
endif()
message(STATUS "the updater's layers include downwards only, updater/update's file access "
               "goes through the platform layer")
