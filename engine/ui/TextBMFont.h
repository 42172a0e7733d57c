#pragma once
#include <string>

#include "engine/ui/Widget.h"

namespace ge {

class Label;

namespace ui {

/// A text drawn with a bitmap font (.fnt). Takes no touches of its own. Main thread only.
class TextBMFont : public Widget {
 public:
  static TextBMFont* create();
  static TextBMFont* create(const std::string& text, const std::string& filename);
  /// The object factory's creator ("TextBMFont").
  static Ref* createInstance();

  std::string getDescription() const override { return "TextBMFont"; }
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;

  /// An empty name changes nothing.
  void setFntFile(const std::string& fileName);
  /// Before any font file the string is kept but the size is not updated.
  void setString(const std::string& value);
  /// The string last given (not the label's).
  const std::string& getString() const { return stringValue_; }
  int getStringLength() const;
  Label* getLabelRenderer() const { return labelBMFontRenderer_; }

 protected:
  TextBMFont() = default;

  void onSizeChanged() override;
  void initRenderer() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  Label* labelBMFontRenderer_ = nullptr;
  bool fntFileHasInit_ = false;
  std::string fntFileName_;
  std::string stringValue_;
  bool labelBMFontRendererAdaptDirty_ = true;
};

/// A text drawn from a character map: one image of equal cells, one per character in code
/// order from a start character. Takes no touches of its own. Main thread only.
class TextAtlas : public Widget {
 public:
  static TextAtlas* create();
  static TextAtlas* create(const std::string& stringValue, const std::string& charMapFile,
                           int itemWidth, int itemHeight, const std::string& startCharMap);
  /// The object factory's creator ("TextAtlas").
  static Ref* createInstance();

  std::string getDescription() const override { return "TextAtlas"; }
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;

  /// The first byte of startCharMap is the character of the first cell (0 when empty).
  void setProperty(const std::string& stringValue, const std::string& charMapFile,
                   int itemWidth, int itemHeight, const std::string& startCharMap);
  void setString(const std::string& value);
  const std::string& getString() const;
  int getStringLength() const;
  Label* getLabelRenderer() const { return labelAtlasRenderer_; }
  int getItemWidth() const { return itemWidth_; }

 protected:
  TextAtlas() = default;

  void onSizeChanged() override;
  void initRenderer() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  Label* labelAtlasRenderer_ = nullptr;
  std::string stringValue_;
  std::string charMapFileName_;
  int itemWidth_ = 0;
  int itemHeight_ = 0;
  std::string startCharMap_;
  bool labelAtlasRendererAdaptDirty_ = true;
};

}  // namespace ui
}  // namespace ge
