#pragma once
#include <memory>
#include <string>
#include <vector>

#include "application/shell/screenLinks.h"
#include "application/viewtools/toolDisk.h"
#include "public/kyui/KyLayout.h"

namespace ge {
class Mat4;
class Scene;
namespace ui {
class Button;
}
}  // namespace ge
namespace KyUI {
class KyMenu;
class KyNotificationData;
class UIScrollViewBase;
}  // namespace KyUI
namespace rzImageSDK {
class rzImageData;
class rzViewerMulti;
struct rzSlice;
class winManager;
class appManager;
}  // namespace rzImageSDK
class quickTool;
class dicomDB;
class firstSliceRead;

/// What the viewing layer hands over with 9144: the shown image of a view. The save thread
/// owns it (see viewerSceneBase::saveDicom).
struct viewerSaveRequest {
  viewerSaveRequest();
  ~viewerSaveRequest();
  viewerSaveRequest(viewerSaveRequest&&);
  /// The capture record the samples are read from, owned; null when `pixels` hold them.
  std::unique_ptr<rzImageSDK::rzSlice> record;
  std::vector<unsigned char> pixels;  ///< rows x columns samples of `sampleType`, without a record
  /// The samples: the record's own, else `pixels`.
  const unsigned char* samples() const;
  size_t sampleBytes() const;
  int columns = 0;
  int rows = 0;
  float spacingX = 1.f;
  float spacingY = 1.f;
  int sampleType = 1;  ///< 0 unsigned 8-bit, 1 signed 16-bit, 2 float; other: unsigned 16-bit
  float position[3] = {0, 0, 0};
  float rowDirection[3] = {1, 0, 0};
  float columnDirection[3] = {0, 1, 0};
  std::string sourceFile;
  float windowWidth = 400.f;   ///< in output units
  float windowCentre = 40.f;
  /// Output value = sample x slope + intercept (the shown slice's rescale).
  float rescaleSlope = 1.f;
  float rescaleIntercept = 0.f;
};

/// 16-bit samples and rescale of a save request, as a favourite stores them: 8-bit and
/// float samples converted, 16-bit ones the request's own (not copied).
struct viewerStoredSamples {
  std::vector<uint16_t> converted;
  const void* own = nullptr;  ///< the request's samples when they are stored as they are
  float slope = 1.f;
  int pixelRepresentation = 0;
  /// Null when the request has too few samples.
  const void* data() const { return own != nullptr ? own : converted.empty() ? nullptr : converted.data(); }
};

/// One row of a scene's command table: a button name and what it does to the current viewer.
struct viewerCommand {
  enum Way {
    kCommand,      ///< command with no data
    kIntCommand,   ///< command with `value`
    kPost,         ///< post with the viewer as scope, ordinary queue
    kPostNow,      ///< the same on the immediate queue
    kPostHideBar,  ///< post, then hide the quick tool bar
    kAction        ///< handled by name (menus, scenes, phases)
  };
  const char* name;
  Way way;
  int id;
  int value;
  bool blocked;  ///< does nothing while the cine plays
};

/// One menu item: title, icon, value, message id, target, and whether the icon is a frame
/// of the loaded sprite sheets (else an image file).
struct viewerMenuItem {
  enum Target { kNone, kPanel, kWindows, kViewer };
  std::string title;
  std::string icon;
  std::string value;
  int id;
  Target target;
  bool iconIsFrame = false;
};

/// The part the viewer scenes (desktop, tablet, phone) share: the study text and its
/// series folders, the loading thread and the presentation by protocol (2000, 9158, 2048),
/// the per-frame hand-over of slider values, the favourites badge, the reformat counter,
/// the view frame and point marker, the window/level editor and tag-list openers, the
/// captures and the save-as-DICOM thread (9144 -> 9145).
///
/// The notification key is the panel's own object id; the window manager, readers, menus
/// and tools it creates carry it. Keyed handlers act only on the panel's own key.
///
/// Threads: main thread, except the loading thread (which works on a copy of the folder
/// list and hands its overlay texts to the main thread, owner the panel) and the detached
/// save threads (which touch no node and report by notification).
class viewerSceneBase : public KyUI::KyLayout {
 public:
  using Command = viewerCommand;
  using MenuItem = viewerMenuItem;
  ~viewerSceneBase() override;

  /// The folders of a study text: one folder, or the JSON object of "num" and
  /// "series1".."seriesN" (a text is JSON exactly when it starts with "{").
  static std::vector<std::string> parseStudyText(const std::string& text);
  /// Moves the current folders to the retired ones and takes the study's.
  void loadStudy(const std::string& text);
  void setProtocolName(const std::string& name);
  void setProtocol(const std::string& name) { setProtocolName(name); }
  /// The file of the slice shown before the rest of the series is known (relative to the
  /// DICOM folder, as the study text's folders are; in practice the one the study list takes
  /// as the middle of the series): when the study has one folder and the file lies directly
  /// in it, the first entering reads it and shows it at once in one 2D view, and the scan and
  /// the volume of the series start behind it from the next frame. Empty: none.
  /// A read of the file started before the screen was made (firstSliceRead::start of the
  /// DICOM folder and the file) is taken instead of reading it again.
  void setFirstSlice(const std::string& file, std::shared_ptr<firstSliceRead> read = nullptr) {
    firstSliceFile = file;
    firstSliceReading = std::move(read);
  }
  const std::string& getFirstSlice() const { return firstSliceFile; }
  /// The interfaces of the screens it opens (the favourites' send window).
  void setLinks(const screenLinks& links) { links_ = links; }
  /// The first slice of a series for setFirstSlice, from the study database's image files
  /// of the series (its ID, and its folder relative to the DICOM folder): the middle one by
  /// instance number (the lower of two), where the viewer opens a series whose instances
  /// run along its positions (when the middle by position is another, the viewer moves to
  /// it once the series is known). Empty when none is listed.
  static std::string middleSliceFile(dicomDB* db, const std::string& seriesID, const std::string& folder);
  /// True when the study text names one folder and the file lies directly in it, the one
  /// case where a first slice stands for the series.
  static bool isFirstSliceOf(const std::string& study, const std::string& file);
  /// The study database's DICOM folder, which study folders and first slices are relative
  /// to; empty without a database.
  static std::string dicomFolder();
  /// True while the first slice stands for the series in the current window.
  bool showsFirstSlice() const { return firstSliceData != nullptr; }

  /// The viewer of the current window, or null.
  virtual rzImageSDK::rzViewerMulti* currentViewer() const;
  rzImageSDK::winManager* getWindows() const { return windows; }
  const std::vector<std::string>& getSeriesFolders() const { return seriesFolders; }
  const std::vector<std::string>& getRetiredFolders() const { return retiredFolders; }
  int getProtocolId() const { return protocol; }
  bool isLoading() const { return loading; }
  int getToolKind() const { return toolKind; }
  int getPendingSlice() const { return pendingSlice; }
  float getPendingRotation() const { return pendingRotation; }
  const std::vector<windowPreset>& getPresets() const { return wlPresets; }
  quickTool* getQuickTool() const { return quickToolPanel; }

  /// The items of a named menu for the panel's present state.
  std::vector<MenuItem> menuItems(const std::string& menu) const;
  /// Builds (when asked and missing) and shows or hides a menu of menuItems by name; the
  /// menus that act on a viewer follow the current one each time they are shown.
  KyUI::KyMenu* showMenu(const std::string& name, bool show);
  /// The menus of the buttons, each by its name through showMenu.
  KyUI::KyMenu* showLayoutMenu(bool show) { return showMenu("windowMenu", show); }
  KyUI::KyMenu* showProtocolMenu(bool show) { return showMenu("protocalMenu", show); }
  KyUI::KyMenu* showCaptureMenu(bool show) { return showMenu("captureMenu", show); }
  KyUI::KyMenu* showWindowLevelMenu(bool show) { return showMenu("windowLevelMenu", show); }
  KyUI::KyMenu* showClutMenu(bool show) { return showMenu("clutMenu", show); }
  KyUI::KyMenu* showOpacityMenu(bool show) { return showMenu("opacityMenu", show); }
  KyUI::KyMenu* showFlipMenu(bool show) { return showMenu("flipMenu", show); }
  KyUI::KyMenu* showSlabMenu(bool show) { return showMenu("slabMenu", show); }
  KyUI::KyMenu* showPhaseMenu(bool show) { return showMenu("phaseMenu", show); }
  KyUI::KyMenu* showDicomMenu(bool show) { return showMenu("dcmMenu", show); }
  /// The volume-rendering preset list, on the current viewer.
  void showPresetMenu(bool show);
  /// The scene's tool disk (made hidden when missing), on the current viewer, with the presets.
  toolDisk* getToolDisk();

  // Overlays kept by the notifications.
  void setFavoriteBadge(int count);
  void setReformatStatus(int count);
  void refreshPresets();
  void applyPresetByName(const std::string& word);

  /// The 16-bit samples a favourite stores for the request (float images scaled by
  /// 32000 / m for every m > 0, m the largest magnitude).
  static viewerStoredSamples storedSamples(const viewerSaveRequest& request);
  /// Writes the request as "<data root>favorite/<time stamp>.dcm" over the header of its
  /// source file; posts 9145 (path, spacing ratio) when written. Frees the request.
  /// Returns the path written, empty on failure. Any thread.
  static std::string saveDicom(viewerSaveRequest* request, const std::string& dataRoot);
  /// The request for a capture record (grey samples only), which it takes with its
  /// samples; null (the record freed) for another record.
  static viewerSaveRequest* requestFromRecord(rzImageSDK::rzSlice* record);
  /// Starts saveDicom on a detached thread; false (request freed) when no thread starts.
  static bool startSaveThread(viewerSaveRequest* request, const std::string& dataRoot);

  /// Lays out the controls and registers the observers (after the size is set).
  virtual void buildLayout() {}
  /// Places the windows in the panel's size (buildLayout does it as well).
  virtual void placeWindows() {}
  /// Before the panel is hosted (a screen made ahead of its opening): sizes it as hostPanel
  /// will and shows the first slice of a one-folder `study` from `read` (of `file`, relative
  /// to the DICOM folder), once it has ended. The first entering keeps that view when the
  /// opening gives the same read of the same file and the file is unchanged, and lets it
  /// go otherwise. Nothing is registered for notifications until the panel is hosted.
  /// @return true when the view was made.
  bool showFirstSliceAhead(const std::string& study, const std::string& file,
                           std::shared_ptr<firstSliceRead> read);
  /// The notifications the panel observes.
  virtual void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    (void)sender, (void)id, (void)data;
  }
  /// Loads the study the first time the panel is shown; the favourites badge every time.
  void onEnterTransitionDidFinish() override;
  /// Statistics event 8, at every exit (a scene pushed over the panel's included).
  void onExit() override;
  /// One closing: the series, observers and readers go, statistics event 8 is recorded
  /// again (a close runs onExit, then cleanup: two events).
  void cleanup() override;

  /// Study text and protocol of the last scene made (what the study list opened).
  struct Opening {
    int count = 0;
    std::string study;
    std::string protocol;
  };
  static const Opening& lastOpened();

 protected:
  viewerSceneBase() = default;
  /// A scene (Escape closes it) holding the panel (null: the scene stays empty) named and
  /// sized to the window, laid out and given the study; the opening is counted.
  static ge::Scene* hostPanel(viewerSceneBase* panel, const std::string& name, const std::string& study);
  /// The size hostPanel gives a panel: the window's.
  static ge::Size hostSize();
  /// Takes the study of a new scene (the study's folders by default).
  virtual void takeStudy(const std::string& study) { loadStudy(study); }
  /// Lets go of what the scene holds beyond the base, before the base cleans up.
  virtual void releaseSeries() {}
  /// Registers the panel's onNotification for each id (true: scoped to the panel).
  void registerObservers(const std::vector<std::pair<int, bool>>& table);
  /// The opening's usage event (7) and the panel's key, window manager and defaults; the
  /// event waits for countOpening while panels are made ahead (`makingAhead`).
  bool initBase();
  /// Records the opening's usage event (7), once per panel.
  void countOpening();
  void cleanupBase();
  void hideOwnOverlay();

  // Commands to the current viewer go through this seam.
  virtual void deliverCommand(rzImageSDK::rzViewerMulti* viewer, int id,
                              KyUI::KyNotificationData* data);
  bool sendCommand(int id);
  bool sendIntCommand(int id, int value);
  bool sendFloatCommand(int id, float value);
  bool sendDataCommand(int id, KyUI::KyNotificationData* data);
  /// Posts the id with no data, the panel as sender and the viewer as scope.
  bool postToViewer(int id, bool immediate);

  // Loading.
  /// Shows the overlay and loads the folders (the study's when null) on a worker thread.
  void startLoading(const std::vector<std::string>* folders = nullptr);
  /// The activity overlay over the panel (the existing one when shown); `loading` set.
  void showLoadingOverlay();
  /// Reads the first slice's file and shows it as protocol 1 shows a series; false (nothing
  /// shown) without a first slice, with several folders or a file that does not read.
  bool showFirstSlice();
  /// Shows the slice of `started` (a new read of `file` when null) in the current window.
  bool presentFirstSlice(const std::string& file, std::shared_ptr<firstSliceRead> started);
  /// Lets the first slice go; with `clearView` its view goes too (the window then shows
  /// nothing, as before it).
  void dropFirstSlice(bool clearView);
  void onSeriesRegistered(KyUI::KyNotificationData* data);
  void onSeriesComplete(KyUI::KyNotificationData* data);
  /// Shows (and logs) why a loaded series is shown as a 2D stack, when it is one.
  void tellWhyStack(rzImageSDK::rzImageData* output);
  void onOtherStudy(KyUI::KyNotificationData* data);
  /// The "noSupport" message centred over the window area (hidden for an empty text); the
  /// current viewer is hidden.
  virtual void showMessage(const std::string& text);
  /// The same message, the viewer left as it is.
  void showMessageOnly(const std::string& text);
  /// The tool panel of a kind (0 none); the scene shows it.
  virtual void showToolKind(int kind) { (void)kind; }
  virtual void syncSliceSlider() {}
  /// Tool-panel kind by the active view: 5/6 -> 3, other non-zero -> 2, 0 -> 1.
  int kindByActiveView() const;
  bool allFourDimensional() const;

  // Buttons and menus.
  bool isPlaying() const;
  /// Runs the row of the table named as the button (nothing for a blocked row while the
  /// cine plays, nor without a current viewer when `commandsNeedViewer`).
  void runCommandRow(ge::Ref* sender, const std::vector<Command>& table);
  /// The action rows: series choice, favourites, back, tool-disk pages, phases and menus.
  virtual void runAction(const std::string& name, ge::ui::Button* button);
  /// Where a menu opened by a button goes.
  virtual void placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::ui::Button* button);
  /// Where the tool disk opened by a button goes (it stays where it is by default).
  virtual void placeToolDisk(toolDisk* disk, const std::string& name, ge::ui::Button* button);
  /// The node that holds the menus named in `menusInHolder` (the tool panel).
  virtual ge::Node* menuHolder() const;
  /// A menu of the items, named, added to the parent; null when none could be made.
  KyUI::KyMenu* buildMenu(const std::string& name, const std::vector<MenuItem>& items, ge::Node* parent,
                          int itemWidth);
  void stepPhase(int delta);

  // Notification handlers shared by the scenes.
  /// The handlers every scene shares; false for an id it does not handle.
  bool onSharedNotification(int id, KyUI::KyNotificationData* data);
  void onQuickToolShown(KyUI::KyNotificationData* data);
  bool keyMatches(const KyUI::KyNotificationData* data) const;
  void onWindowLevelTyped(KyUI::KyNotificationData* data);
  void showViewFrame(const std::string& json);
  void showPointMarker(const std::string& json);
  void hidePointMarker();
  void setPlayState(int value);
  void openWindowLevelEditor();
  void openTagList();
  void captureWindowArea();
  void captureActiveView();
  /// The capture sound, "res/dingdong.wav" (a seam for the tests).
  virtual void playChime();
  void onSaveRequest(KyUI::KyNotificationData* data);
  void hideQuickTool();
  /// Per-frame hand-over of slider values (call after drawing).
  void handOverSliderValues();

  // Shared geometry (the scenes set them).
  std::vector<windowPreset> wlPresets;
  std::vector<std::string> seriesFolders;
  std::vector<std::string> retiredFolders;
  bool firstEnter = true;
  int pendingSlice = -1;
  unsigned int lastVisitFrame = 0;
  quickTool* quickToolPanel = nullptr;
  KyUI::UIScrollViewBase* toolHolder = nullptr;
  int toolKind = 0;
  int toolbarWidth = 304;
  int toolbarHeight = 0;
  int toolPanelInset = 4;
  int headerHeight = 120;
  float sliderLast = 0.f;
  float pendingRotation = 0.f;
  rzImageSDK::winManager* windows = nullptr;
  int protocol = 0;
  bool loading = false;
  std::string firstSliceFile;
  std::shared_ptr<firstSliceRead> firstSliceReading;  // taken at the first entering
  rzImageSDK::rzImageData* firstSliceData = nullptr;  // retained while it stands for the series
  std::shared_ptr<firstSliceRead> firstSliceAhead;    // the read a view made ahead shows
  bool portrait = false;
  bool closed = false;  ///< cleanup ran
  bool openingCounted = false;  ///< usage event 7 recorded
  /// Set while a screen is made ahead of its opening, which counts it when it takes it.
  static bool makingAhead;
  // Where the scenes differ in loading and overlays.
  std::string favoriteButtonName = "btnCmdFavorite";  ///< the button the badge sits by
  bool volumeTakesMpr = true;   ///< a complete single volume without protocol gets mpr (else 2dview)
  bool fourDKindAtLoad = true;  ///< the tool kind at load checks for phases (single series, compare4d)
  bool commandsNeedViewer = true;  ///< the command rows do nothing without a current viewer
  bool offersSlabMenu = true;      ///< the scene has the slab menu
  bool chimesOnSave = true;        ///< 9144 plays the capture sound (the phone's menu item does)
  std::vector<std::string> menusInHolder = {"captureMenu", "windowLevelMenu", "clutMenu", "opacityMenu",
                                            "slabMenu"};
  screenLinks links_;

 private:
  struct LoadJob;
  static void loadSeriesFolders(LoadJob* job);
  void presentAfterLoad();
};
