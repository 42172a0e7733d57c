/*
 * Builds a form from lists of fields and actions: a title bar, a row per field, a status line and
 * a row of buttons. create names the input widgets and buttons after their field or action, and
 * the other functions find them again by name, so a form keeps no record outside its node tree. A
 * click passes the window and the action's name to the caller's handler, which reads the fields,
 * sets the status or closes the form.
 */
#include "application/shell/shellForm.h"

#include <algorithm>

#include "application/shell/panelTools.h"
#include "engine/2d/Layer.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyResponseWindow.h"

namespace {

const ge::Color4B kPanel(34, 42, 51, 255);
const ge::Color4B kTitleBar(27, 33, 40, 255);
const ge::Color4B kFieldFill(22, 27, 34, 255);
// Dark enough for the white titles (4.5:1 and more).
const ge::Color4B kButtonFill(31, 98, 199, 255);
const ge::Color4B kText(230, 237, 243, 255);
const ge::Color4B kMuted(139, 148, 158, 255);

// 20-point text on the desktop's design size, which draws a point at about 0.57 window
// pixels in the default window.
constexpr float kWidth = 720;
constexpr float kTextSize = 20;
constexpr float kMargin = 24;
constexpr float kTitleHeight = 56;
constexpr float kRowHeight = 56;
constexpr float kFieldHeight = 40;
constexpr float kLabelWidth = 170;
constexpr float kButtonHeight = 48;
constexpr float kStatusHeight = 40;

ge::ui::Text* makeText(const std::string& value, float size, const ge::Color4B& colour) {
  ge::ui::Text* text = ge::ui::Text::create(value, "", size);
  text->setTextColor(colour);
  text->setAnchorPoint(ge::Vec2(0, 0.5f));
  return text;
}

}  // namespace

namespace shellForm {

ge::Node* create(ge::Node* parent, const std::string& name, const std::string& title,
                 const std::vector<Field>& fields, const std::vector<Action>& actions,
                 std::function<void(ge::Node*, const std::string&)> onAction) {
  if (parent == nullptr) return nullptr;
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  window->setName(name);

  // The parts add up to 192 units plus 56 per field: two fields give 304, four give 416. The rows
  // rely on the same sum: with two fields y runs 224, 168, 112, and 112 is the top of the status
  // line, 24 + 48 + 40.
  const float height = kTitleHeight + kMargin + fields.size() * kRowHeight + kStatusHeight +
                       kButtonHeight + kMargin;
  ge::LayerColor* panel = ge::LayerColor::create(kPanel, kWidth, height);
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  // Centred, but never left of or below the window's corner: a window 1280 wide gives x = 280, one
  // 640 wide gives 0 instead of -40.
  panel->setPosition(ge::Vec2(std::max(0.0f, (win.width - kWidth) / 2),
                              std::max(0.0f, (win.height - height) / 2)));

  ge::LayerColor* bar = ge::LayerColor::create(kTitleBar, kWidth, kTitleHeight);
  bar->setPosition(ge::Vec2(0, height - kTitleHeight));
  bar->setName("titleBarBk");
  panel->addChild(bar);
  ge::ui::Text* caption = makeText(title, 20, kText);
  caption->setPosition(ge::Vec2(kMargin, kTitleHeight / 2));
  caption->setName("title");
  bar->addChild(caption);

  float y = height - kTitleHeight - kMargin;
  for (const Field& field : fields) {
    const float middle = y - kRowHeight / 2;
    ge::ui::Text* label = makeText(field.label, kTextSize, kMuted);
    label->setPosition(ge::Vec2(kMargin, middle));
    // The suffixes keep the label and the fill apart from the input itself: they are added
    // earlier, and the lookup takes the first exact match.
    label->setName(field.name + "Label");
    panel->addChild(label);
    const float fieldWidth = kWidth - 2 * kMargin - kLabelWidth;
    ge::LayerColor* fill = ge::LayerColor::create(kFieldFill, fieldWidth, kFieldHeight);
    fill->setPosition(ge::Vec2(kMargin + kLabelWidth, middle - kFieldHeight / 2));
    fill->setName(field.name + "Bk");
    panel->addChild(fill);
    ge::ui::TextField* edit = ge::ui::TextField::create("", "", kTextSize);
    // Turned off so that the field keeps the size given next instead of following its text.
    edit->ignoreContentAdaptWithSize(false);
    edit->setContentSize(ge::Size(fieldWidth - 16, kFieldHeight - 8));
    edit->setAnchorPoint(ge::Vec2(0, 0.5f));
    edit->setPosition(ge::Vec2(kMargin + kLabelWidth + 8, middle));
    edit->setTextColor(kText);
    edit->setPlaceHolderColor(kMuted);
    edit->setTextVerticalAlignment(ge::TextVAlignment::CENTER);
    if (field.secret) edit->setPasswordEnabled(true);
    edit->setString(field.value);
    edit->setName(field.name);
    panel->addChild(edit);
    y -= kRowHeight;
  }

  ge::ui::Text* line = makeText("", kTextSize, kMuted);
  line->setPosition(ge::Vec2(kMargin, kMargin + kButtonHeight + kStatusHeight / 2));
  line->setName("lblStatus");
  panel->addChild(line);

  // Buttons from the right edge leftwards, the first action rightmost.
  const float gap = 12;
  // An empty list is handled apart because size() - 1 would wrap round to a huge unsigned number.
  // Three actions get the full 170; four get (672 - 36) / 4 = 159, and their x values 537, 366,
  // 195 and 24 end at the left margin.
  const float buttonWidth =
      actions.empty() ? 0
                      : std::min(170.0f, (kWidth - 2 * kMargin - gap * (actions.size() - 1)) /
                                             actions.size());
  float x = kWidth - kMargin - buttonWidth;
  for (const Action& action : actions) {
    ge::ui::Button* button = ge::ui::Button::create();
    button->ignoreContentAdaptWithSize(false);
    button->setContentSize(ge::Size(buttonWidth, kButtonHeight));
    button->setAnchorPoint(ge::Vec2(0, 0));
    button->setPosition(ge::Vec2(x, kMargin));
    button->setTitleText(action.title);
    button->setTitleFontSize(kTextSize);
    button->setTitleColor(ge::Color3B(kText));
    button->setName(action.name);
    // The fill lies under the button as an earlier sibling, not as a child below z 0:
    // restacking a raised window would lift such a child over the button's title.
    ge::LayerColor* fill = ge::LayerColor::create(kButtonFill, buttonWidth, kButtonHeight);
    fill->setPosition(ge::Vec2(x, kMargin));
    panel->addChild(fill);
    // The name is copied because the action belongs to the caller's list, which may be gone at the
    // click. The window is captured as a plain pointer: its own button holds this handler, so a
    // retaining pointer would keep both alive for good.
    const std::string actionName = action.name;
    button->addClickEventListener([window, onAction, actionName](ge::Ref*) {
      if (onAction) onAction(window, actionName);
    });
    panel->addChild(button);
    x -= buttonWidth + gap;
  }

  window->addChild(panel, 1, "panel");
  parent->addChild(window, 100);
  raiseOverParent(window);
  return window;
}

namespace {
int formHighestLocalZOrder(ge::Node* node, const ge::Node* skip) {
  int top = node->getLocalZOrder();
  for (ge::Node* child : node->getChildren())
    if (child != skip) top = std::max(top, formHighestLocalZOrder(child, skip));
  return top;
}
}  // namespace

// Lifts the window one above the highest z order in its siblings' trees and never lowers it.
// Beside an open form at 100 it goes to 101; with nothing above 99 it stays at 100. It must be
// attached first, as without a parent nothing happens.
void raiseOverParent(ge::Node* window) {
  ge::Node* parent = window != nullptr ? window->getParent() : nullptr;
  if (parent == nullptr) return;
  int top = window->getLocalZOrder();
  for (ge::Node* child : parent->getChildren())
    if (child != window) top = std::max(top, formHighestLocalZOrder(child, window) + 1);
  if (top == window->getLocalZOrder()) return;
  window->setLocalZOrder(top);
  window->stackChildrenZOrder();
}

// Gives an empty string both for an empty field and for a missing one, so a misspelt name looks
// like missing input.
std::string fieldText(ge::Node* window, const std::string& name) {
  auto* field = dynamic_cast<ge::ui::TextField*>(findNamed(window, name));
  return field ? field->getString() : std::string();
}

void setFieldText(ge::Node* window, const std::string& name, const std::string& text) {
  if (auto* field = dynamic_cast<ge::ui::TextField*>(findNamed(window, name)))
    field->setString(text);
}

void setStatus(ge::Node* window, const std::string& text) {
  if (auto* line = dynamic_cast<ge::ui::Text*>(findNamed(window, "lblStatus")))
    line->setString(text);
}

std::string status(ge::Node* window) {
  auto* line = dynamic_cast<ge::ui::Text*>(findNamed(window, "lblStatus"));
  return line ? line->getString() : std::string();
}

// A service answer may close a window the user has already dismissed. The callback's pointer keeps
// it alive, but it has no parent by then, so no second removal is queued.
void close(ge::Node* window) {
  if (window != nullptr && window->getParent() != nullptr) removeLater(window);
}

}  // namespace shellForm
