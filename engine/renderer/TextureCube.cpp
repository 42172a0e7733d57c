/*
 * Builds a GL cube map from six image files and sets its sampling parameters. create and init
 * store the paths, and reloadTexture does the loading, so it can be called again to rebuild the
 * cube from the same files. All six faces are decoded before any GL upload, and one bad face fails
 * the whole cube.
 */
#include "engine/renderer/TextureCube.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <new>

#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLStateCache.h"

namespace ge {
namespace {

using PF = Texture2D::PixelFormat;

// The face's decoded image, or null when it is missing, undecodable or of a layout the
// cube map cannot take (8-bit RGB or RGBA only).
Image* loadFace(const std::string& path) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(path);
  if (fullPath.empty()) return nullptr;
  auto* image = new (std::nothrow) Image();
  if (!image) return nullptr;
  // At most one mipmap level is accepted, as reloadTexture uploads level 0 alone.
  const bool ok = image->initWithImageFile(fullPath) && image->getNumberOfMipmaps() <= 1 &&
                  (image->getRenderFormat() == PF::RGB888 ||
                   image->getRenderFormat() == PF::RGBA8888);
  if (!ok) {
    image->release();
    return nullptr;
  }
  return image;
}

}  // namespace

TextureCube* TextureCube::create(const std::string& positive_x, const std::string& negative_x,
                                 const std::string& positive_y, const std::string& negative_y,
                                 const std::string& positive_z, const std::string& negative_z) {
  auto* cube = new (std::nothrow) TextureCube();
  if (!cube) return nullptr;
  if (!cube->init(positive_x, negative_x, positive_y, negative_y, positive_z, negative_z)) {
    cube->release();
    return nullptr;
  }
  cube->autorelease();
  return cube;
}

TextureCube::TextureCube() { imgPath_.resize(6); }
TextureCube::~TextureCube() = default;

bool TextureCube::init(const std::string& positive_x, const std::string& negative_x,
                       const std::string& positive_y, const std::string& negative_y,
                       const std::string& positive_z, const std::string& negative_z) {
  // The order matches GL's face constants, +X, -X, +Y, -Y, +Z, -Z, which reloadTexture relies on
  // when it adds the index.
  imgPath_ = {positive_x, negative_x, positive_y, negative_y, positive_z, negative_z};
  return reloadTexture();
}

bool TextureCube::reloadTexture() {
  Image* faces[6] = {};
  bool ok = true;
  // Stops at the first face that fails; the later entries stay null and are skipped at cleanup.
  for (int i = 0; i < 6 && ok; ++i) {
    faces[i] = loadFace(imgPath_[i]);
    ok = faces[i] != nullptr;
  }
  // Runs whether or not the faces loaded, and before name_ is overwritten with the new texture's
  // name.
  releaseGLTexture();
  if (ok) {
    glGenTextures(1, &name_);
    GL::bindTextureN(0, name_, GL_TEXTURE_CUBE_MAP);
    // Rows are tightly packed: an RGB row 5 pixels wide has 15 bytes, and GL's default alignment
    // of 4 would step 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 6; ++i) {
      Image* img = faces[i];
      const GLenum format = img->getRenderFormat() == PF::RGBA8888 ? GL_RGBA : GL_RGB;
      // The face constants are consecutive, so i = 3 selects negative Y.
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, static_cast<GLint>(format),
                   img->getWidth(), img->getHeight(), 0, format, GL_UNSIGNED_BYTE, img->getData());
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A filter without mipmaps is needed, since GL's default one would leave a texture with a
    // single level incomplete.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL::bindTextureN(0, 0, GL_TEXTURE_CUBE_MAP);
  }
  for (Image* face : faces)
    if (face) face->release();
  return ok;
}

// Applies to the current GL texture and is not remembered: reloadTexture makes a new one with
// linear filters and edge clamping. With only level 0 present, minFilter must be one that uses no
// mipmaps.
void TextureCube::setTexParameters(const TexParams& params) {
  GL::bindTextureN(0, name_, GL_TEXTURE_CUBE_MAP);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(params.minFilter));
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(params.magFilter));
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, static_cast<GLint>(params.wrapS));
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, static_cast<GLint>(params.wrapT));
  GL::bindTextureN(0, 0, GL_TEXTURE_CUBE_MAP);
}

}  // namespace ge
