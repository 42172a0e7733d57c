#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/ScrollView.h"

namespace ge {
namespace ui {

/// Legacy selection selector: target->*selector(sender, ListView::EventType as int).
using SEL_ListViewEvent = void (Ref::*)(Ref*, int);
#define listvieweventselector(_SELECTOR) (ge::ui::SEL_ListViewEvent)(&_SELECTOR)

/// A scroll view holding one column (vertical) or row (horizontal) of item widgets: every
/// item gets a linear layout parameter with the list's gravity across the axis and the
/// items margin before it (none before the first), the inner container is sized to the
/// sum of the items, and a touch on an item selects it. Every change marks the list
/// dirty; the next layout pass (or forceDoLayout) recomputes. Items are retained by the
/// list and, as children, by the inner container; the item model is retained.
///
/// Threads: main thread only.
class ListView : public ScrollView {
 public:
  enum class Gravity { LEFT, RIGHT, CENTER_HORIZONTAL, TOP, BOTTOM, CENTER_VERTICAL };
  enum class EventType { ON_SELECTED_ITEM_START, ON_SELECTED_ITEM_END };
  using ccListViewCallback = std::function<void(Ref*, EventType)>;

  /// A new autoreleased list (touch off until setTouchEnabled), or null.
  static ListView* create();
  /// The object factory's creator ("ListView").
  static Ref* createInstance();
  ~ListView() override;

  std::string getDescription() const override { return "ListView"; }
  using ScrollView::addChild;
  /// A widget child becomes the last item; other nodes go to the inner container only.
  void addChild(Node* child) override;
  void addChild(Node* child, int localZOrder) override;
  void addChild(Node* child, int localZOrder, int tag) override;
  void addChild(Node* child, int localZOrder, const std::string& name) override;
  void removeChild(Node* child, bool cleanup = true) override;
  void removeAllChildren() override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  bool init() override;
  bool interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) override;
  void forceDoLayout() override;
  void doLayout() override;
  /// VERTICAL and HORIZONTAL also switch the inner container's layout; values outside
  /// the enumeration are ignored.
  void setDirection(Direction direction) override;

  /// Null is ignored.
  void setItemModel(Widget* model);
  /// A clone of the item model appended or inserted; nothing without a model.
  void pushBackDefaultItem();
  void insertDefaultItem(ssize_t index);
  void pushBackCustomItem(Widget* item);
  /// An index outside 0 .. item count is clamped into it.
  void insertCustomItem(Widget* item, ssize_t index);
  /// Out-of-range indices are ignored.
  void removeItem(ssize_t index);
  void removeLastItem();
  void removeAllItems();
  /// Null when out of range.
  Widget* getItem(ssize_t index) const;
  const std::vector<Widget*>& getItems() const { return items_; }
  /// -1 when absent or null.
  ssize_t getIndex(Widget* item) const;

  void setGravity(Gravity gravity);
  Gravity getGravity() const { return gravity_; }
  void setItemsMargin(float margin);
  float getItemsMargin() const { return itemsMargin_; }
  void requestRefreshView() { refreshViewDirty_ = true; }
  /// Renumbers the items, renews their layout parameters and sizes the inner container.
  void refreshView();
  /// The item last touched, -1 for none.
  ssize_t getCurSelectedIndex() const { return curSelectedIndex_; }

  /// The selection callback; the scroll callback of ScrollView is separate.
  void addEventListener(const ccListViewCallback& callback);
  using ScrollView::addEventListener;
  /// The target is not retained.
  void addEventListenerListView(Ref* target, SEL_ListViewEvent selector);

 protected:
  ListView();

  void onSizeChanged() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;
  void copyClonedWidgetChildren(Widget* model) override;

 private:
  void appendItem(Node* child);
  void remedyLayoutParameter(Widget* item);
  void updateInnerContainerSize();
  void selectedItemEvent(TouchEventType event);

  Widget* model_ = nullptr;
  std::vector<Widget*> items_;
  Gravity gravity_ = Gravity::CENTER_VERTICAL;
  float itemsMargin_ = 0;
  ssize_t curSelectedIndex_ = -1;
  bool refreshViewDirty_ = true;
  Ref* listViewEventListener_ = nullptr;
  SEL_ListViewEvent listViewEventSelector_ = nullptr;
  ccListViewCallback eventCallback_;
};

}  // namespace ui
}  // namespace ge
