# zx_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per area folder. Headers are included from the repository root,
# e.g. #include "engine/base/Ref.h".
function(zx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ZX_TSAN_ONLY OR ZX_FUZZ_ONLY)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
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
# Run a group apart with e.g. `ctest -L unit` or `ctest -LE peer`.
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
  zx_unity_register(${name})
  foreach(group IN ITEMS peer gl unit)
    set(lock "")
    set(label ${group})
    if(group STREQUAL "peer")
      set(filter "*Peer.*:*Peer/*")
    elseif(group STREQUAL "gl")
      set(filter "*Gl.*:*Gl/*")
      # One X display for all: windows, focus and the pointer are shared. The leak checker
      # does not scan thread-local storage there (its tracer crashes at exit on the storage
      # of Mesa's rendering threads); the suppressions reach the programs tests start too.
      set(lock RESOURCE_LOCK x_display ENVIRONMENT
          LSAN_OPTIONS=use_tls=0:suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan-gl.supp)
      if(ZX_TSAN_ONLY AND ARG_TSAN_GL)
        set(label tsan_gl)
        set(lock RESOURCE_LOCK x_display ENVIRONMENT
            TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan-gl.supp)
      endif()
    else()
      set(filter "-*Peer.*:*Peer/*:*Gl.*:*Gl/*")
    endif()
    # Tests that time real output against the wall clock run with nothing beside them.
    if(ARG_SERIAL)
      list(APPEND lock RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
      TEST_FILTER "${filter}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT} ${lock})
  endforeach()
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
# fuzzers, helpers that tests run) stay.
function(zx_trim_partial_tree)
  if(NOT ZX_TSAN_ONLY AND NOT ZX_FUZZ_ONLY)
    return()
  endif()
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
      endif()
    endforeach()
  endwhile()
endfunction()
