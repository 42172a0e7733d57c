# zx_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per area folder (shared with ZX_SHARED_LIBS, where each test executable
# would otherwise hold its own copy of nearly every library). Headers are included from the
# repository root, e.g. #include "engine/base/Ref.h".
function(zx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ZX_SHARED_LIBS)
    set(kind SHARED)
  else()
    set(kind STATIC)
  endif()
  if(ZX_TSAN_ONLY OR ZX_FUZZ_ONLY)
    add_library(${name} ${kind} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_library(${name} ${kind} ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  zx_unity_register(${name})
endfunction()

# zx_test(NAME SOURCES ... LIBS ... [TSAN] [SERIAL] [TIMEOUT seconds])
# One GoogleTest executable per area. CTest sees every test case, labelled by suite name:
#   suites ending in "Peer" talk to real peers on loopback  -> label "peer"
#   suites ending in "Gl" need an X display and OpenGL       -> label "gl", run one at a time
#   all others                                               -> label "unit"
# Run a group apart with e.g. `ctest -L unit` or `ctest -LE peer`. TIMEOUT is per case.
# TSAN marks an executable whose unit tests also run under ThreadSanitizer (scripts/test);
# TSAN_GL one whose tests that draw run there too (label "tsan_gl" in that tree).
# SERIAL runs each of its tests with no other test beside it.
function(zx_test name)
  cmake_parse_arguments(ARG "TSAN;TSAN_GL;SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ARG_TSAN_GL)
    set(ARG_TSAN TRUE)
  endif()
  # The ThreadSanitizer tree builds only the executables marked TSAN, the fuzz tree none:
  # the others stay defined (so their folders configure) but are neither built nor run.
  if((ZX_TSAN_ONLY AND NOT ARG_TSAN) OR ZX_FUZZ_ONLY)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zx_test_support GTest::gmock)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zx_test_support GTest::gmock)
  zx_test_optimize(${name})
  zx_unity_register(${name})
  # The cases are added to CTest by zx_tests_finish(), once every source is known.
  set_target_properties(${name} PROPERTIES
    ZX_TEST_TIMEOUT ${ARG_TIMEOUT} ZX_TEST_SERIAL "${ARG_SERIAL}" ZX_TEST_TSAN_GL "${ARG_TSAN_GL}")
  set_property(GLOBAL APPEND PROPERTY ZX_TEST_TARGETS ${name})
endfunction()

# zx_tests_finish(): after every folder has added its targets and sources, adds each test
# executable's cases to CTest (cmake/ZxTestList.cmake lists them when CTest starts).
# With ZX_UNIT_ONLY (the tree as the program ships) an executable keeps only the sources
# that hold unit suites, or the sources without any suite (fixtures); one left without a
# unit suite is not built.
function(zx_tests_finish)
  get_property(targets GLOBAL PROPERTY ZX_TEST_TARGETS)
  if(ZX_UNIT_ONLY)
    set(labels unit)
  elseif(ZX_TSAN_ONLY)
    set(labels unit tsan_gl)
  else()
    set(labels unit peer gl)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(bin ${target} BINARY_DIR)
    if(ZX_UNIT_ONLY)
      get_target_property(sources ${target} SOURCES)
      set(kept "")
      set(units FALSE)
      foreach(src IN LISTS sources)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
        if(NOT abs MATCHES "\\.(cpp|cc)$" OR NOT EXISTS ${abs})
          list(APPEND kept ${src})
          continue()
        endif()
        file(STRINGS ${abs} cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        set(unit_here FALSE)
        foreach(line IN LISTS cases)
          string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*" "\\1" suite "${line}")
          if(NOT suite MATCHES "(Gl|Peer)$")
            set(unit_here TRUE)
          endif()
        endforeach()
        if(NOT cases OR unit_here)
          list(APPEND kept ${src})
        endif()
        if(unit_here)
          set(units TRUE)
        endif()
      endforeach()
      if(NOT units)
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        continue()
      endif()
      set_property(TARGET ${target} PROPERTY SOURCES ${kept})
    endif()
    get_target_property(timeout ${target} ZX_TEST_TIMEOUT)
    get_target_property(serial ${target} ZX_TEST_SERIAL)
    get_target_property(tsan_gl ${target} ZX_TEST_TSAN_GL)
    # One X display for all: windows, focus and the pointer are shared. The leak checker
    # does not scan thread-local storage there (its tracer crashes at exit on the storage
    # of Mesa's rendering threads); the suppressions reach the programs tests start too.
    # With ZX_GL_PARALLEL the test script starts a display for every job and each drawing
    # process takes a free one (tests/support/TestMain.cpp); else they take turns.
    # A drawing test counts as two jobs: the software rasteriser's threads and the tests'
    # real input (double clicks, drags) want more of a core than a waiting unit test.
    set(lock "RESOURCE_LOCK x_display ")
    if(ZX_GL_PARALLEL)
      set(lock "PROCESSORS 2 ")
    endif()
    set(gl_label gl)
    set(gl_env "${lock}ENVIRONMENT LSAN_OPTIONS=use_tls=0:suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan-gl.supp")
    if(ZX_TSAN_ONLY AND tsan_gl)
      set(gl_label tsan_gl)
      set(gl_env "${lock}ENVIRONMENT TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan-gl.supp")
    endif()
    # One list per way of running (case by case or suite by suite), so that switching
    # ZX_GROUP_SUITES never reads the other way's list.
    if(ZX_GROUP_SUITES)
      set(list_file ${bin}/${target}_suites.txt)
    else()
      set(list_file ${bin}/${target}_cases.txt)
    endif()
    set(include_file ${bin}/${target}_ctest.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(ZX_EXE [==[$<TARGET_FILE:${target}>]==])
set(ZX_LIST [==[${list_file}]==])
set(ZX_WORKDIR [==[${bin}]==])
set(ZX_TIMEOUT ${timeout})
set(ZX_SERIAL \"${serial}\")
set(ZX_LABELS ${labels})
set(ZX_GL_LABEL ${gl_label})
set(ZX_GL_ENV ${gl_env})
set(ZX_GROUP_SUITES \"${ZX_GROUP_SUITES}\")
include([==[${CMAKE_SOURCE_DIR}/cmake/ZxTestList.cmake]==])
")
    set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endforeach()
endfunction()

# zx_test_library(NAME SOURCES ... [LIBS ...]): fixtures and peers that several test
# executables share, compiled once (never a test source in two executables). Built only as
# a dependency of the tests that link it; LIBS are what the fixture itself calls.
function(zx_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} zx_test_support GTest::gmock)
  zx_test_optimize(${name})
  zx_unity_register(${name})
endfunction()

# zx_test_optimize(TARGET): the test code's own sources compiled with ZX_TEST_OPTIMIZE
# (e.g. -O0 in the sanitizer trees, where they are most of the compile and little of the
# run); the libraries they test keep the tree's flags.
function(zx_test_optimize target)
  if(ZX_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${ZX_TEST_OPTIMIZE})
  endif()
endfunction()

# zx_test_paths(TARGET NAME PATH [NAME PATH ...]): compile definitions that name a file or
# folder of the build or source tree (or $<TARGET_FILE:x>) for a test target, written as
# paths relative to that tree's root; the test reads them through zxtest::binaryPath or
# zxtest::sourcePath (tests/support/TestPaths.h). An absolute path of this checkout on a
# compile line would keep every other checkout from reusing the object from the compiler
# cache, and a definition on a single source keeps that source out of its batch.
function(zx_test_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name path)
    if(path MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
      set(value "$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>")
    else()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
      if(in_build)
        file(RELATIVE_PATH value ${CMAKE_BINARY_DIR} ${path})
      elseif(in_source)
        file(RELATIVE_PATH value ${CMAKE_SOURCE_DIR} ${path})
      else()
        message(FATAL_ERROR "zx_test_paths: ${path} is in neither tree")
      endif()
    endif()
    target_compile_definitions(${target} PRIVATE "${name}=\"${value}\"")
  endwhile()
endfunction()

# zx_bench(NAME SOURCES ... LIBS ...): one Google Benchmark executable per area,
# built with -DZX_BUILD_BENCH=ON and run by scripts/bench.
function(zx_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zx_trim_partial_tree(): in the ThreadSanitizer and fuzz trees (where zx_library and
# zx_test already leave out what does not run there) every other library is left out of the
# default build too, so it is built only as a dependency of what runs there. Programs (the
# fuzzers, helpers that tests run) stay. In the unit-only tree every library and program but
# the unit tests' executables is left out: what those tests link or depend on is built.
function(zx_trim_partial_tree)
  if(NOT ZX_TSAN_ONLY AND NOT ZX_FUZZ_ONLY AND NOT ZX_UNIT_ONLY)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY ZX_TEST_TARGETS)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
        set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
      elseif(ZX_UNIT_ONLY AND type STREQUAL "EXECUTABLE" AND NOT target IN_LIST tests)
        set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
      endif()
    endforeach()
  endwhile()
endfunction()
