/*
 * Builds a one-line text field from engine nodes and keeps what is drawn in step with text_, which
 * holds the characters, caret and selection. Typed text arrives through the input-method
 * callbacks, the other editing keys and touches through two listeners on the box. A user edit that
 * changes the text passes through edited(), which redraws and then tells the delegate, while caret
 * moves and setters just call refresh(). The nodes come from initWithSize, so it has to succeed
 * before the setters are used, and editing_ changes in the attach and detach callbacks alone.
 */
#include "engine/ui/UIEditBox/EditBoxImplLinux.h"

#include <algorithm>
#include <cmath>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Label.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/Device.h"
#include "engine/ui/Layout.h"

namespace ge {
namespace ui {

namespace {

constexpr float kPadding = 4;  // design units between the box's edge and the text
const char* const kMask = "\xE2\x80\xA2";  // one bullet per character
// Light enough over a light field for dark text, dark enough over a dark one for light text.
const Color4F kSelectionColour(0.25f, 0.45f, 0.85f, 0.3f);

Label* makeLabel(const Color4B& colour, float size) {
  Label* label = Label::createWithSystemFont("", "", size);
  label->setAnchorPoint(Vec2(0, 0.5f));
  label->setTextColor(colour);
  return label;
}

}  // namespace

EditBoxImpl* createEditBoxImpl(EditBox* box) { return new EditBoxImplLinux(box); }

EditBoxImplLinux::EditBoxImplLinux(EditBox* box) : EditBoxImpl(box) {}

// The listeners' callbacks capture this, so they are taken off the dispatcher before the
// references go. Just the four retained objects are released; the labels and draw nodes inside
// field_ belong to it.
EditBoxImplLinux::~EditBoxImplLinux() {
  if (EventDispatcher* dispatcher = getEditBox()->getEventDispatcher()) {
    if (keyListener_) dispatcher->removeEventListener(keyListener_);
    if (touchListener_) dispatcher->removeEventListener(touchListener_);
  }
  if (keyListener_) keyListener_->release();
  if (touchListener_) touchListener_->release();
  if (measure_) measure_->release();
  if (field_) field_->release();
}

// -1 asks for a size fitted to the box, two thirds of its height rounded down: a height of 40
// gives 26. Other values are used as they are.
float EditBoxImplLinux::resolvedSize(int fontSize) const {
  return fontSize == -1 ? std::floor(size_.height * 2 / 3) : static_cast<float>(fontSize);
}

bool EditBoxImplLinux::initWithSize(const Size& size) {
  size_ = size;
  fontSize_ = placeholderFontSize_ = resolvedSize(-1);
  field_ = Layout::create();
  if (field_ == nullptr) return false;
  field_->retain();
  field_->setContentSize(size);
  // refresh() moves long text left past the edge of the field, so without clipping it would be
  // drawn outside the box.
  field_->setClippingEnabled(true);
  field_->setClippingType(Layout::ClippingType::SCISSOR);
  getEditBox()->addProtectedChild(field_, 1);

  selection_ = DrawNode::create();
  placeholder_ = makeLabel(Color4B(127, 127, 127, 255), placeholderFontSize_);
  label_ = makeLabel(Color4B(255, 255, 255, 255), fontSize_);
  caret_ = DrawNode::create();
  // The z-orders put the selection under both labels and the caret over them.
  field_->addChild(selection_, 0);
  field_->addChild(placeholder_, 1);
  field_->addChild(label_, 1);
  field_->addChild(caret_, 2);
  // This label gets no parent, so the reference taken here is what keeps it alive. It must have
  // the same font as label_, or the caret would be placed by the wrong widths.
  measure_ = makeLabel(Color4B(255, 255, 255, 255), fontSize_);
  measure_->retain();

  keyListener_ = EventListenerKeyboard::create();
  keyListener_->retain();
  keyListener_->onKeyPressed = [this](EventKeyboard::KeyCode code, Event*) { onKey(code, true); };
  keyListener_->onKeyReleased = [this](EventKeyboard::KeyCode code, Event*) { onKey(code, false); };
  touchListener_ = EventListenerTouchOneByOne::create();
  touchListener_->retain();
  // Touches have to reach the box's own listener as well, so this one takes none away.
  touchListener_->setSwallowTouches(false);
  touchListener_->onTouchBegan = [this](Touch* touch, Event* event) { return onTouchBegan(touch, event); };
  // On the box itself, ahead of the box's own touch listener, which swallows the touches
  // it claims.
  if (EventDispatcher* dispatcher = getEditBox()->getEventDispatcher()) {
    dispatcher->addEventListenerWithSceneGraphPriority(keyListener_, getEditBox());
    dispatcher->addEventListenerWithSceneGraphPriority(touchListener_, getEditBox());
  }
  refresh();
  return true;
}

void EditBoxImplLinux::setFont(const char* fontName, int fontSize) {
  fontName_ = fontName != nullptr ? fontName : "";
  fontSize_ = resolvedSize(fontSize);
  for (Label* label : {label_, measure_}) {
    label->setSystemFontName(fontName_);
    label->setSystemFontSize(fontSize_);
  }
  refresh();
}

void EditBoxImplLinux::setFontColor(const Color4B& color) {
  label_->setTextColor(color);
  // The caret is drawn in the label's text colour, so it has to be redrawn too.
  refresh();
}

void EditBoxImplLinux::setPlaceholderFont(const char* fontName, int fontSize) {
  placeholderFontName_ = fontName != nullptr ? fontName : "";
  placeholderFontSize_ = resolvedSize(fontSize);
  placeholder_->setSystemFontName(placeholderFontName_);
  placeholder_->setSystemFontSize(placeholderFontSize_);
  refresh();
}

void EditBoxImplLinux::setPlaceholderFontColor(const Color4B& color) {
  placeholder_->setTextColor(color);
}

// The secure field cannot be switched back.
void EditBoxImplLinux::setInputFlag(EditBox::InputFlag flag) {
  if (flag != EditBox::InputFlag::PASSWORD || secure_) return;
  secure_ = true;
  refresh();
}

void EditBoxImplLinux::setText(const char* text) {
  // Null counts as empty text. The delegate is not told, since it hears of user edits and not of
  // text set by the program.
  text_.setText(text != nullptr ? text : "");
  refresh();
}

void EditBoxImplLinux::setPlaceHolder(const char* text) {
  placeholder_->setString(text != nullptr ? text : "");
}

void EditBoxImplLinux::setVisible(bool visible) { field_->setVisible(visible); }

void EditBoxImplLinux::updateSize() {
  size_ = getEditBox()->getContentSize();
  field_->setContentSize(size_);
  refresh();
}

// Only asks for the attachment; editing_ turns true in didAttachWithIME, so a refused request
// leaves the state as it was.
void EditBoxImplLinux::openKeyboard() {
  if (!editing_) attachWithIME();
}

void EditBoxImplLinux::closeKeyboard() {
  if (editing_) detachWithIME();
}

void EditBoxImplLinux::didAttachWithIME() {
  editing_ = true;
  // A modifier already held down when editing begins counts only once it is pressed again.
  shift_ = control_ = false;
  text_.moveEnd(false);
  refresh();
  if (EditBoxDelegate* delegate = getDelegate()) delegate->editBoxEditingDidBegin(getEditBox());
}

void EditBoxImplLinux::didDetachWithIME() {
  editing_ = false;
  // Drops the selection, and with editing_ already false the refresh hides the caret and scrolls
  // back to the start. The delegate is called last, when the field is at rest.
  text_.moveEnd(false);
  refresh();
  if (EditBoxDelegate* delegate = getDelegate()) {
    delegate->editBoxEditingDidEnd(getEditBox());
    delegate->editBoxReturn(getEditBox());
  }
}

void EditBoxImplLinux::edited() {
  refresh();
  if (EditBoxDelegate* delegate = getDelegate())
    delegate->editBoxTextChanged(getEditBox(), text_.text());
}

void EditBoxImplLinux::insertText(const char* text, size_t length) {
  // The text is taken by its byte count. A refused insert returns false and causes neither a
  // redraw nor a delegate call.
  if (text_.insert(std::string(text, length))) edited();
}

void EditBoxImplLinux::deleteBackward() {
  if (text_.deleteBackward()) edited();
}

void EditBoxImplLinux::onKey(EventKeyboard::KeyCode code, bool pressed) {
  using K = EventKeyboard::KeyCode;
  // Modifiers are followed on press and release, before the test below, so that releases are seen
  // as well.
  if (code == K::KEY_LEFT_SHIFT || code == K::KEY_RIGHT_SHIFT) shift_ = pressed;
  if (code == K::KEY_LEFT_CTRL || code == K::KEY_RIGHT_CTRL) control_ = pressed;
  if (!pressed || !editing_) return;
  // Cases that break have moved the caret or selection and share the refresh at the end; those
  // that return have changed nothing or redraw by another path.
  switch (code) {
    case K::KEY_LEFT_ARROW: text_.moveLeft(shift_); break;
    case K::KEY_RIGHT_ARROW: text_.moveRight(shift_); break;
    case K::KEY_HOME: text_.moveHome(shift_); break;
    case K::KEY_END: text_.moveEnd(shift_); break;
    case K::KEY_DELETE:
      if (text_.deleteForward()) edited();
      return;
    case K::KEY_ENTER: closeKeyboard(); return;
    case K::KEY_A:
      if (!control_) return;
      text_.selectAll();
      break;
    case K::KEY_C:
    case K::KEY_X:
      // A secure field gives nothing away through the clipboard.
      if (!control_ || secure_ || !text_.hasSelection()) return;
      // The copy must come before the cut. With a selection present, deleteBackward removes
      // exactly that selection.
      Device::setClipboardString(text_.selectedText());
      if (code == K::KEY_X && text_.deleteBackward()) edited();
      return;
    case K::KEY_V:
      // insert() drops control characters, so a clipboard holding two lines is pasted as one,
      // without the line break.
      if (control_ && text_.insert(Device::getClipboardString())) edited();
      return;
    default: return;
  }
  refresh();
}

// Answers false on every path, so it claims no touch and gets no later phase of one.
bool EditBoxImplLinux::onTouchBegan(Touch* touch, Event*) {
  if (!editing_) return false;
  const Vec2 local = getEditBox()->convertToNodeSpace(touch->getLocation());
  if (!Rect(0, 0, size_.width, size_.height).containsPoint(local)) {
    closeKeyboard();
    return false;
  }
  // A touch in the field puts the caret at the nearest character boundary.
  const float x = local.x - (kPadding - scroll_);
  // Boundary 0 lies at x 0 of the text, hence the starting distance. With boundaries at 0, 10 and
  // 20 and x = 14 the distances are 14, 4 and 6, so the caret goes to 1. On a tie the earlier
  // boundary stays.
  size_t best = 0;
  float bestDistance = std::fabs(x);
  for (size_t i = 1; i <= text_.length(); ++i) {
    const float distance = std::fabs(textWidth(i) - x);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  text_.moveTo(best, false);
  refresh();
  return false;
}

const char* EditBoxImplLinux::mask() const { return secure_ ? kMask : nullptr; }

// Measures the whole prefix as it is shown, masks included, instead of adding up single
// characters. It overwrites the string of measure_, so nothing may rely on what that label held
// before.
float EditBoxImplLinux::textWidth(size_t characters) {
  if (characters == 0) return 0;
  measure_->setString(text_.prefix(characters, mask()));
  return measure_->getContentSize().width;
}

const std::string& EditBoxImplLinux::TEST_shownText() const { return label_->getString(); }

bool EditBoxImplLinux::TEST_caretShown() const { return caret_->isVisible(); }

// Recomputes everything drawn from the current state, so it can be called after any change. Before
// initWithSize there are no nodes and it does nothing.
void EditBoxImplLinux::refresh() {
  if (field_ == nullptr) return;
  label_->setString(text_.prefix(text_.length(), mask()));
  placeholder_->setVisible(text_.length() == 0);

  // Keep the caret inside the field: scroll the text left or back right as needed.
  const float inner = std::max(0.0f, size_.width - 2 * kPadding);
  const float caretText = textWidth(text_.caret());
  // In a box 100 wide inner is 92. A caret at 120 sets scroll_ to 28, which draws it at 4 - 28 +
  // 120 = 96, the right inner edge. If it then moves to 10, 10 - 28 is below 0, so scroll_ becomes
  // 10 and the caret is drawn at 4, the left inner edge.
  if (caretText - scroll_ > inner) scroll_ = caretText - inner;
  if (caretText - scroll_ < 0) scroll_ = caretText;
  if (!editing_) scroll_ = 0;
  const float left = kPadding - scroll_;
  const float middle = size_.height / 2;
  label_->setPosition(Vec2(left, middle));
  placeholder_->setPosition(Vec2(kPadding, middle));
  caretX_ = left + caretText;

  // The bar reaches 0.6 of the font size up and down, but not past the box: font size 26 in a
  // height of 40 gives 15.6, under the cap of 20.
  const float lineHalf = std::min(middle, fontSize_ * 0.6f);
  caret_->clear();
  caret_->setVisible(editing_);
  if (editing_) {
    const Color4B c = label_->getTextColor();
    caret_->drawSolidRect(Vec2(caretX_, middle - lineHalf), Vec2(caretX_ + 1, middle + lineHalf),
                          Color4F(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f));
  }
  // A draw node keeps its earlier shapes, so the old rectangle is cleared even when no new one
  // follows.
  selection_->clear();
  if (editing_ && text_.hasSelection()) {
    const float from = left + textWidth(text_.selectionStart());
    const float to = left + textWidth(text_.selectionEnd());
    selection_->drawSolidRect(Vec2(from, middle - lineHalf), Vec2(to, middle + lineHalf),
                              kSelectionColour);
  }
}

}  // namespace ui
}  // namespace ge
