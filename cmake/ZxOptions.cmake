# Compiler flags shared by every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(ZX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang also reports a null pointer plus an offset, which Debian's RapidJSON computes on
  # every parse into an empty stack (the result is only compared, never used).
  # (Named from the build folder, where every compile runs, so that the command line and
  # with it the compiler cache's key are the same in every checkout.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    file(RELATIVE_PATH ubsan_ignore ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/cmake/ubsan-ignore.txt)
    add_compile_options(-fsanitize-ignorelist=${ubsan_ignore})
  endif()
elseif(ZX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZX_SANITIZE must be address, thread or empty")
endif()

# In a batch, a source's anonymous namespace no longer belongs to the main file.
if(ZX_UNITY)
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# LLVM's linker takes a third of the CPU time of the default one on the large test
# executables.
find_program(ZX_LLD ld.lld)
if(ZX_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Debug information names the source folder as ".", so objects are the same in every
# checkout (and the compiler cache may hand them from one checkout to another).
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)

# The compiler cache keys on paths relative to the checkout: a clean clone at another path
# reuses what the last build compiled.
find_program(ZX_CCACHE ccache)
if(ZX_CCACHE)
  set(launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${ZX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
