# Compiler flags shared by every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(ZX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZX_SANITIZE must be address, thread or empty")
endif()

find_program(ZX_CCACHE ccache)
if(ZX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZX_CCACHE})
endif()
