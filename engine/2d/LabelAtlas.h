#pragma once
#include <string>

#include "engine/2d/AtlasNode.h"
#include "engine/2d/LabelProtocol.h"

namespace ge {

/// A one-line text node over a character map: one quad per byte of an 8-bit string, the
/// byte minus the start character picking the cell. Main thread only.
class LabelAtlas : public AtlasNode, public LabelProtocol {
 public:
  /// An empty node, autoreleased.
  static LabelAtlas* create();
  /// @return an autoreleased node, or null when the image cannot be loaded.
  static LabelAtlas* create(const std::string& string, const std::string& charMapFile,
                            int itemWidth, int itemHeight, int startCharMap);
  /// From a property list ("textureFilename", "itemWidth", "itemHeight", "firstChar");
  /// null when the list or its image cannot be read.
  static LabelAtlas* create(const std::string& string, const std::string& fntFile);

  bool initWithString(const std::string& string, Texture2D* texture, int itemWidth,
                      int itemHeight, int startCharMap);
  bool initWithString(const std::string& string, const std::string& charMapFile, int itemWidth,
                      int itemHeight, int startCharMap);
  /// @return false when the property list or the image cannot be read.
  bool initWithString(const std::string& string, const std::string& fntFile);

  void updateAtlasValues() override;
  void updateColor() override;
  void setString(const std::string& label) override;
  const std::string& getString() const override { return string_; }
  std::string getDescription() const override;

 protected:
  LabelAtlas() = default;

 private:
  std::string string_;
  unsigned char mapStartChar_ = 0;
};

}  // namespace ge
