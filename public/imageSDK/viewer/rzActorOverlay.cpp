/*
 * Lays texts and buttons over a render window and keeps their sizes and positions matched to it.
 * Edge letters and corner containers are plain nodes of the actor; rows hang under the containers
 * and items under the rows, so detaching the plain nodes takes everything along. Building goes
 * through ensureCorner, which makes a corner's container and first row on demand, and ends in
 * placeNodes. Two notifications from the window fill in the edge letters and the information
 * texts. The widget pointers kept here are not retained, so reset has to forget them together with
 * the nodes.
 */
#include "public/imageSDK/viewer/rzActorOverlay.h"

#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LayoutParameter.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeOverlaySprite.h"
#include "public/imageSDK/viewer/rzNodeOverlayText.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

// Shared by edge letters and corner containers, so both sit on the same level in the window.
constexpr int kOverlayZ = 100;

using Align = ge::ui::RelativeLayoutParameter::RelativeAlign;

// Slot of a corner in corners_, -1 for other codes.
int cornerSlot(int corner) {
  switch (corner) {
    case rzActorOverlay::kTopLeft: return 0;
    case rzActorOverlay::kBottomLeft: return 1;
    case rzActorOverlay::kTopRight: return 2;
    case rzActorOverlay::kBottomRight: return 3;
    default: return -1;
  }
}

// Relative alignment with zero margins.
void setAlignment(ge::ui::Widget* widget, int align) {
  auto* parameter = ge::ui::RelativeLayoutParameter::create();
  parameter->setAlign(static_cast<Align>(align));
  parameter->setMargin(ge::ui::Margin(0, 0, 0, 0));
  widget->setLayoutParameter(parameter);
}

// Height of the primary monitor in points; the engine window's when there is none.
float mainScreenHeight() {
  if (const float height = ge::Device::getMainScreenHeight(); height > 0) return height;
  ge::GLView* view = ge::Director::getInstance()->getOpenGLView();
  return view ? view->getFrameSize().height : 0.0f;
}

// Ties the message id of an information text to its member in the DICOM information JSON. An id
// without an entry in the table below is not filled by applyInfoJson.
struct InfoKey {
  int messageId;
  const char* key;
};
constexpr InfoKey kInfoKeys[] = {
    {kMsgInfoStudyId, "studyID"},         {kMsgInfoSeriesNumber, "seriesID"},
    {kMsgInfoInstitution, "hospital"},    {kMsgInfoSeriesTime, "seriesTime"},
    {kMsgInfoPatientName, "patient"},     {kMsgInfoPatientDetails, "patientInfo"},
    {kMsgInfoImageDescription, "imageDesc"}};

}  // namespace

rzActorOverlay* rzActorOverlay::create() {
  auto* actor = new rzActorOverlay();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorOverlay::~rzActorOverlay() { rzActorOverlay::clear(); }

bool rzActorOverlay::init() {
  if (!rzActorObject::init()) return false;
  // Stands in until setRenderWindow or relayout derives the width from the window. The font and
  // row sizes below hold until the first relayout.
  width_ = 100;
  const bool desktop = KyUI::isDesktopPlatform();
  fontSize_ = desktop ? 10 : 30;
  rowHeight_ = desktop ? 10 : 34;
  return true;
}

void rzActorOverlay::clear() {
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  items_.clear();
  rzActorObject::clear();
}

void rzActorOverlay::setRenderWindow(rzRenderWindowBase* window) {
  // The base ignores a second window, so the code below works with window_ and not with the
  // argument.
  rzActorObject::setRenderWindow(window);
  reset();
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  // Dropping earlier registrations first keeps a repeated call from delivering each message twice.
  // The callback captures this, which is why clear unregisters as well.
  centre->removeObserver(this);
  if (!window_) return;
  for (int id : {kMsgEdgeLetters, kMsgDicomInfo})
    centre->addObserver(
        this, window_,
        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
          onNotification(sender, messageId, data);
        },
        id, nullptr);
  width_ = windowWidthHalf(window_->getContentSize());
}

// Half the window width, so that a left and a right corner fit side by side: 1280 gives 640. A
// window less than 2 wide, such as one not yet sized, would give 0 and falls back to 100.
int rzActorOverlay::windowWidthHalf(const ge::Size& size) {
  const int half = static_cast<int>(size.width * 0.5f);
  return half < 1 ? 100 : half;
}

void rzActorOverlay::reset() {
  items_.clear();
  // Must come before nodes_ is cleared, because detachNodes walks that list to find what to
  // remove.
  detachNodes();
  nodes_.clear();
  for (rzNodeOverlayText*& edge : edges_) edge = nullptr;
  for (CornerStack& corner : corners_) corner = CornerStack();
}

rzActorOverlay::CornerStack* rzActorOverlay::stackOf(int corner) {
  const int slot = cornerSlot(corner);
  return slot < 0 ? nullptr : &corners_[slot];
}

// Null until setEdgeTexts has created the letter, and again after reset.
rzNodeOverlayText* rzActorOverlay::getEdgeText(int edge) const {
  switch (edge) {
    case kTop: return edges_[0];
    case kBottom: return edges_[1];
    case kLeft: return edges_[2];
    case kRight: return edges_[3];
    default: return nullptr;
  }
}

ge::ui::Layout* rzActorOverlay::getContainer(int corner) const {
  const int slot = cornerSlot(corner);
  return slot < 0 ? nullptr : corners_[slot].container;
}

int rzActorOverlay::getRowCount(int corner) const {
  const int slot = cornerSlot(corner);
  return slot < 0 ? 0 : static_cast<int>(corners_[slot].rows.size());
}

void rzActorOverlay::setEdgeTexts(const std::string& top, const std::string& bottom,
                                  const std::string& left, const std::string& right) {
  // Both arrays follow the slot order of edges_: top, bottom, left, right.
  const std::string* texts[4] = {&top, &bottom, &left, &right};
  const int aligns[4] = {kTop, kBottom, kLeft, kRight};
  for (int i = 0; i < 4; ++i) {
    if (!edges_[i]) {
      rzNodeOverlayText* text = rzNodeOverlayText::create();
      // The slot stays null, so the next call tries this edge again.
      if (!text) continue;
      setAlignment(text, aligns[i]);
      text->setFontSize(static_cast<float>(fontSize_));
      text->setLocalZOrder(kOverlayZ);
      addNode(text);
      edges_[i] = text;
    }
    edges_[i]->setup(*texts[i], "", "", kMsgNone, false);
  }
  // Placement depends on each node's content size, so it waits until the texts are set.
  placeNodes();
}

ge::ui::Layout* rzActorOverlay::makeRow(int corner) {
  ge::ui::Layout* row = ge::ui::Layout::create();
  // Rows in the right-hand corners are laid out from the right, towards the window edge they
  // belong to.
  const bool right = corner == kTopRight || corner == kBottomRight;
  row->setLayoutType(right ? ge::ui::Layout::Type::HORIZONTAL_RIGHT
                           : ge::ui::Layout::Type::HORIZONTAL_LEFT);
  row->setContentSize(ge::Size(static_cast<float>(width_), static_cast<float>(rowHeight_)));
  return row;
}

// Can be called before every insertion: an existing container and current row are kept, and only
// the placement is repeated.
rzActorOverlay::CornerStack* rzActorOverlay::ensureCorner(int corner) {
  CornerStack* stack = stackOf(corner);
  if (!stack) return nullptr;
  if (!stack->container) {
    ge::ui::Layout* container = ge::ui::Layout::create();
    setAlignment(container, corner);
    container->setLayoutType(ge::ui::Layout::Type::VERTICAL);
    container->setLocalZOrder(kOverlayZ);
    // extraRows counts the rows beyond the first, hence the + 1 in the height: 0 extra rows at row
    // height 34 give 34.
    stack->extraRows = 0;
    container->setContentSize(ge::Size(static_cast<float>(width_),
                                       static_cast<float>((stack->extraRows + 1) * rowHeight_)));
    addNode(container);
    stack->container = container;
  }
  if (!stack->current) {
    ge::ui::Layout* row = makeRow(corner);
    stack->rows.push_back(row);
    stack->current = row;
    stack->extraRows = 0;
    stack->container->addChild(row);
  }
  placeNodes();
  return stack;
}

// On an empty corner ensureCorner already makes the first row, so this call leaves two: extraRows
// is 1 and, at row height 34, the container is 68 high.
void rzActorOverlay::newRow(int corner) {
  CornerStack* stack = ensureCorner(corner);
  if (!stack) return;
  ge::ui::Layout* row = makeRow(corner);
  stack->rows.push_back(row);
  stack->current = row;
  stack->container->addChild(row);
  ++stack->extraRows;
  stack->container->setContentSize(ge::Size(
      static_cast<float>(width_), static_cast<float>((stack->extraRows + 1) * rowHeight_)));
  // The taller container needs a new position: at the top of a 600 high window with anchor 0,
  // growing from 34 to 68 moves its y from 566 to 532.
  placeNodes();
}

// Needs a successful ensureCorner for the same corner first, as neither the stack nor its current
// row is checked. widget and item are the same object seen through two base types: the row takes
// the node, items_ the overlay interface.
void rzActorOverlay::addItem(int corner, ge::Node* widget, rzNodeOverlay* item) {
  CornerStack* stack = stackOf(corner);
  stack->current->addChild(widget);
  ++stack->itemCount;
  items_.push_back(item);
}

rzNodeOverlayText* rzActorOverlay::addText(int corner, const std::string& value) {
  if (!ensureCorner(corner)) return nullptr;
  rzNodeOverlayText* text = rzNodeOverlayText::create();
  if (!text) return nullptr;
  text->setSource(window_);
  addItem(corner, text, text);
  // applyInfoJson selects by message id, so a text that should show DICOM information has to be
  // set up again with its own id.
  text->setup(value, "", "", kMsgNone, false);
  text->setFontSize(static_cast<float>(fontSize_));
  return text;
}

rzNodeOverlaySprite* rzActorOverlay::addButton(int corner) {
  if (!ensureCorner(corner)) return nullptr;
  rzNodeOverlaySprite* button = rzNodeOverlaySprite::create();
  if (!button) return nullptr;
  button->setSource(window_);
  addItem(corner, button, button);
  button->setButtonSize(static_cast<float>(rowHeight_));
  return button;
}

// Searches the corner containers only; the edge letters are not found by name here.
ge::Node* rzActorOverlay::findItem(const std::string& name) {
  for (const CornerStack& stack : corners_) {
    if (!stack.container) continue;
    if (ge::Node* found = stack.container->getDescendantByName(name)) return found;
  }
  return nullptr;
}

void rzActorOverlay::setItemVisible(const std::string& name, bool visible) {
  // Only the first corner that exists is searched (findItem searches them all).
  for (const CornerStack& stack : corners_) {
    if (!stack.container) continue;
    if (ge::Node* item = stack.container->getDescendantByName(name)) item->setVisible(visible);
    return;
  }
}

// Switches whole containers, so the buttons in the corners disappear along with the texts.
// Containers and letters created afterwards are not affected.
void rzActorOverlay::setTextsVisible(bool visible) {
  for (rzNodeOverlayText* edge : edges_)
    if (edge) edge->setVisible(visible);
  for (CornerStack& stack : corners_)
    if (stack.container) stack.container->setVisible(visible);
}

int rzActorOverlay::fontSizeFor(bool desktop, float screenHeight, const ge::Size& window) {
  if (desktop) {
    const int h = static_cast<int>(screenHeight);
    if (h < 400) return 10;
    if (h >= 840) return 15;
    return h / 40;
  }
  // The shorter side decides, so turning the device keeps the font size: 1280 by 640 and 640 by
  // 1280 both give 640 / 25 = 25. The limits join up without a jump, as 500 / 25 is 20 and 774 /
  // 25 is 30.
  const int m = static_cast<int>(std::min(window.width, window.height));
  if (m <= 499) return 20;
  if (m >= 775) return 30;
  return m / 25;
}

void rzActorOverlay::relayout() {
  if (!window_) return;
  const ge::Size size = window_->getContentSize();
  width_ = windowWidthHalf(size);
  fontSize_ = fontSizeFor(KyUI::isDesktopPlatform(), mainScreenHeight(), size);
  // Leaves 4 points more than the font size: font 25 gives rows of 29.
  rowHeight_ = fontSize_ + 4;
  for (rzNodeOverlay* item : items_) {
    // items_ knows only the common base, so the cast tells texts, which follow the font size, from
    // buttons, which follow the row height.
    if (auto* text = dynamic_cast<rzNodeOverlayText*>(item))
      text->setFontSize(static_cast<float>(fontSize_));
    else if (auto* button = dynamic_cast<rzNodeOverlaySprite*>(item))
      button->setButtonSize(static_cast<float>(rowHeight_));
  }
  const ge::Size rowSize(static_cast<float>(width_), static_cast<float>(rowHeight_));
  for (CornerStack& stack : corners_) {
    if (!stack.container) continue;
    // Uses the number of rows where newRow uses extraRows + 1; the two agree because both grow
    // together.
    stack.container->setContentSize(
        ge::Size(rowSize.width, rowSize.height * static_cast<float>(stack.rows.size())));
    for (ge::ui::Layout* row : stack.rows) row->setContentSize(rowSize);
  }
  for (rzNodeOverlayText* edge : edges_)
    if (edge) edge->setFontSize(static_cast<float>(fontSize_));
  // Comes last, since the positions are computed from the sizes set above.
  placeNodes();
}

void rzActorOverlay::placeNodes() {
  // The window's relative layout places these nodes at its next visit; placing them here as
  // it does puts them in place at once, for callers that read positions before a frame.
  if (!window_) return;
  const ge::Size area = window_->getContentSize();
  for (ge::Node* node : nodes_) {
    auto* widget = dynamic_cast<ge::ui::Widget*>(node);
    auto* parameter = widget ? dynamic_cast<ge::ui::RelativeLayoutParameter*>(
                                   widget->getLayoutParameter())
                             : nullptr;
    // Nodes without a relative alignment keep the position they have.
    if (!parameter) continue;
    // The codes 1 to 9 number a three by three grid row by row from the top left. Code 6 gives
    // column 5 % 3 = 2, so fx is 1, and row 5 / 3 = 1, so fy is 0.5: the middle of the right edge.
    // The row relies on the integer division happening before the multiplication by 0.5.
    const int align = static_cast<int>(parameter->getAlign());
    const float fx = (align - 1) % 3 * 0.5f;        // 0 left, 0.5 centre, 1 right
    const float fy = 1.0f - (align - 1) / 3 * 0.5f;  // 1 top, 0.5 middle, 0 bottom
    const ge::Size box = node->getContentSize();
    const ge::Vec2 anchor = node->getAnchorPoint();
    const ge::ui::Margin& m = parameter->getMargin();
    // Margins push inwards from the edge a node touches and do nothing on a centred axis. The
    // exact comparisons hold because 0, 0.5 and 1 have exact float values.
    const float dx = fx == 0 ? m.left : fx == 1 ? -m.right : 0;
    const float dy = fy == 1 ? -m.top : fy == 0 ? m.bottom : 0;
    // A position refers to the anchor point, so the anchor's offset within the box is added back.
    // A 400 by 34 box at bottom right of an 800 by 600 window, anchored at its centre, lands at
    // 400 + 200 = 600 and 0 + 17 = 17.
    node->setPosition(fx * (area.width - box.width) + anchor.x * box.width + dx,
                      fy * (area.height - box.height) + anchor.y * box.height + dy);
  }
}

// Several texts may share an id and all of them are filled. A button with a matching id is left
// alone.
void rzActorOverlay::applyInfoJson(const std::string& json) {
  for (rzNodeOverlay* item : items_) {
    for (const InfoKey& info : kInfoKeys) {
      if (item->getMessageId() != info.messageId) continue;
      if (auto* text = dynamic_cast<rzNodeOverlayText*>(item))
        text->setValue(KyUI::UIJson::getJsonString(json, info.key));
      break;
    }
  }
}

// Both messages carry a JSON string. The edge letters are its members t, b, l and r, read in the
// parameter order of setEdgeTexts.
void rzActorOverlay::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  const std::string text = data ? data->getString() : std::string();
  if (messageId == kMsgEdgeLetters) {
    setEdgeTexts(KyUI::UIJson::getJsonString(text, "t"), KyUI::UIJson::getJsonString(text, "b"),
                 KyUI::UIJson::getJsonString(text, "l"), KyUI::UIJson::getJsonString(text, "r"));
  } else if (messageId == kMsgDicomInfo) {
    applyInfoJson(text);
  }
}

}  // namespace rzImageSDK
