#pragma once
#include "engine/2d/Layer.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlGenerater.h"

namespace KyUI {
class KyListView;
class KyNotificationData;
}  // namespace KyUI
namespace rzImageSDK {
class rzImageData;
}

/// The volume-rendering preset menu: the presets that suit the volume of the active VR or
/// MIP view, three thumbnails to a row. The image SDK's preset reader delivers them one by
/// one as 9148 (scoped to the menu, carrying the data's object id); touching a thumbnail
/// posts 9149 with a copy of the preset to the bound multi-viewer. The owner sizes, adds
/// and shows the menu and binds it on every opening (setViewer).
///
/// Main thread only.
class vrPreset : public ge::LayerColor,
                 public KyUI::KyTableViewDelegate,
                 public KyUI::UIControlGenerater {
 public:
  /// One row: three slots, filled left to right.
  class listObject : public ge::Ref {
   public:
    struct Slot {
      rzImageSDK::rzVRPreset preset{};
      std::string thumbnail;
      bool used = false;
    };
    Slot slots[3];
    int usedCount() const { return slots[0].used + slots[1].used + slots[2].used; }
  };

  /// Autoreleased; null when init fails.
  static vrPreset* create();
  ~vrPreset() override;
  bool init() override;
  void cleanup() override;

  /// The list inside the menu, once, after the owner has sized the menu.
  void createList();
  /// Binds the menu to a multi-viewer's object id and lists the presets of the data (a
  /// new data empties the list and reads them again; null data leaves it empty).
  void setViewer(int scopeId, rzImageSDK::rzImageData* data);
  int getScopeId() const { return scopeId_; }
  int getDataId() const { return dataId_; }
  KyUI::KyListView* getList() const { return list_; }

  void onPresetLoaded(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;

  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

 protected:
  vrPreset() = default;

 private:
  void clearRows();

  KyUI::KyListView* list_ = nullptr;  // child
  int scopeId_ = 0;
  int dataId_ = 0;
};
