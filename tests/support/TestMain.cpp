#include <gtest/gtest.h>

#include <clocale>

// Sanitizer settings every test executable runs with, whoever starts it.
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// Leaks inside system libraries that tests load but do not own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX\n"
         "leak:libGLX_mesa\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:swrast_dri\n"
         "leak:libX11\n"
         "leak:libxcb\n"
         "leak:libfontconfig\n"
         "leak:libglfw\n"
         "leak:libdbus\n";
}

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
