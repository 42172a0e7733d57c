#pragma once
#include <string>
#include <vector>

#include "engine/renderer/Texture2D.h"

namespace ge {

/// A GL cube map made from six image files (positive X, negative X, positive Y, negative
/// Y, positive Z, negative Z). Only the GL name of the texture is used. Main thread only.
class TextureCube : public Texture2D {
 public:
  /// Autoreleased; null when a face is missing, does not decode or is not 8-bit RGB or
  /// RGBA.
  static TextureCube* create(const std::string& positive_x, const std::string& negative_x,
                             const std::string& positive_y, const std::string& negative_y,
                             const std::string& positive_z, const std::string& negative_z);

  /// Builds the cube map again from the stored paths; on failure the texture keeps no
  /// GL name. @return false under the conditions of create.
  bool reloadTexture();
  /// Filters and wraps on the cube map; leaves no cube map bound on unit 0.
  void setTexParameters(const TexParams& params);

 protected:
  TextureCube();
  ~TextureCube() override;
  bool init(const std::string& positive_x, const std::string& negative_x,
            const std::string& positive_y, const std::string& negative_y,
            const std::string& positive_z, const std::string& negative_z);

 private:
  std::vector<std::string> imgPath_;
};

}  // namespace ge
