#pragma once
#include <string>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/math/Color.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"
#include "public/kyui/KyNotificationKey.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace KyUI {

class KyListView;

/// The modal pop-up menu: a full-screen layer (z-order 10000) with a list of items (icon,
/// title) on an optional background layout. Touching an item posts its notifications and
/// closes the menu, or hands its value to onItemSelected; a touch anywhere else closes the
/// menu 0.1 s later. Fill it (addItem / addItems), lay it out once, add it to a scene.
/// Main thread only.
class KyMenu : public ge::Layer,
               public KyTableViewDelegate,
               public UIJson,
               public UIControlBase,
               public UILocalConfig,
               public KyNotificationKey {
 public:
  /// One item. Message id 0 means no notification.
  class menuObject : public ge::Ref {
   public:
    std::string title;
    std::string icon;  ///< an image file, or a sprite-frame name when iconIsFrame
    int iconIsFrame = 0;
    std::string value;  ///< for onItemSelected, or carried by the first notification
    ge::Ref* target1 = nullptr;  ///< scope of the first notification (not retained)
    int messageId1 = 0;
    std::string text2;  ///< carried by the second notification
    ge::Ref* target2 = nullptr;
    int messageId2 = 0;
    void* reserved = nullptr;
    menuObject* next = nullptr;  ///< the chain addItems walks (not retained)
  };

  static constexpr int kIconTag = 100;
  static constexpr int kTitleTag = 101;
  static constexpr int kZOrder = 10000;

  /// Autoreleased; null when init fails.
  static KyMenu* create();
  ~KyMenu() override;
  bool init() override;

  void addItem(const std::string& title, ge::Ref* target1, int messageId1,
               const std::string& value, const std::string& icon, int iconIsFrame,
               ge::Ref* target2, int messageId2, const std::string& text2);
  /// Appends the chain (retaining each item) and lays the menu out.
  void addItems(menuObject* first, int iconWidthLimit, int maxHeight);
  /// Builds the list from the pending items; nothing without pending items.
  void layoutMenu(int iconWidthLimit, int maxHeight);
  /// A layout file stretched behind the list; the row image is cleared.
  void setBackground(const std::string& layoutFile, const ge::Vec2& listPosition,
                     const ge::Size& extraSize, bool contentEncoded, bool nameEncoded);
  void setFontSize(int size) { fontSize_ = static_cast<float>(size); }
  void setRowHeight(int height) { rowHeight_ = static_cast<float>(height); }
  float getFontSize() const { return fontSize_; }
  float getRowHeight() const { return rowHeight_; }
  const ge::Size& getMenuSize() const { return getContentSize(); }
  int getMenuHeight() const { return static_cast<int>(getContentSize().height); }
  /// The list's items; null before layout.
  ge::Vector<ge::Ref*>* getItems();
  KyListView* getList() const { return list_; }
  int getIconWidth() const { return iconWidth_; }
  /// Sets the first target of every item in the list.
  void setItemsTarget(ge::Ref* target);

  // Table delegate.
  void tableCellTouched(KyTableView* table, KyTableViewCell* cell, const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyTableView* table, int index, ge::Ref* item) override;
  KyTableViewCell* tableCellAtIndex(KyTableView* table, int index, const ge::Size& size) override;
  /// Items without a first message id; nothing here.
  virtual void onItemSelected(const std::string& value);

  /// Closes the menu 0.1 s later; swallows the touch.
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;

  // Set by subclasses and callers before layout.
  int minWidth = 100;
  std::string rowImage;  ///< row background; empty: none
  std::string backgroundLayout;
  std::string separatorImage;  ///< one-pixel line at the top of each row; empty: none
  int rowImageIsFrame = 0;
  int separatorIsFrame = 1;
  ge::Vec2 listPosition;  ///< the list's lower-left corner in the menu
  ge::Size extraSize;     ///< added to the list's size to give the menu's
  ge::Color4B titleColor{220, 220, 220, 255};

 protected:
  KyMenu() = default;

  // Removes the menu at the end of this frame's work (it may be inside its own handlers).
  void closeMenu();

 private:
  KyTableViewCell* buildCell(KyTableView* table, const ge::Size& size);

  KyListView* list_ = nullptr;
  int iconWidth_ = 0;
  float rowHeight_ = 40;
  float fontSize_ = 20;
  bool noIcon_ = false;
  bool noTitle_ = false;
  bool backgroundContentEncoded_ = false;
  bool backgroundNameEncoded_ = false;
  std::vector<menuObject*> pending_;  // retained
};

/// A full-screen layer (z-order 10000) showing one loaded layout; any touch hides it 0.1 s
/// later (it stays in the scene). Main thread only.
class KyMenuLoader : public ge::Layer {
 public:
  static KyMenuLoader* create();
  bool init() override;
  /// Adds the layout above the loader and takes its size; false when it does not load.
  bool loadLayout(const std::string& layoutFile, bool contentEncoded, bool nameEncoded);
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;

 protected:
  KyMenuLoader() = default;
};

}  // namespace KyUI
