#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zxtest {

/// Makes a hidden GLFW window's OpenGL context (compatibility profile, RGBA8,
/// 24-bit depth, 8-bit stencil) current on the calling thread, creating it on first use.
/// Main thread only. Returns false, with the reason in *why, when there is no display or GL.
bool acquireGLContext(std::string* why = nullptr);

/// Size of the hidden window's default frame buffer.
constexpr int kGLTestWidth = 256;
constexpr int kGLTestHeight = 256;

/// Keeps every library loaded so far in memory until the process ends. The GL driver
/// loads more libraries (its shader compiler among them) behind a context and keeps
/// allocations that only they point to; when they are unloaded as the context goes, the
/// leak check at exit can neither name those frames nor read their thread-local storage.
/// Call it once a context has drawn; calling it again is harmless.
void pinLoadedLibraries();

/// RGBA bytes of a rectangle of the current read frame buffer, bottom row first.
std::vector<uint8_t> readPixelsRGBA(int x, int y, int width, int height);

/// Base fixture for tests that draw: the suite's name must end in "Gl" so that CTest
/// labels it "gl". Fails the test when no context can be made.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace zxtest
