# corvane_library([DEPS target...] [TEST_DEPS target...] [FUZZ_SEEDS folder...] [NAME name]
#                 [TEST_PROPERTIES property value...] [EXCLUDE file...] [SOURCES file...])
#
# Makes the library of the current folder from its *.cpp files (tests, fuzz targets and mains
# excluded) and, when the folder has *_test.cpp files, one GoogleTest executable for them: each
# test case runs in ctest on its own, and the whole executable once more as <name>_test_whole
# (process-wide state must not carry from one test to the next). Every test program gets a state
# home of its own unless XDG_STATE_HOME is set (cmake/test_state_home.cpp). TEST_PROPERTIES are
# set on the cases and on the whole run alike (such as FIXTURES_REQUIRED; add variables to the
# environment with ENVIRONMENT_MODIFICATION, since the whole run sets ENVIRONMENT itself).
# The target is named after the folder path with "/" replaced by "_" (pkg/base/log -> pkg_base_log), unless
# NAME is given. Headers are included by their path from the repository root ("pkg/base/log/logger.h").
# A folder that holds two libraries makes one of them with SOURCES (its *.cpp files, named; no
# tests or fuzz targets) and leaves those files out of the other with EXCLUDE.
#
# Each <t>_fuzz.cpp (a libFuzzer entry point) becomes the executable <t>_fuzz, with its seed
# corpus in the folder <t>_fuzz_corpus beside it (required), and FUZZ_SEEDS as further seed
# folders. Under CORVANE_FUZZ (the fuzz preset) it is a libFuzzer program, run for a short while
# in ctest as <t>_fuzz; otherwise it replays every seed and prefixes of each, in ctest as
# <t>_fuzz_replay. Compile definitions a target needs are added to <t>_fuzz by the folder.
function(corvane_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;TEST_DEPS;FUZZ_SEEDS;TEST_PROPERTIES;EXCLUDE;SOURCES"
                        ${ARGN})
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_NAME)
    set(name "${ARG_NAME}")
  else()
    string(REPLACE "/" "_" name "${rel}")
    string(REPLACE "-" "_" name "${name}")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench|_main)\\.cpp$")
  foreach(f IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
  endforeach()
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE srcs)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    corvane_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(tests AND NOT ARG_SOURCES)
    add_executable(${name}_test ${tests} "${CORVANE_TEST_STATE_HOME}")
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock_main)
    corvane_warnings(${name}_test)
    # The cases below tests/ run whole programs (several runs of Brelvo or the station each, under
    # the sanitizers too, on a machine busy with the rest of the suite): their bound is kept far
    # above what they take, so that only a hang reaches it.
    set(case_limit 120)
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      set(case_limit 600)
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                         PROPERTIES TIMEOUT ${case_limit} LABELS unit ${ARG_TEST_PROPERTIES})
    add_test(NAME ${name}_test_whole COMMAND ${name}_test --gtest_brief=1
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    # The whole run overlaps the single cases of the same tests: it gets a temporary, a state and
    # a configuration folder of its own, so fixed names in them never meet.
    set(whole_home "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_whole_home")
    file(MAKE_DIRECTORY "${whole_home}/tmp" "${whole_home}/state" "${whole_home}/config")
    # A whole run lasts as long as many single cases together: ctest starts it first (a higher
    # cost), so no whole run is left alone at the end of a parallel run.
    set_tests_properties(${name}_test_whole PROPERTIES TIMEOUT 600 LABELS whole-binary COST 10
                         ENVIRONMENT "TMPDIR=${whole_home}/tmp;XDG_STATE_HOME=${whole_home}/state;XDG_CONFIG_HOME=${whole_home}/config")
    if(ARG_TEST_PROPERTIES)
      set_tests_properties(${name}_test_whole PROPERTIES ${ARG_TEST_PROPERTIES})
    endif()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp")
  if(ARG_SOURCES)
    set(fuzzers "")
  endif()
  foreach(f IN LISTS fuzzers)
    get_filename_component(fname "${f}" NAME_WE)
    corvane_fuzz_target(${fname} "${f}" ${name} ${ARG_FUZZ_SEEDS})
  endforeach()
  set(CORVANE_LAST_TARGET ${name} PARENT_SCOPE)
endfunction()

# corvane_runs(target program...)
#
# The programs and modules that the target's tests start or load (and do not link): built before
# the target is linked, without holding back its compile, as add_dependencies would.
function(corvane_runs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${program}>")
  endforeach()
endfunction()

set(CORVANE_FUZZ_REPLAY_MAIN "${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp")
set(CORVANE_TEST_STATE_HOME "${CMAKE_CURRENT_LIST_DIR}/test_state_home.cpp")

# corvane_fuzz_target(target source library [extra seed folder...]): see corvane_library.
function(corvane_fuzz_target target source library)
  get_filename_component(dir "${source}" DIRECTORY)
  set(corpus "${dir}/${target}_corpus")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "${source}: its seed corpus ${target}_corpus/ is missing beside it")
  endif()
  set(seeds "${corpus}" ${ARGN})
  if(CORVANE_FUZZ)
    add_executable(${target} "${source}")
    target_link_libraries(${target} PRIVATE ${library})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address)
    # New inputs go to a scratch corpus in the build folder; the seeds stay as they are.
    add_test(NAME ${target}
             COMMAND ${target} -max_total_time=20 -create_missing_dirs=1
                     "${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus" ${seeds})
    set_tests_properties(${target} PROPERTIES TIMEOUT 120 LABELS fuzz)
  else()
    add_executable(${target} "${source}" "${CORVANE_FUZZ_REPLAY_MAIN}")
    target_link_libraries(${target} PRIVATE ${library})
    corvane_warnings(${target})
    add_test(NAME ${target}_replay COMMAND ${target} ${seeds})
    set_tests_properties(${target}_replay PROPERTIES TIMEOUT 300 LABELS fuzz-replay)
  endif()
endfunction()

# GCC 12 reports these inside the standard library at higher optimisation levels, wrongly: they
# never fail a build, and the optimised builds (Release, which the run commands use) leave them out.
set(CORVANE_FALSE_POSITIVES stringop-overflow array-bounds restrict maybe-uninitialized)

function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_UNITY_BUILD)
    # A unity source includes the .cpp files, so GCC takes a class of a file's own that holds a
    # type of its anonymous namespace for one declared in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    foreach(w IN LISTS CORVANE_FALSE_POSITIVES)
      target_compile_options(${target} PRIVATE -Wno-error=${w})
    endforeach()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(w IN LISTS CORVANE_FALSE_POSITIVES)
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-${w}>)
    endforeach()
  endif()
endfunction()
