/*
 * Builds cube maps from six small PNG files and reads them back through GL to check formats, face
 * order, reloading and failure. Each test writes its faces to a temporary directory first, so a
 * single one can be replaced or left out. Since the tests bind textures with plain GL calls, they
 * invalidate the engine's state cache afterwards, before engine code relies on it again.
 */
#include "engine/renderer/TextureCube.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/Image.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/support/TempDir.h"

namespace {

using ge::TextureCube;

class TextureCubeGl : public zxtest::DrawGl {
 protected:
  // Six 2 x 2 faces; RGB when rgb, else RGBA. @return their paths in face order.
  std::vector<std::string> faces(bool rgb) {
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
      // Each face has its own grey: 0, 40, 80, 120, 160 and 200 in face order, so a texel read
      // back tells which file it came from. The next line makes it opaque.
      std::vector<unsigned char> rgba(2 * 2 * 4, static_cast<unsigned char>(40 * i));
      for (size_t p = 3; p < rgba.size(); p += 4) rgba[p] = 255;
      auto* image = new ge::Image();
      // EXPECT because a function that returns a value cannot use a fatal assertion. The 16 is 2 *
      // 2 pixels of four bytes.
      EXPECT_TRUE(image->initWithRawData(rgba.data(), 16, 2, 2, 8));
      const std::string path = dir_.file((rgb ? "rgb" : "rgba") + std::to_string(i) + ".png");
      EXPECT_TRUE(image->saveToFile(path, rgb));
      image->release();
      paths.push_back(path);
    }
    return paths;
  }
  zxtest::TempDir dir_;
};

TEST_F(TextureCubeGl, SixFacesMakeACubeMapOfTheirLayout) {
  for (bool rgb : {true, false}) {
    const std::vector<std::string> p = faces(rgb);
    TextureCube* cube = TextureCube::create(p[0], p[1], p[2], p[3], p[4], p[5]);
    ASSERT_NE(nullptr, cube);
    EXPECT_NE(0u, cube->getName());
    // The 2D size is not filled in for a cube, so it must not be used to measure a face.
    EXPECT_EQ(0, cube->getPixelsWide());
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube->getName());
    for (int i = 0; i < 6; ++i) {
      GLint format = 0;
      // The six face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, which
      // allows adding the index.
      glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_TEXTURE_INTERNAL_FORMAT,
                               &format);
      EXPECT_EQ(rgb ? GL_RGB : GL_RGBA, format) << "face " << i;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    ge::GL::invalidateStateCache();
    cube->setTexParameters({GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT});
    // Starts at a value GL would not give, so a query that wrote nothing cannot pass as 0.
    GLint bound = -1;
    // The binding query answers for the active unit, so that is fixed first. Setting parameters
    // has to bind the cube, and it must not stay bound afterwards.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    EXPECT_EQ(0, bound);
  }
}

// The texels of a face, as RGBA bytes.
std::vector<unsigned char> faceTexels(GLuint name, int face) {
  std::vector<unsigned char> bytes(2 * 2 * 4, 0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // RGBA is asked for so that each texel takes four bytes: the second one starts at index 4.
  glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  ge::GL::invalidateStateCache();
  return bytes;
}

TEST_F(TextureCubeGl, ReloadBuildsTheCubeAgainFromItsPaths) {
  const std::vector<std::string> p = faces(false);
  TextureCube* cube = TextureCube::create(p[0], p[1], p[2], p[3], p[4], p[5]);
  ASSERT_NE(nullptr, cube);
  EXPECT_EQ(120, faceTexels(cube->getName(), 3)[0]) << "faces in order: negative Y is the fourth";
  // The fourth face's file changes; a reload reads it again under a new name.
  std::vector<unsigned char> rgba(2 * 2 * 4, 255);
  // One texel differs from the white rest, so both a stale face and a uniformly filled one would
  // be noticed.
  rgba[0] = 7;
  auto* image = new ge::Image();
  ASSERT_TRUE(image->initWithRawData(rgba.data(), 16, 2, 2, 8));
  ASSERT_TRUE(image->saveToFile(p[3], false));
  image->release();
  {
    zxtest::ScopedGLCallLog log;
    ASSERT_TRUE(cube->reloadTexture());
    EXPECT_EQ(1, log.count("glDeleteTextures")) << "the first name goes";
  }
  // The number is not compared with the old one, since GL may hand out a deleted name again.
  EXPECT_NE(0u, cube->getName());
  const std::vector<unsigned char> texels = faceTexels(cube->getName(), 3);
  EXPECT_EQ(7, texels[0]);
  EXPECT_EQ(255, texels[4]);
  // The sixth file did not change, so its 40 * 5 = 200 must survive the rebuild.
  EXPECT_EQ(200, faceTexels(cube->getName(), 5)[0]);
}

// A missing or undecodable face fails the cube instead of uploading from nothing.
TEST_F(TextureCubeGl, MissingFaceFails) {
  // All six files are good, so each call below fails because of the one path it replaces.
  const std::vector<std::string> p = faces(false);
  EXPECT_EQ(nullptr, TextureCube::create(p[0], p[1], p[2], dir_.file("nope.png"), p[4], p[5]));
  EXPECT_EQ(nullptr, TextureCube::create(p[0], p[1], p[2], p[3], p[4], ""));
}

}  // namespace
