/*
 * Keeps an ordered list of widgets inside a scroll view and turns that order into positions,
 * spacing and a selected index. items_ runs parallel to the inner container's children and holds
 * its own reference to each item, so additions and removals have to update both. Changes to items,
 * gravity or spacing mostly just set refreshViewDirty_; the next doLayout or forceDoLayout then
 * rewrites each item's z order and linear parameter and resizes the inner container. Touches
 * passing through interceptTouchEvent set the selected index and notify the listeners.
 */
#include "engine/ui/ListView.h"

#include <algorithm>

#include "engine/base/ObjectFactory.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("ListView", &ListView::createInstance);
}  // namespace

ListView::ListView() { setTouchEnabled(true); }

ListView::~ListView() {
  listViewEventListener_ = nullptr;
  listViewEventSelector_ = nullptr;
  // Gives back the references that appendItem and insertCustomItem took; those of the scroll
  // view's children are separate.
  for (Widget* item : items_) item->release();
  items_.clear();
  if (model_) model_->release();
}

ListView* ListView::create() { return createAutoreleased<ListView>(); }

Ref* ListView::createInstance() { return create(); }

bool ListView::init() {
  if (!ScrollView::init()) return false;
  setLayoutType(Type::VERTICAL);
  return true;
}

// NONE and BOTH keep the current layout type but still reach the scroll view. A value outside the
// enum changes nothing.
void ListView::setDirection(Direction direction) {
  switch (direction) {
    case Direction::VERTICAL: setLayoutType(Type::VERTICAL); break;
    case Direction::HORIZONTAL: setLayoutType(Type::HORIZONTAL); break;
    case Direction::NONE:
    case Direction::BOTH: break;
    default: return;
  }
  ScrollView::setDirection(direction);
}

// ---- items -------------------------------------------------------------------------------

void ListView::setItemModel(Widget* model) {
  if (!model) return;
  // Retaining before releasing matters when the same model is set again: if the list held the last
  // reference, the opposite order would destroy it.
  model->retain();
  if (model_) model_->release();
  model_ = model;
}

void ListView::pushBackDefaultItem() {
  if (!model_) return;
  Widget* item = model_->clone();
  if (!item) return;
  // The item is not in items_ yet, so getIndex gives -1 and even a first item receives the spacing
  // margin. The refresh requested below corrects that once the index is known.
  remedyLayoutParameter(item);
  addChild(item);
  refreshViewDirty_ = true;
}

void ListView::insertDefaultItem(ssize_t index) {
  if (!model_) return;
  if (Widget* item = model_->clone()) insertCustomItem(item, index);
}

void ListView::pushBackCustomItem(Widget* item) {
  remedyLayoutParameter(item);
  addChild(item);
  refreshViewDirty_ = true;
}

void ListView::insertCustomItem(Widget* item, ssize_t index) {
  if (!item) return;
  // Out-of-range positions are clamped: with 3 items, 9 becomes 3 and appends, and -2 becomes 0.
  index = std::max<ssize_t>(0, std::min<ssize_t>(index, static_cast<ssize_t>(items_.size())));
  // Keeps the selection on the same widget. With index 2 selected, an insertion at 2 moves that
  // widget to 3, while an insertion at 3 leaves it where it is.
  if (curSelectedIndex_ != -1 && index <= curSelectedIndex_) ++curSelectedIndex_;
  items_.insert(items_.begin() + index, item);
  item->retain();
  ScrollView::addChild(item, item->getLocalZOrder(), item->getTag());  // not a second append
  remedyLayoutParameter(item);
  refreshViewDirty_ = true;
}

void ListView::removeItem(ssize_t index) {
  Widget* item = getItem(index);
  if (!item) return;
  removeChild(item, true);
  refreshViewDirty_ = true;
}

// On an empty list this asks for index -1, which getItem answers with null, so nothing happens.
void ListView::removeLastItem() { removeItem(static_cast<ssize_t>(items_.size()) - 1); }

void ListView::removeAllItems() { removeAllChildren(); }

Widget* ListView::getItem(ssize_t index) const {
  if (index < 0 || index >= static_cast<ssize_t>(items_.size())) return nullptr;
  return items_[index];
}

ssize_t ListView::getIndex(Widget* item) const {
  if (!item) return -1;
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : it - items_.begin();
}

// ---- children ----------------------------------------------------------------------------

void ListView::appendItem(Node* child) {
  if (auto* widget = dynamic_cast<Widget*>(child)) {
    items_.push_back(widget);
    widget->retain();
  }
}

// The short overloads forward to the ones taking a tag or a name, and only those two append, so a
// child enters items_ once per call.
void ListView::addChild(Node* child) { addChild(child, child->getLocalZOrder(), child->getName()); }

void ListView::addChild(Node* child, int localZOrder) {
  addChild(child, localZOrder, child->getName());
}

void ListView::addChild(Node* child, int localZOrder, int tag) {
  ScrollView::addChild(child, localZOrder, tag);
  appendItem(child);
}

void ListView::addChild(Node* child, int localZOrder, const std::string& name) {
  ScrollView::addChild(child, localZOrder, name);
  appendItem(child);
}

// The selection follows the removal: with index 4 selected, removing item 1 makes it 3, removing
// item 4 clears it to -1, and removing item 6 leaves it alone. The list's own reference is
// released last, which keeps the widget alive while the scroll view lets go of it.
void ListView::removeChild(Node* child, bool cleanup) {
  if (auto* widget = dynamic_cast<Widget*>(child)) {
    auto it = std::find(items_.begin(), items_.end(), widget);
    if (it != items_.end()) {
      const ssize_t index = it - items_.begin();
      if (curSelectedIndex_ != -1) {
        if (index < curSelectedIndex_)
          --curSelectedIndex_;
        else if (index == curSelectedIndex_)
          curSelectedIndex_ = -1;
      }
      items_.erase(it);
      // The inner container still holds the child while it goes.
      ScrollView::removeChild(child, cleanup);
      widget->release();
      return;
    }
  }
  ScrollView::removeChild(child, cleanup);
}

void ListView::removeAllChildren() { removeAllChildrenWithCleanup(true); }

void ListView::removeAllChildrenWithCleanup(bool cleanup) {
  // The references in items_ keep the items alive during this call, so they are released only
  // afterwards.
  ScrollView::removeAllChildrenWithCleanup(cleanup);
  for (Widget* item : items_) item->release();
  items_.clear();
  curSelectedIndex_ = -1;
}

// ---- layout ------------------------------------------------------------------------------

void ListView::setGravity(Gravity gravity) {
  if (gravity_ == gravity) return;
  gravity_ = gravity;
  refreshViewDirty_ = true;
}

void ListView::setItemsMargin(float margin) {
  if (itemsMargin_ == margin) return;
  itemsMargin_ = margin;
  refreshViewDirty_ = true;
}

// Writes the list's gravity and spacing into the item's linear parameter, editing an existing one
// in place and replacing a missing one or one of another kind. Margins set on an item by its owner
// are overwritten. A gravity that belongs to the other axis leaves the item's gravity unchanged.
void ListView::remedyLayoutParameter(Widget* item) {
  if (!item) return;
  auto* lp = dynamic_cast<LinearLayoutParameter*>(item->getLayoutParameter());
  const bool made = lp == nullptr;
  if (made) lp = LinearLayoutParameter::create();
  if (!lp) return;
  const ssize_t index = getIndex(item);
  using LG = LinearLayoutParameter::LinearGravity;
  if (direction_ == Direction::VERTICAL) {
    switch (gravity_) {
      case Gravity::LEFT: lp->setGravity(LG::LEFT); break;
      case Gravity::RIGHT: lp->setGravity(LG::RIGHT); break;
      case Gravity::CENTER_HORIZONTAL: lp->setGravity(LG::CENTER_HORIZONTAL); break;
      default: break;
    }
    // The spacing is a leading margin on every item but the first, so n items have n - 1 gaps, as
    // updateInnerContainerSize assumes.
    lp->setMargin(index == 0 ? Margin::ZERO : Margin(0, itemsMargin_, 0, 0));
  } else if (direction_ == Direction::HORIZONTAL) {
    switch (gravity_) {
      case Gravity::TOP: lp->setGravity(LG::TOP); break;
      case Gravity::BOTTOM: lp->setGravity(LG::BOTTOM); break;
      case Gravity::CENTER_VERTICAL: lp->setGravity(LG::CENTER_VERTICAL); break;
      default: break;
    }
    lp->setMargin(index == 0 ? Margin::ZERO : Margin(itemsMargin_, 0, 0, 0));
  }
  if (made) item->setLayoutParameter(lp);
}

void ListView::refreshView() {
  for (size_t i = 0; i < items_.size(); ++i) {
    // An inserted item joins the container after the older children, so the z order is what
    // carries its place in items_. Any z order given to addChild is replaced here.
    items_[i]->setLocalZOrder(static_cast<int>(i));
    remedyLayoutParameter(items_[i]);
  }
  updateInnerContainerSize();
}

void ListView::updateInnerContainerSize() {
  // The size is unsigned, so without the empty check size() - 1 would wrap round to a huge number.
  // Three items 40 high with a spacing of 10 give 20 for the gaps and an inner height of 140.
  const float gaps = items_.empty() ? 0 : static_cast<float>(items_.size() - 1) * itemsMargin_;
  if (direction_ == Direction::VERTICAL) {
    float height = gaps;
    for (Widget* item : items_) height += item->getContentSize().height;
    setInnerContainerSize(Size(contentSize_.width, height));
  } else if (direction_ == Direction::HORIZONTAL) {
    float width = gaps;
    for (Widget* item : items_) width += item->getContentSize().width;
    setInnerContainerSize(Size(width, contentSize_.height));
  }
}

void ListView::doLayout() {
  Layout::doLayout();
  if (refreshViewDirty_) {
    refreshView();
    // Cleared after the refresh, so a request raised while refreshView runs is dropped along with
    // the one just served.
    refreshViewDirty_ = false;
  }
}

void ListView::forceDoLayout() {
  // The refresh has to come first, because arranging the inner container uses the margins,
  // gravities and size it sets.
  if (refreshViewDirty_) {
    refreshView();
    refreshViewDirty_ = false;
  }
  innerContainer_->forceDoLayout();
}

void ListView::onSizeChanged() {
  ScrollView::onSizeChanged();
  // The inner container takes its cross-axis size from the list, so a resize makes it out of date.
  refreshViewDirty_ = true;
}

// ---- selection ---------------------------------------------------------------------------

bool ListView::interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) {
  const bool result = ScrollView::interceptTouchEvent(event, sender, touch);
  if (!touchEnabled_) return false;
  if (event == TouchEventType::MOVED) return result;
  // Climbs from the touched widget to the direct child of the inner container, so touching a
  // button deep inside an item selects that item. If a node on the way is not a widget, the search
  // stops and the earlier selection stays.
  for (Node* node = sender; node && node->getParent(); node = node->getParent()) {
    auto* widget = dynamic_cast<Widget*>(node);
    if (!widget) break;
    if (node->getParent() == innerContainer_) {
      curSelectedIndex_ = getIndex(widget);
      break;
    }
  }
  if (sender->isHighlighted()) selectedItemEvent(event);
  return result;
}

// Every event other than BEGAN is reported as the end of a selection, a cancelled touch included.
// The event carries no index, so listeners have to ask the list for it.
void ListView::selectedItemEvent(TouchEventType touchEvent) {
  const EventType event = touchEvent == TouchEventType::BEGAN ? EventType::ON_SELECTED_ITEM_START
                                                              : EventType::ON_SELECTED_ITEM_END;
  // A listener may drop the last outside reference to the list. This one keeps it alive until the
  // remaining callbacks have been read and called.
  retain();
  if (listViewEventListener_ && listViewEventSelector_)
    (listViewEventListener_->*listViewEventSelector_)(this, static_cast<int>(event));
  if (eventCallback_) eventCallback_(this, event);
  if (ccEventCallback_) ccEventCallback_(this, static_cast<int>(event));
  release();
}

void ListView::addEventListener(const ccListViewCallback& callback) { eventCallback_ = callback; }

// The target is stored without being retained, so it must stay alive for as long as it is
// registered.
void ListView::addEventListenerListView(Ref* target, SEL_ListViewEvent selector) {
  listViewEventListener_ = target;
  listViewEventSelector_ = selector;
}

// ---- cloning -----------------------------------------------------------------------------

Widget* ListView::createCloneInstance() { return ListView::create(); }

void ListView::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<ListView*>(widget);
  if (!model) return;
  ScrollView::copySpecialProperties(widget);
  // The clone shares the model widget, with a reference of its own, rather than copying it.
  setItemModel(model->model_);
  setItemsMargin(model->itemsMargin_);
  setGravity(model->gravity_);
  listViewEventListener_ = model->listViewEventListener_;
  listViewEventSelector_ = model->listViewEventSelector_;
  eventCallback_ = model->eventCallback_;
}

// Clones the items in list order, leaving out any whose clone fails. Adding them through addChild
// fills the new list's items_ as well, and the refresh then settles the margins.
void ListView::copyClonedWidgetChildren(Widget* widget) {
  auto* model = dynamic_cast<ListView*>(widget);
  if (!model) return;
  for (Widget* item : model->items_) {
    Widget* copy = item->clone();
    if (!copy) continue;
    remedyLayoutParameter(copy);
    addChild(copy);
    refreshViewDirty_ = true;
  }
}

}  // namespace ui
}  // namespace ge
