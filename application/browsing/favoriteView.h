#pragma once
#include <string>
#include <vector>

#include "application/shell/screenLinks.h"
#include "public/kyui/KyLayout.h"

namespace KyUI {
class KyNotificationData;
}
namespace rzImageSDK {
class appManager;
class rzImageData;
class rzViewerMulti;
}  // namespace rzImageSDK

/// Message ids of the favourite view, its menus and its viewer.
namespace favoriteViewMessage {
constexpr int kWindowDefault = 9028;   // the file's own window
constexpr int kWindowInput = 9029;     // open the window/level editor
constexpr int kWindowEdited = 9030;    // the editor's values: "ww", "wl"; object id = key
constexpr int kOpacityLinear = 9032;   // ramps: linear, log10, inverse log10
constexpr int kOpacityLog = 9033;
constexpr int kOpacityLogInverse = 9034;
constexpr int kWindowPreset = 9035;    // value: {"ww": ..., "wl": ...}
constexpr int kWindowApply = 9036;
constexpr int kClut = 9037;            // value: the colour-table file
constexpr int kSelection = 9041;
constexpr int kWindowByMouse = 9042;
constexpr int kZoom = 9043;
constexpr int kMove = 9044;
constexpr int kFlipX = 9048;
constexpr int kFlipY = 9049;
constexpr int kRoiLength = 9053;
constexpr int kRoiPoint = 9054;
constexpr int kRoiAngle = 9055;
constexpr int kRoiCircle = 9056;
constexpr int kRoiPolygon = 9057;
constexpr int kRoiLabel = 9058;
constexpr int kRoiSelect = 9059;
constexpr int kRoiRemove = 9060;
constexpr int kHidePaging = 9146;      // the active view's paging buttons hidden
constexpr int kRoiSelected = 9130;
}  // namespace favoriteViewMessage

/// The viewer of one DICOM favourite beside the favourites list: the file's first slice in
/// a two-dimensional view under a tool bar ("2DFavoriteToolPC.gsb") with measurement,
/// window/level, colour-table and opacity menus, flips, pan and zoom, a screen capture that
/// becomes a new favourite, and sending the file to a DICOM node.
///
/// The view is the multi-viewer of its appManager (one slice view, type 6): the tool bar
/// and the menus address it as the main viewer's do, and it draws the measurements. The
/// window/level editor opens on the running scene; the send window comes from the DICOM
/// node directory of the links.
///
/// Its notification key is its own object id. Main thread only.
class favoriteView : public KyUI::KyLayout {
 public:
  struct windowLevelPreset {
    std::string name;
    float width = 0;
    float level = 0;
  };

  /// The links reach the DICOM send window.
  static favoriteView* create(const screenLinks& links);
  ~favoriteView() override;
  bool init() override;
  void cleanup() override;

  /// Registers the observers and builds the tool bar; once, after the panel has its size.
  virtual void buildLayout();
  /// Shows the first slice of the DICOM file, or why it cannot (" Select a file from the
  /// list." for an empty path, "Not Valid File" when the file gives no slice).
  virtual void showFile(const std::string& path);
  /// The text in the centred message panel, the viewer hidden; "" hides the panel.
  void showMessage(const std::string& text);
  /// The presets of an image kind (the modality code of the slice); drops the
  /// window/level menu so that it is rebuilt with them.
  void resetPresets(int kind);

  virtual void onButton(ge::Ref* sender);
  virtual void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  // The tool bar's menus: an existing menu is shown or hidden; a missing one is built and
  // shown (true) or left alone (false).
  void showRoiMenu(bool show);
  void showWindowLevelMenu(bool show);
  void showClutMenu(bool show);
  void showOpacityMenu(bool show);

  /// The shown view's window, in output units (after the rescale).
  void setWindowLevel(float width, float level);
  void getWindowLevel(float* width, float* level) const;

  const std::vector<windowLevelPreset>& getPresets() const { return presets_; }
  rzImageSDK::rzViewerMulti* getSliceViewer() const { return sliceViewer_; }
  ge::Node* getToolBar() const { return toolBar_; }
  const std::string& getFilePath() const { return filePath_; }
  int getToolBarHeight() const { return toolBarHeight_; }

 protected:
  explicit favoriteView(const screenLinks& links) : links_(links) {}
  /// The file's image (retained, the caller releases it), or null when it gives no slice.
  static rzImageSDK::rzImageData* readImage(const std::string& path);
  /// Shows the image in the display at the rectangle (made on the first image).
  void presentImage(rzImageSDK::rzImageData* image, const ge::Rect& rect);
  /// The presets of the kind, in `presets_`.
  void fillPresets(int kind);
  /// showMessage with the panel's node name and local z-order.
  void showMessageAs(const std::string& text, const std::string& name, int zOrder);
  /// The viewer's command entry with the id and data; nothing before the first file.
  void viewerCommand(int messageId, KyUI::KyNotificationData* data);
  void observe(int messageId, ge::Ref* scope);
  /// The window/level editor filled from the viewer and keyed to the panel, added to the
  /// parent (null: the running scene); a scene pushed in the portrait layout. None while
  /// the panel has a child named "editWW".
  void openWindowLevelEditor(ge::Node* parent);

 private:
  void placeMenu(const std::string& name, ge::Node* button, bool pullBack);
  void capture();
  void openSendWindow();
  void showRemoveForSelection();

 protected:
  std::vector<windowLevelPreset> presets_;
  rzImageSDK::rzViewerMulti* sliceViewer_ = nullptr;  // the manager's; null until a file
  ge::Node* toolBar_ = nullptr;
  int toolBarHeight_ = 80;
  rzImageSDK::appManager* manager_ = nullptr;  // retained
  std::string filePath_;
  screenLinks links_;
};
