#include "engine/renderer/TextureCube.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/Image.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/support/TempDir.h"

namespace {

using ge::TextureCube;

class TextureCubeGl : public zxtest::DrawGl {
 protected:
  // Six 2 x 2 faces; RGB when rgb, else RGBA. @return their paths in face order.
  std::vector<std::string> faces(bool rgb) {
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
      std::vector<unsigned char> rgba(2 * 2 * 4, static_cast<unsigned char>(40 * i));
      for (size_t p = 3; p < rgba.size(); p += 4) rgba[p] = 255;
      auto* image = new ge::Image();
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
    EXPECT_EQ(0, cube->getPixelsWide());
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube->getName());
    for (int i = 0; i < 6; ++i) {
      GLint format = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_TEXTURE_INTERNAL_FORMAT,
                               &format);
      EXPECT_EQ(rgb ? GL_RGB : GL_RGBA, format) << "face " << i;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    ge::GL::invalidateStateCache();
    cube->setTexParameters({GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT});
    GLint bound = -1;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    EXPECT_EQ(0, bound);
  }
}

// A missing or undecodable face fails the cube instead of uploading from nothing.
TEST_F(TextureCubeGl, MissingFaceFails) {
  const std::vector<std::string> p = faces(false);
  EXPECT_EQ(nullptr, TextureCube::create(p[0], p[1], p[2], dir_.file("nope.png"), p[4], p[5]));
  EXPECT_EQ(nullptr, TextureCube::create(p[0], p[1], p[2], p[3], p[4], ""));
}

}  // namespace
