/*
 * Lays out text, images and custom nodes in wrapped lines inside a vertical scroll view. Inserting
 * an element creates or adopts its renderer, adds that to the inner view and then stores the
 * element; a longer text is split into one element per character, so wrapping, caret positions and
 * touch hits all work by element index. A layout pass measures the lines, places the renderers and
 * sizes the box and the scrollable area. Caret and touch queries read the positions and sizes left
 * by the latest layout, so they need one after each change.
 */
#include "public/kyui/KyRichText.h"

#include <algorithm>
#include <new>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Touch.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UIScrollViewBase.h"

namespace KyUI {

KyRichElement::~KyRichElement() {
  // Only a custom element retained its node, in init. Text and image renderers are held by the
  // inner view, so releasing them here would be one release too many.
  if (type_ == kTypeCustom && renderer_ != nullptr) renderer_->release();
}

bool KyRichElement::init(int tag, const ge::Color3B& color, uint8_t opacity) {
  tag_ = tag;
  color_ = color;
  opacity_ = opacity;
  return true;
}

KyRichElementText* KyRichElementText::create(int tag, const std::string& text,
                                             const std::string& fontName,
                                             const ge::Color3B& color, uint8_t opacity,
                                             float fontSize) {
  return initAutoreleased(new (std::nothrow) KyRichElementText(), tag, color, opacity, text,
                     fontName, fontSize);
}

bool KyRichElementText::init(int tag, const ge::Color3B& color, uint8_t opacity,
                             const std::string& text, const std::string& fontName,
                             float fontSize) {
  KyRichElement::init(tag, color, opacity);
  text_ = text;
  fontName_ = fontName;
  fontSize_ = fontSize;
  return true;
}

KyRichElementImage* KyRichElementImage::create(int tag, const std::string& filePath,
                                               const ge::Color3B& color, uint8_t opacity) {
  return initAutoreleased(new (std::nothrow) KyRichElementImage(), tag, color, opacity, filePath);
}

bool KyRichElementImage::init(int tag, const ge::Color3B& color, uint8_t opacity,
                              const std::string& filePath) {
  KyRichElement::init(tag, color, opacity);
  filePath_ = filePath;
  return true;
}

KyRichElementCustomNode* KyRichElementCustomNode::create(int tag, ge::Node* node,
                                                         const ge::Color3B& color,
                                                         uint8_t opacity) {
  return initAutoreleased(new (std::nothrow) KyRichElementCustomNode(), tag, color, opacity, node);
}

bool KyRichElementCustomNode::init(int tag, const ge::Color3B& color, uint8_t opacity,
                                   ge::Node* node) {
  KyRichElement::init(tag, color, opacity);
  if (node != nullptr) node->retain();
  renderer_ = node;
  return true;
}

KyRichText* KyRichText::create() {
  return initAutoreleased(new (std::nothrow) KyRichText());
}

KyRichText::~KyRichText() { releaseElements(); }

bool KyRichText::init() {
  if (!ge::ui::Widget::init()) return false;
  setControlNode(this);
  lineSpacing_ = 0;
  maxHeight_ = 100;
  fixedHeight_ = false;
  innerView_ = UIScrollViewBase::create();
  if (innerView_ == nullptr) return false;
  innerView_->setLayoutType(ge::ui::Layout::Type::ABSOLUTE);
  innerView_->setDirection(UIScrollViewBase::DIRECTION_VERTICAL);
  innerView_->setAnchorPoint(ge::Vec2::ZERO);
  innerView_->setPosition(ge::Vec2::ZERO);
  addChild(innerView_);
  return true;
}

void KyRichText::setZOrder(int z) {
  setLocalZOrder(z);
  if (innerView_ != nullptr) innerView_->setLocalZOrder(z);
}

void KyRichText::cleanup() {
  ge::ui::Widget::cleanup();
  releaseElements();
}

// Does nothing, because layoutElements decides the content size.
void KyRichText::ignoreContentAdaptWithSize(bool /*ignore*/) {}

void KyRichText::setMaxHeight(int height) {
  // Zero and negative heights are ignored; a new limit takes effect at the next layout.
  if (height > 0) maxHeight_ = height;
}

void KyRichText::releaseElements() {
  for (KyRichElement* element : elements_) element->release();
  // Clearing the vector lets cleanup and the destructor both run this without releasing an element
  // twice.
  elements_.clear();
}

bool KyRichText::attachRenderer(KyRichElement* element) {
  ge::Node* renderer = nullptr;
  switch (element->getType()) {
    case KyRichElement::kTypeCustom:
      renderer = element->renderer_;
      break;
    case KyRichElement::kTypeImage:
      renderer = ge::Sprite::create(static_cast<KyRichElementImage*>(element)->getFilePath());
      break;
    case KyRichElement::kTypeText: {
      auto* text = static_cast<KyRichElementText*>(element);
      // The font name is tried as a TTF file first. If no such file exists, or the label cannot be
      // made from it, the same name goes to the system font call below.
      const bool fontFile = !text->fontName_.empty() &&
                            ge::FileUtils::getInstance()->fileExists(text->fontName_);
      renderer = fontFile ? ge::Label::createWithTTF(text->text_, text->fontName_, text->fontSize_,
                                                     ge::Size::ZERO, ge::TextHAlignment::LEFT,
                                                     ge::TextVAlignment::TOP)
                          : nullptr;
      if (renderer == nullptr)
        renderer = ge::Label::createWithSystemFont(text->text_, text->fontName_, text->fontSize_,
                                                   ge::Size::ZERO, ge::TextHAlignment::LEFT,
                                                   ge::TextVAlignment::TOP);
      break;
    }
    default:
      break;
  }
  // Covers a custom element holding a null node, an image that could not be loaded and an unknown
  // type.
  if (renderer == nullptr) return false;
  renderer->setColor(element->getColor());
  renderer->setOpacity(element->getOpacity());
  element->renderer_ = renderer;
  innerView_->addChild(renderer, 1);
  return true;
}

void KyRichText::insertOne(KyRichElement* element, int index) {
  // The vector owns one reference per entry, given back by removeElement or releaseElements.
  element->retain();
  elements_.insert(elements_.begin() + index, element);
}

bool KyRichText::insertElement(KyRichElement* element, int index, bool relayout) {
  if (element == nullptr) return false;
  // Out-of-range positions are clamped: with 3 elements, -1 becomes 0 and 9 becomes 3, which
  // appends.
  index = std::max(0, std::min(index, getElementCount()));
  auto* text = element->getType() == KyRichElement::kTypeText
                   ? static_cast<KyRichElementText*>(element)
                   : nullptr;
  // A text keeps its first character; the rest become new elements right after it.
  std::string rest;
  if (text != nullptr && !text->text_.empty()) {
    // Cuts by UTF-8 character length rather than by byte, so a multi-byte character stays whole.
    // The caller's own element is shortened here.
    const size_t first = utf8CharacterLength(text->text_, 0);
    rest = text->text_.substr(first);
    text->text_.resize(first);
  }
  // The renderer is attached before the element is stored. Layout, caret and touch code use the
  // renderers of stored elements without a null check and rely on this order.
  if (!attachRenderer(element)) return false;
  insertOne(element, index);
  while (!rest.empty()) {
    const size_t n = utf8CharacterLength(rest, 0);
    // Inserting "abc" at index 4 puts "a" at 4, "b" at 5 and "c" at 6. The tags of the new pieces
    // come from the element count at that moment, not from the position or the original tag.
    KyRichElementText* piece =
        KyRichElementText::create(getElementCount() + 1, rest.substr(0, n), text->fontName_,
                                  text->getColor(), text->getOpacity(), text->fontSize_);
    rest.erase(0, n);
    if (piece == nullptr || !attachRenderer(piece)) break;
    insertOne(piece, ++index);
  }
  if (relayout) layoutElements();
  return true;
}

bool KyRichText::pushBackElement(KyRichElement* element, bool relayout) {
  return insertElement(element, getElementCount(), relayout);
}

void KyRichText::removeElement(int index, bool relayout) {
  if (index < 0 || index >= getElementCount()) return;
  KyRichElement* element = elements_[index];
  // The renderer is taken out while the element is still held, since the release below may destroy
  // the element.
  if (ge::Node* renderer = element->getRenderer()) innerView_->removeChild(renderer, true);
  elements_.erase(elements_.begin() + index);
  element->release();
  if (relayout) layoutElements();
}

// The renderer goes first, also for an element no longer in the vector (one released by
// cleanup keeps its renderer in the inner view); only a held element is released.
void KyRichText::removeElement(KyRichElement* element, bool relayout) {
  if (element == nullptr) return;
  if (ge::Node* renderer = element->getRenderer()) innerView_->removeChild(renderer, true);
  auto it = std::find(elements_.begin(), elements_.end(), element);
  if (it != elements_.end()) {
    elements_.erase(it);
    element->release();
  }
  if (relayout) layoutElements();
}

void KyRichText::removeAllElements() {
  releaseElements();
  innerView_->removeAllChildren();
}

void KyRichText::fixHeight() {
  fixedHeight_ = true;
  layoutElements();
}

void KyRichText::layoutElements() {
  // Without elements the previous box size stays, and lines[0] and the renderers below can be
  // relied on to exist.
  if (elements_.empty()) return;
  const float W = getContentSize().width;
  const float M = static_cast<float>(maxHeight_);

  // Line heights; the remaining width is a whole number, truncated at each step.
  std::vector<float> lines;
  lines.reserve(elements_.size() + 1);
  lines.push_back(0.0f);
  float finished = 0.0f;
  int remaining = static_cast<int>(W);
  for (KyRichElement* element : elements_) {
    const ge::Size size = element->getRenderer()->getContentSize();
    // Cutting toward zero lets an element overshoot by less than one point: 10.5 in a width of 10
    // leaves -0.5, which becomes 0 and stays on the line.
    remaining = static_cast<int>(remaining - size.width);
    if (remaining >= 0) {
      lines.back() = std::max(lines.back(), size.height);
    } else {
      finished += lines.back() + lineSpacing_;
      lines.push_back(size.height);
      remaining = static_cast<int>(W - size.width);
    }
  }
  const float T = finished + lines.back();

  // The y axis points up, so placement starts at the top and moves down. Three elements of 40 x 20
  // in a width of 100 without spacing make two lines and T = 40, giving y = 20 and then 0. With a
  // fixed height of 100 they sit at 80 and 60.
  float y = (fixedHeight_ && M > T ? M : T) - lines[0];
  float x = 0.0f;
  size_t line = 0;
  remaining = static_cast<int>(W);
  for (KyRichElement* element : elements_) {
    ge::Node* renderer = element->getRenderer();
    const float w = renderer->getContentSize().width;
    // This must repeat the arithmetic of the measuring loop exactly; a different wrap would make
    // `line` point at the wrong height or past the end of `lines`.
    remaining = static_cast<int>(remaining - w);
    if (remaining < 0) {
      remaining = static_cast<int>(W - w);
      ++line;
      y = y - lines[line] - lineSpacing_;
      x = 0.0f;
    }
    renderer->setAnchorPoint(ge::Vec2::ZERO);
    renderer->setPosition(ge::Vec2(x, y));
    x += w;
    // Stretching the renderer to its line's height lets getIndexAtTouch hit it anywhere in the
    // line, also above a low character.
    renderer->setContentSize(ge::Size(w, lines[line]));
  }

  // With a limit of 100, content of 150 gives a box of 100 over a scrollable area of 150. Content
  // of 40 gives 40 for both, or 100 for both when the height is fixed.
  const ge::Size box(W, T > M || fixedHeight_ ? M : T);
  setContentSize(box);
  innerView_->setContentSize(box);
  innerView_->setInnerContainerSize(ge::Size(W, T > M ? T : box.height));
}

ge::Vec2 KyRichText::getCaretPosition(int index) const {
  if (elements_.empty()) return ge::Vec2::ZERO;
  index = std::max(0, std::min(index, getElementCount()));
  // The index equal to the count is the caret place behind the last element, which has no renderer
  // of its own to ask.
  if (index == getElementCount()) return getEndPosition();
  return elements_[index]->getRenderer()->getPosition();
}

ge::Vec2 KyRichText::getEndPosition() const {
  if (elements_.empty()) return ge::Vec2::ZERO;
  const ge::Node* last = elements_.back()->getRenderer();
  // The anchor is the lower left corner after layout, so adding the width gives the right edge.
  return last->getPosition() + ge::Vec2(last->getContentSize().width, 0.0f);
}

int KyRichText::getIndexAtTouch(ge::Touch* touch) const {
  if (elements_.empty()) return -1;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const ge::Node* renderer = elements_[i]->getRenderer();
    const ge::Vec2 p = renderer->convertToNodeSpace(touch->getLocation());
    const ge::Size& size = renderer->getContentSize();
    // The right half counts as the place after the element: in element 3 with width 20, x = 12
    // returns 4 and x = 10 returns 3.
    if (p.x >= 0.0f && p.y >= 0.0f && p.x <= size.width && p.y <= size.height)
      return static_cast<int>(i) + (p.x > size.width * 0.5f ? 1 : 0);
  }
  // A touch that hits no element, such as one past the end of a short line, puts the caret at the
  // very end.
  return getElementCount();
}

void KyRichText::jumpToPercentVertical(float percent) {
  if (innerView_ != nullptr) innerView_->jumpToPercentVertical(percent);
}

}  // namespace KyUI
