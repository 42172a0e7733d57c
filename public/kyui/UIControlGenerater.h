#pragma once
#include <string>

#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class Node;
class Sprite;
namespace ui {
class ImageView;
class TextField;
class Widget;
}  // namespace ui
}  // namespace ge

namespace KyUI {

class KyButton;
class KyImage;
class KyText;
class KyTextField;

/// Mixin that builds controls in one call and loads pictures in the background.
///
/// Background loads go through the process's one UIControlGeneraterThread: each queued
/// job belongs to this generator (its id) and retains its target until the job is
/// applied or dropped; destroying the generator drops its queued jobs (a job already
/// handed to the texture cache is still applied). The created controls are autoreleased
/// and not yet added to a parent.
///
/// Main thread only.
class UIControlGenerater {
 public:
  /// Takes the next id of the process (the first generator gets 2); creates the shared
  /// loading thread on first use.
  UIControlGenerater();
  virtual ~UIControlGenerater();
  UIControlGenerater(const UIControlGenerater&) = delete;
  UIControlGenerater& operator=(const UIControlGenerater&) = delete;

  int getGeneratorId() const { return generatorId_; }

  // The text-field builders are defined with KyTextField (UIControlGeneraterTextField.cpp).
  /// 150 x fontSize field with the place-holder, position, anchor and font size.
  KyTextField* createTextField(const std::string& placeHolder, const ge::Vec2& position,
                               int fontSize, const ge::Vec2& anchor);
  /// Puts a KyTextField in the place of a loaded text field (same size, place, anchor and
  /// name, local z-order + 100), with its text colour, font size, place-holder text,
  /// colour and size. Null for null or a field without a parent.
  static KyTextField* replaceWithTextField(ge::ui::TextField* text);
  /// The same in the place of any node, without the text attributes (also for a text
  /// field handed over as a node).
  static KyTextField* replaceWithTextField(ge::Node* node);

  /// A KyImage set up at once by setupImageView (zero texture rectangle: the whole file).
  KyImage* createImageView(const std::string& path, const ge::Vec2& position,
                           const ge::Vec2& anchor, const ge::Size& size,
                           const ge::Rect& capInsets);
  KyImage* createImageView(const std::string& path, const ge::Vec2& position,
                           const ge::Vec2& anchor, const ge::Rect& textureRect,
                           const ge::Size& size, const ge::Rect& capInsets);
  /// fontSize is truncated to whole points; a zero area keeps the text's own size.
  /// Alignments are ge::TextHAlignment / ge::TextVAlignment values.
  KyText* createText(const std::string& text, const ge::Vec2& position, const ge::Vec2& anchor,
                     const ge::Size& areaSize, int hAlignment, float fontSize,
                     int vAlignment);
  /// textureType: 0 local files, 1 sprite-frame names.
  KyButton* createButton(const ge::Vec2& position, const std::string& normalImage,
                         const ge::Vec2& anchor, const std::string& pressedImage,
                         const std::string& disabledImage, int textureType,
                         const std::string& title);

  /// Shows the node's turning spinner (child "_waitnode", made once) at the position.
  ge::Node* showWaitNode(ge::Node* node, const ge::Vec2& position);
  ge::Node* getWaitNode(ge::Node* node);
  /// Hides the spinner; it stays a child and keeps turning.
  void hideWaitNode(ge::Node* node);

  /// An empty KyImage of the size now; the picture and geometry follow from the queue.
  KyImage* createImageViewAsync(const std::string& path, const ge::Vec2& position,
                                const ge::Size& size, const ge::Vec2& anchor,
                                const ge::Rect& capInsets);
  KyImage* createImageViewAsync(const std::string& path, const ge::Vec2& position,
                                const ge::Size& size, const ge::Vec2& anchor,
                                const ge::Rect& textureRect, const ge::Rect& capInsets);
  /// Always queued, even when the file is cached.
  void loadImageAsync(ge::ui::ImageView* view, const std::string& path);
  /// Fitted into fitSize (uniform scale); applied at once when the file is cached.
  void loadImageAsync(ge::ui::ImageView* view, const std::string& path,
                      const ge::Size& fitSize);
  /// Applied at once when the file is cached.
  void loadSpriteAsync(ge::Sprite* sprite, const std::string& path);
  /// Fitted into fitSize; scale stretches the horizontal factor only.
  void loadSpriteAsync(ge::Sprite* sprite, const std::string& path, const ge::Size& fitSize,
                       float scale);

  /// Breaks the UTF-8 text into lines no wider than maxWidth with the system font of
  /// that size, between characters; returns the number of lines (0 for empty text).
  int wrapText(std::string& text, int maxWidth, float fontSize);

  /// Loads the file into the view and places it; a non-zero size either switches
  /// nine-slice on (larger than the texture rectangle, with non-zero insets) or turns
  /// content adaptation off, then sets the size. Nothing for a null view.
  static void setupImageView(ge::ui::ImageView* view, const std::string& path,
                             const ge::Vec2& position, const ge::Vec2& anchor,
                             const ge::Rect& textureRect, const ge::Size& size,
                             const ge::Rect& capInsets);

 private:
  const int generatorId_;
};

}  // namespace KyUI
