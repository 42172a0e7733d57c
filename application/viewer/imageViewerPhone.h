#pragma once
#include <string>
#include <utility>
#include <vector>

#include "application/viewer/viewerSceneBase.h"

namespace ge {
class Scene;
}
namespace KyUI {
class KyMenu;
}
class toolDisk;

/// The phone viewer: one panel "imageViewer" filling a scene, one series at a time, full
/// width between a top bar and a bottom tool bar. Every series opened in it keeps its own
/// window (appManager); only the current one is visible, and a horizontal swipe (9087)
/// beyond 200 points switches to the next or previous one, wrapping around. The pixels of
/// a series left are freed and read back from its ".raw" cache when it is shown again.
///
/// Readers are registered under their folder text (the registry locks itself). The loading
/// thread is the shared base's (one folder per start); everything else runs on the main
/// thread.
class imageViewer : public viewerSceneBase {
 public:
  struct SeriesRecord {
    rzImageSDK::appManager* window;  ///< retained
    std::string folder;
  };

  static imageViewer* create();
  static ge::Scene* createScene(const std::string& folder);

  bool init() override;
  void connectControls();
  void buildLayout() override { connectControls(); }
  /// Opens the scene's series the first time the panel is shown.
  void onEnterTransitionDidFinish() override;
  /// The observer table (id, scoped to the panel), in registration order.
  static const std::vector<std::pair<int, bool>>& observerTable();

  void onButton(ge::Ref* sender);
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) override;

  /// Shows the series of the folder, opening it (a new window, a loading thread) the
  /// first time. A series still decoding is not left.
  void openSeries(const std::string& folder);
  void setToolBar(int kind);
  void showMoreMenu(bool show);
  /// The base's tool disk, only while a series is shown.
  toolDisk* getToolDisk();
  /// The viewer of the shown series, or null.
  rzImageSDK::rzViewerMulti* getCurrentWindow() const;
  rzImageSDK::rzViewerMulti* currentViewer() const override { return getCurrentWindow(); }
  void refreshWindowPresets();

  const std::vector<SeriesRecord>& getSeriesList() const { return seriesList; }
  int getCurrentIndex() const { return currentIndex; }
  const std::string& getSeriesPath() const { return seriesPath; }
  int getToolBarKind() const { return toolBarKind; }
  int getLastActiveViewId() const { return lastActiveViewId; }
  float getTopBarHeight() const { return topBarHeight; }
  float getBottomBarHeight() const { return bottomBarHeight; }
  /// The rectangle every series window takes.
  ge::Rect seriesRect() const;

 protected:
  imageViewer() = default;
  ~imageViewer() override;
  void takeStudy(const std::string& folder) override { seriesPath = folder; }
  void releaseSeries() override;

 private:
  void attachWindow(rzImageSDK::rzViewerMulti* viewer);
  void onLoaded(KyUI::KyNotificationData* data);
  void onSwipe(float distance);
  /// Makes the record current: pixels back when freed, presets, shown at x 0, 9051.
  /// False (window hidden, "No Enough Memory") when the pixels cannot be read back.
  bool showRecord(size_t index);
  void removeTransientMenus();
  /// "remove" and its caption shown while the current window has a measurement selected.
  void showRemoveForSelection();

  std::string seriesPath;
  std::vector<SeriesRecord> seriesList;
  int currentIndex = -1;
  int lastActiveViewId = 0;
  ge::Node* toolBar = nullptr;
  int toolBarKind = -1;
  float bottomBarHeight = 80.f;
  float topBarHeight = 100.f;
};
