#pragma once
#include <string>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/math/Color.h"
#include "public/kyui/KyNotificationKey.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace ge {
namespace ui {
class ScrollView;
class Widget;
}  // namespace ui
}  // namespace ge

namespace KyUI {

/// The modal pop-up menu: a full-window layer (local z-order 10000, swallowing touches)
/// with a list of rows (icon, title) and an optional background layout behind it.
///
/// Touching a row whose first message id is not 0 posts that id (no sender, data text =
/// the item's value, data key = the menu's key, scope = the first target, immediate),
/// then the second message when its id is not 0, and removes the menu from its parent.
/// A row with first id 0 goes to onItemSelected and leaves the menu open. A touch that
/// no row takes removes the menu 0.1 s later (key "kymenu"); removal cancels it.
///
/// Main thread only.
class KyMenu : public ge::Layer,
               public UIJson,
               public UIControlBase,
               public UILocalConfig,
               public KyNotificationKey {
 public:
  /// One item; items link into chains through next for addItems.
  class menuObject : public ge::Ref {
   public:
    std::string title;
    std::string icon;      // image file, or sprite-frame name when iconIsFrame
    int iconIsFrame = 0;
    std::string value;     // selection hook argument or first notification text
    ge::Ref* target = nullptr;  // scope of the first notification; not retained
    int messageId = 0;     // 0: none
    std::string value2;    // text of the second notification
    ge::Ref* target2 = nullptr;
    int messageId2 = 0;
    void* reserved = nullptr;
    menuObject* next = nullptr;  // not retained
  };

  /// @return an autoreleased menu, or null on failure.
  static KyMenu* create();
  ~KyMenu() override;
  bool init() override;

  /// Appends a new item to the pending items.
  void addItem(const std::string& title, ge::Ref* target, int messageId, const std::string& value,
               const std::string& icon = "", int iconIsFrame = 0, ge::Ref* target2 = nullptr,
               int messageId2 = 0, const std::string& value2 = "");
  /// Appends the chain from first (each retained) and lays the menu out.
  void addItems(menuObject* first, int iconLimit, int maxHeight);
  /// Builds the list from the pending items; nothing when there are none.
  /// Width = longest title (bytes) x font size x 0.6 + icon width + 10 (+20 without
  /// icons), at least the minimum width; height = items x row height, at most maxHeight.
  virtual void layoutMenu(int iconLimit, int maxHeight);
  /// Background layout stretched behind the list, the list's lower-left corner, the size
  /// added to the list's to give the menu's; clears the row image.
  void setBackground(const std::string& layoutFile, const ge::Vec2& listPosition,
                     const ge::Size& extraSize, bool contentEncoded, bool nameEncoded);
  /// The same as setBackground.
  void setFrameLayout(const std::string& layoutFile, const ge::Vec2& listPosition,
                      const ge::Size& extraSize, bool contentEncoded, bool nameEncoded) {
    setBackground(layoutFile, listPosition, extraSize, contentEncoded, nameEncoded);
  }
  void setFontSize(int size) { fontSize = static_cast<float>(size); }
  void setRowHeight(int height) { rowHeight = static_cast<float>(height); }

  ge::Size getMenuSize() const { return getContentSize(); }
  int getMenuHeight() const { return static_cast<int>(getContentSize().height); }
  /// The laid-out items in row order; null before layout.
  const std::vector<menuObject*>* getItems() const;
  /// Sets the first target of every laid-out item.
  void setItemsTarget(ge::Ref* target);
  void setItemsScope(ge::Ref* target) { setItemsTarget(target); }
  /// The scrolling list of rows (null before layout), for placement by the caller.
  ge::ui::ScrollView* getList() const { return list_; }
  /// The row of the item at the index, top row first; null out of range.
  ge::ui::Widget* getRow(int index) const;

  /// Hook for items with first message id 0; does nothing here.
  virtual void onItemSelected(const std::string& value);
  /// Schedules the menu's removal 0.1 s later; true (swallowed).
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;
  /// Acts as a touch on the row (what a row's click does).
  void selectRow(int index);

  // Set directly by subclasses and callers before layoutMenu.
  int iconWidth = 0;
  float rowHeight = 30;
  float fontSize = 15;
  int minWidth = 100;
  bool noIcon = false;
  bool noTitle = false;
  bool backgroundContentEncoded = false;
  bool backgroundNameEncoded = false;
  std::string rowImage = "UIRes/greyHigh.png";
  std::string backgroundLayout;
  std::string separatorImage;
  int rowImageIsFrame = 0;
  int separatorIsFrame = 1;
  ge::Vec2 listPosition;
  ge::Size extraSize;
  ge::Color4B titleColor{220, 220, 220, 255};

 protected:
  KyMenu() = default;

 private:
  ge::ui::Widget* makeRow(const menuObject* item, int index, float width);
  ge::Node* makeImage(const std::string& name, int isFrame) const;
  int measureIcon(int iconLimit) const;

  std::vector<menuObject*> pending_;  // retained
  std::vector<menuObject*> items_;    // retained, row order
  ge::ui::ScrollView* list_ = nullptr;  // child
  std::vector<ge::ui::Widget*> rows_;   // children of the list
};

/// A full-window layer (local z-order 10000, swallowing touches) showing one loaded
/// layout; any touch makes it invisible 0.1 s later (key "KyMenuLoader"), and it stays
/// in the scene. Main thread only.
class KyMenuLoader : public ge::Layer {
 public:
  static KyMenuLoader* create();
  bool init() override;
  void cleanup() override;
  /// Loads the layout one z-order above the loader and takes its content size.
  /// @return the layout, or null when it does not load (nothing changes).
  ge::Node* loadLayout(const std::string& file, bool contentEncoded, bool nameEncoded);
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;

 protected:
  KyMenuLoader() = default;
};

}  // namespace KyUI
