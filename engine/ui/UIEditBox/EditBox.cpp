/*
 * Keeps a text box's settings on the widget side and passes them on to a platform field that does
 * the editing. Initialisation creates that field, after which most setters store their value and
 * then forward it, and geometry changes go to the base widget first and the field second. Text is
 * the exception on the way back: it is read from the field, not from the stored copy. Touch, scene
 * entry and exit, a repeating timer and keyboard notifications drive the field as well. The field
 * pointer is null before initialisation and after a failed one, so code reachable at those times
 * checks it.
 */
#include "engine/ui/UIEditBox/EditBox.h"

#include <new>

#include "engine/math/AffineTransform.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/UIEditBox/EditBoxImpl.h"

namespace ge {
namespace ui {

namespace {
const char* const kUpdatePositionKey = "EditBox.updatePosition";
}

EditBox::EditBox() = default;

// The box owns the field, so it is deleted here; after a failed initialisation the pointer is
// already null and the delete does nothing.
EditBox::~EditBox() {
  delete editBoxImpl_;
  editBoxImpl_ = nullptr;
  unregisterScriptEditBoxHandler();
}

EditBox* EditBox::create(const Size& size, Scale9Sprite* backgroundSprite) {
  auto* box = new (std::nothrow) EditBox();
  if (box == nullptr) return nullptr;
  // Until autorelease() is called no pool refers to the box, so a failed initialisation can delete
  // it directly.
  if (!box->initWithSizeAndBackgroundSprite(size, backgroundSprite)) {
    delete box;
    return nullptr;
  }
  box->autorelease();
  return box;
}

// Any type other than PLIST is loaded as an image file. A null sprite is accepted further on and
// gives a box without a background.
EditBox* EditBox::create(const Size& size, const std::string& backgroundImage,
                         TextureResType texType) {
  Scale9Sprite* sprite = texType == TextureResType::PLIST
                             ? Scale9Sprite::createWithSpriteFrameName(backgroundImage)
                             : Scale9Sprite::create(backgroundImage);
  return create(size, sprite);
}

bool EditBox::initWithSizeAndBackgroundSprite(const Size& size, Scale9Sprite* backgroundSprite) {
  // The field does not exist yet while the base initialises, so the overridden setters must cope
  // with a null editBoxImpl_.
  if (!Widget::init()) return false;
  editBoxImpl_ = createEditBoxImpl(this);
  // A box whose field could not be made would forward to a broken one: fail instead.
  if (!editBoxImpl_->initWithSize(size)) {
    delete editBoxImpl_;
    editBoxImpl_ = nullptr;
    return false;
  }
  editBoxImpl_->setInputMode(InputMode::ANY);

  backgroundSprite_ = backgroundSprite;
  // Goes through the override, so the widget and the new field both receive the size.
  setContentSize(size);
  setPosition(Vec2(0, 0));
  if (backgroundSprite_ != nullptr) {
    // Centres the sprite in the box: a 200 x 60 box puts it at (100, 30).
    backgroundSprite_->setPosition(Vec2(contentSize_.width / 2, contentSize_.height / 2));
    backgroundSprite_->setContentSize(size);
    addProtectedChild(backgroundSprite_, backgroundSprite_->getLocalZOrder(),
                      backgroundSprite_->getTag());
  }
  setTouchEnabled(true);
  addTouchEventListener([this](Ref* sender, TouchEventType type) { touchDownAction(sender, type); });
  return true;
}

// Only a touch that ends on the box opens the keyboard; the other touch events pass without
// effect.
void EditBox::touchDownAction(Ref*, TouchEventType type) {
  if (type == TouchEventType::ENDED && editBoxImpl_ != nullptr) editBoxImpl_->openKeyboard();
}

void EditBox::setText(const char* text) {
  if (text == nullptr) return;
  text_ = text;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setText(text);
}

// Asks the field, because typing there does not update text_, which holds only the last string
// given to setText().
const char* EditBox::getText() const {
  if (editBoxImpl_ == nullptr) return "";
  const char* text = editBoxImpl_->getText();
  return text != nullptr ? text : "";
}

void EditBox::setPlaceHolder(const char* text) {
  if (text == nullptr) return;
  placeHolder_ = text;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setPlaceHolder(text);
}

// A null name is stored as an empty string and the size is kept, but nothing is forwarded; the
// field keeps its present font until a later call passes one on.
void EditBox::setFont(const char* fontName, int fontSize) {
  fontName_ = fontName != nullptr ? fontName : "";
  fontSize_ = fontSize;
  if (editBoxImpl_ != nullptr && fontName != nullptr) editBoxImpl_->setFont(fontName, fontSize);
}

// Unlike setFont(), this forwards even an empty name, together with the stored size. That size is
// -1 until one is set, which the field takes as two thirds of its height, so 40 for a height of
// 60.
void EditBox::setFontName(const char* fontName) {
  fontName_ = fontName != nullptr ? fontName : "";
  if (editBoxImpl_ != nullptr) editBoxImpl_->setFont(fontName_.c_str(), fontSize_);
}

void EditBox::setFontSize(int fontSize) {
  fontSize_ = fontSize;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setFont(fontName_.c_str(), fontSize_);
}

void EditBox::setPlaceholderFont(const char* fontName, int fontSize) {
  placeholderFontName_ = fontName != nullptr ? fontName : "";
  placeholderFontSize_ = fontSize;
  if (editBoxImpl_ != nullptr && fontName != nullptr)
    editBoxImpl_->setPlaceholderFont(fontName, fontSize);
}

void EditBox::setPlaceholderFontName(const char* fontName) {
  placeholderFontName_ = fontName != nullptr ? fontName : "";
  if (editBoxImpl_ != nullptr)
    editBoxImpl_->setPlaceholderFont(placeholderFontName_.c_str(), placeholderFontSize_);
}

void EditBox::setPlaceholderFontSize(int fontSize) {
  placeholderFontSize_ = fontSize;
  if (editBoxImpl_ != nullptr)
    editBoxImpl_->setPlaceholderFont(placeholderFontName_.c_str(), placeholderFontSize_);
}

void EditBox::setFontColor(const Color3B& color) { setFontColor(Color4B(color.r, color.g, color.b, 255)); }

void EditBox::setFontColor(const Color4B& color) {
  colText_ = color;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setFontColor(color);
}

void EditBox::setPlaceholderFontColor(const Color3B& color) {
  setPlaceholderFontColor(Color4B(color.r, color.g, color.b, 255));
}

void EditBox::setPlaceholderFontColor(const Color4B& color) {
  colPlaceHolder_ = color;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setPlaceholderFontColor(color);
}

void EditBox::setInputMode(InputMode mode) {
  inputMode_ = mode;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setInputMode(mode);
}

void EditBox::setInputFlag(InputFlag flag) {
  inputFlag_ = flag;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setInputFlag(flag);
}

void EditBox::setMaxLength(int maxLength) {
  maxLength_ = maxLength;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setMaxLength(maxLength);
}

void EditBox::setReturnType(KeyboardReturnType returnType) {
  if (editBoxImpl_ != nullptr) editBoxImpl_->setReturnType(returnType);
}

void EditBox::setDelegate(EditBoxDelegate* delegate) {
  delegate_ = delegate;
  if (editBoxImpl_ != nullptr) editBoxImpl_->setDelegate(delegate);
}

void EditBox::closeKeyboard() {
  if (editBoxImpl_ != nullptr) editBoxImpl_->closeKeyboard();
}

// The size must come before the fonts: a stored font size of -1 is worked out from the field's
// height, which updateSize() may change.
void EditBox::refreshNativeLayout() {
  if (editBoxImpl_ == nullptr) return;
  editBoxImpl_->updateSize();
  editBoxImpl_->setFont(fontName_.c_str(), fontSize_);
  editBoxImpl_->setPlaceholderFont(placeholderFontName_.c_str(), placeholderFontSize_);
}

// No script engine is built in: the id is only kept.
void EditBox::registerScriptEditBoxHandler(int handler) {
  unregisterScriptEditBoxHandler();
  scriptEditBoxHandler_ = handler;
}

void EditBox::unregisterScriptEditBoxHandler() { scriptEditBoxHandler_ = 0; }

// The base is updated first, so a field that looks back at its box finds the new position. The
// anchor, size and visibility overrides keep the same order.
void EditBox::setPosition(const Vec2& pos) {
  Widget::setPosition(pos);
  if (editBoxImpl_ != nullptr) editBoxImpl_->setPosition(pos);
}

void EditBox::setAnchorPoint(const Vec2& anchorPoint) {
  Widget::setAnchorPoint(anchorPoint);
  if (editBoxImpl_ != nullptr) editBoxImpl_->setAnchorPoint(anchorPoint);
}

void EditBox::setContentSize(const Size& size) {
  Widget::setContentSize(size);
  if (editBoxImpl_ != nullptr) editBoxImpl_->setContentSize(size);
}

void EditBox::setVisible(bool visible) {
  Widget::setVisible(visible);
  if (editBoxImpl_ != nullptr) editBoxImpl_->setVisible(visible);
}

// The field's draw step follows the widget's own.
void EditBox::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  Widget::draw(renderer, transform, flags);
  if (editBoxImpl_ != nullptr) editBoxImpl_->draw(renderer, transform, flags);
}

void EditBox::onEnter() {
  Widget::onEnter();
  if (editBoxImpl_ != nullptr) editBoxImpl_->onEnter();
  // Runs about ten times a second. Moving a parent node shifts the box on screen without calling
  // setPosition(), so the field needs a regular chance to catch up.
  schedule([this](float dt) { updatePosition(dt); }, 0.1f, kUpdatePositionKey);
}

void EditBox::updatePosition(float dt) {
  if (editBoxImpl_ != nullptr) editBoxImpl_->updatePosition(dt);
}

// Closes the keyboard so that editing does not go on for a box that has left the scene.
void EditBox::onExit() {
  Widget::onExit();
  if (editBoxImpl_ != nullptr) editBoxImpl_->closeKeyboard();
}

void EditBox::adaptRenderers() {
  // Does nothing unless the content size has changed; then the background is stretched and centred
  // again, as at initialisation.
  if (!contentSizeDirty_ || backgroundSprite_ == nullptr) return;
  backgroundSprite_->setContentSize(contentSize_);
  backgroundSprite_->setPosition(Vec2(contentSize_.width * 0.5f, contentSize_.height * 0.5f));
}

void EditBox::keyboardWillShow(IMEKeyboardNotificationInfo& info) {
  // Brings the box into world coordinates so it can be compared with the keyboard's end rectangle.
  Rect rect = RectApplyTransform(Rect(0, 0, contentSize_.width, contentSize_.height),
                                 getNodeToWorldTransform());
  rect.origin.y -= 4;
  if (!rect.intersectsRect(info.end)) return;
  // The overlap runs from the box's bottom edge, already lowered by 4, to the keyboard's top. With
  // the box's bottom at 100 and the keyboard's top at 300 it is 300 - 96 = 204.
  adjustHeight_ = info.end.getMaxY() - rect.getMinY();
  if (editBoxImpl_ != nullptr) editBoxImpl_->doAnimationWhenKeyboardMove(info.duration, adjustHeight_);
}

// Sends the height stored by keyboardWillShow() with its sign reversed, so a move of 204 is
// answered by one of -204.
void EditBox::keyboardWillHide(IMEKeyboardNotificationInfo& info) {
  if (editBoxImpl_ != nullptr) editBoxImpl_->doAnimationWhenKeyboardMove(info.duration, -adjustHeight_);
}

}  // namespace ui
}  // namespace ge
