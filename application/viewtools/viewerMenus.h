#pragma once
#include <string>

#include "engine/2d/Layer.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace KyUI {
class KyListView;
}

/// A pop-up list of window/level commands (type values in, drag, default) followed by
/// named presets. A touched item hides the menu and posts to the target (the scope of
/// every post; none until setTarget): 9029 queued, 9042, 9028 and 9035 (JSON
/// {"ww", "wl"}) immediate.
///
/// Main thread only.
class windowLevelMenu : public ge::Layer,
                        public KyUI::KyTableViewDelegate,
                        public KyUI::UIJson,
                        public KyUI::UIControlBase,
                        public KyUI::UILocalConfig {
 public:
  class listObject : public ge::Ref {
   public:
    std::string name;
    float width = 0;
    float level = 0;
  };

  static windowLevelMenu* create();
  bool init() override;
  /// Appends a preset and grows the list to hold every item.
  void addPreset(const std::string& name, float level, float width);
  /// The viewing window the posts are scoped to (not retained); null for none.
  void setTarget(ge::Node* target) { target_ = target; }
  ge::Node* getTarget() const { return target_; }
  KyUI::KyListView* getList() const { return list_; }
  float getRowHeight() const { return rowHeight_; }

  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

 protected:
  windowLevelMenu() = default;

 private:
  KyUI::KyListView* list_ = nullptr;
  float rowHeight_ = 40;
  ge::Node* target_ = nullptr;
};

/// A pop-up list of five colour tables shown as icons; a touched item hides the menu and
/// posts 9037 (immediate) with the table's name + ".plist" to the target.
///
/// Main thread only.
class clutMenu : public ge::Layer,
                 public KyUI::KyTableViewDelegate,
                 public KyUI::UIJson,
                 public KyUI::UIControlBase,
                 public KyUI::UILocalConfig {
 public:
  class listObject : public ge::Ref {
   public:
    std::string name;
  };

  static clutMenu* create();
  bool init() override;
  void setTarget(ge::Node* target) { target_ = target; }
  ge::Node* getTarget() const { return target_; }
  KyUI::KyListView* getList() const { return list_; }
  float getRowHeight() const { return rowHeight_; }
  /// The icon frame of a table name; empty for an unlisted one.
  static std::string iconOf(const std::string& name);

  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

 protected:
  clutMenu() = default;

 private:
  KyUI::KyListView* list_ = nullptr;
  float rowHeight_ = 70;
  ge::Node* target_ = nullptr;
};
