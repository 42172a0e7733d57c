#pragma once
#include <string>
#include <vector>

#include "public/kyui/KyMenu.h"

/// A named window preset.
struct windowPreset {
  std::string name;
  float width;
  float level;
};

/// The pop-up tool menu of one viewing window (its target): pages of items (window and
/// level with its preset, opacity and colour-table sub-pages, window layouts, measurement
/// tools, view orientations). An item posts one or two notifications scoped to the target
/// and closes the disk, or opens another page in the disk's place.
///
/// Owners find the disk by the name "toolDisk" in their scene, set its target, hand it
/// their window presets when it has none, build a page and show it. A chosen item
/// removes the disk (with its presets); the next request makes a new one.
///
/// Main thread only.
class toolDisk : public KyUI::KyMenu {
 public:
  /// Pages; 0 none.
  enum Page { kNone = 0, kImage = 1, kClut = 4, kLayout = 5, kMeasure = 6, kView = 7, kPresets = 8,
              kOpacity = 9 };

  /// Autoreleased; null when init fails.
  static toolDisk* create();
  ~toolDisk() override;
  bool init() override;
  void cleanup() override;

  /// The viewing window the next pages address, the scope of their posts (not retained);
  /// a multi-viewer in the viewer scenes.
  void setTarget(ge::Ref* target) { target_ = target; }
  void setViewer(ge::Ref* target) { setTarget(target); }
  ge::Ref* getTarget() const { return target_; }

  void showImagePage();
  void showWindowLevelItems() { showImagePage(); }
  void showLayoutPage();
  void showMeasurePage();
  void showRoiItems() { showMeasurePage(); }
  void showViewPage();
  void showPresetPage();
  void showOpacityPage();
  void showClutPage();
  /// Makes the disk visible.
  void show();
  int getPage() const { return page_; }

  /// Appends a window preset (kept as name, width, level).
  void addWindowPreset(const std::string& name, float level, float width);
  void addPreset(const std::string& name, float level, float width) {
    addWindowPreset(name, level, width);
  }
  void clearWindowPresets() { presets_.clear(); }
  int getWindowPresetCount() const { return static_cast<int>(presets_.size()); }
  int getPresetCount() const { return getWindowPresetCount(); }
  const std::vector<windowPreset>& getWindowPresets() const { return presets_; }

  /// Items without a message: "ImageText", "WW", "Opacity" and "Clut" open their pages;
  /// in every case the disk shows.
  void onItemSelected(const std::string& value) override;

 protected:
  toolDisk() = default;

 private:
  struct Item {
    std::string title;
    std::string value;
    int message;
    int second;
    const char* icon;  // sprite frame, or null
    bool selfScope;    // the disk itself is the item's scope
  };
  void buildPage(int page, const std::vector<Item>& items);
  void layoutDisk();
  Item backItem() const;

  std::vector<windowPreset> presets_;
  int page_ = kNone;
  ge::Ref* target_ = nullptr;
  std::string backTitle_;
  bool recentre_ = true;
  bool hideVolumeItem_ = false;
};

/// Empties the list and appends the window presets of a modality code (0 CT, 1 PT, any
/// other code the ratio windows).
void fillWindowPresets(int modality, std::vector<windowPreset>* list);
inline void fillWindowLevelPresets(int modality, std::vector<windowPreset>* list) {
  fillWindowPresets(modality, list);
}
