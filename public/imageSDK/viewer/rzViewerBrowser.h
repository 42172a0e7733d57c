#pragma once
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/math/Mat4.h"
#include "engine/math/Rect.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class rzImageData;
class rzViewerImage;
class rzViewerMulti;
struct rzSlice;

/// The 2D view of a multi-viewer slot (view kinds 0 to 4): a grid of 2D slice viewers
/// (tiles, row by row from the top left) showing consecutive slices, or consecutive
/// parallel oblique planes, of one series, one page at a time, paged by hand or by a cine
/// loop.
///
/// The tiles post their shared commands with the browser as scope; the browser relays
/// those not coming from its owner to the owner's scope, and carries out on the tiles what
/// the owner hands back (command). Posts 9020 (page shown, to the owner's scope) and 9071
/// (cine state).
///
/// Main thread only; the cine loop runs in the engine scheduler.
class rzViewerBrowser : public ge::Node, public rzViewer, public KyUI::KyNotificationKey {
 public:
  /// Autoreleased; null when init fails.
  static rzViewerBrowser* create();
  ~rzViewerBrowser() override;

  bool init() override;
  void onEnter() override;
  /// Removes the observers and lets the tiles go.
  void cleanup() override;
  /// After requestLayout: lays the tiles out and draws nothing this frame.
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform, uint32_t flags) override;
  /// The single entry of the browser's commands; `sender` is the poster or the caller.
  virtual void command(int id, KyUI::KyNotificationData* data, ge::Ref* sender);
  /// Stored and passed to every tile.
  void setNotificationKey(int key, ge::Ref* object) override;
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data);

  // Viewer interface.
  void setViewKind(int kind) override;
  void retain() override { ge::Ref::retain(); }
  void release() override { ge::Ref::release(); }
  void setImageData(rzImageData* data) override;
  rzImageData* getImageData() const override;
  void setFusionData(rzImageData* data) override;
  rzImageData* getFusionData() const override;
  void setVisible(bool visible) override { ge::Node::setVisible(visible); }

  /// The multi-viewer that owns this browser (not retained).
  void setOwner(rzViewerMulti* owner) { owner_ = owner; }
  rzViewerMulti* getOwner() const { return owner_; }
  const std::vector<rzViewerImage*>& getTiles() const { return tiles_; }
  rzViewerImage* getActiveTile() const { return activeTile_; }
  int getRows() const { return rows_; }
  int getColumns() const { return columns_; }
  int getPageStart() const { return pageStart_; }
  int getCineInterval() const { return cineInterval_; }
  bool isLayoutPending() const { return relayoutPending_; }

  // Grid and layout.
  /// Tiles in a grid of the content size, one unit apart.
  void layoutTiles();
  /// The tiles are laid out again at the next visit; the browser is hidden until then.
  void requestLayout();
  /// New tiles continue the first tile's slices (or its oblique planes).
  void setGrid(int rows, int columns);
  /// As many tiles of the first tile's display size as fit, at most 25.
  void autoGrid();

  // Paging.
  /// Tile i shows slice index + i, keeping its cursor.
  void setPageStart(int index);
  /// setPageStart with the stored start, then 9020 to the owner.
  void applyPage();
  /// The middle page of a long series, the first of a short one; the tiles refit.
  void centrePage();
  /// Page start from the active tile; the cine stops.
  void resetPaging();
  /// The active tile goes to `point`, the others step from it by `step`.
  void placeAroundPoint(const ge::Vec3& point, const ge::Vec3& step);
  void moveToPoint(const ge::Vec3& point);
  /// The active tile gets `plane`, the others parallel planes `spacing` apart.
  void stepOblique(const ge::Mat4& plane, float spacing);
  void setObliquePlane(const ge::Mat4& plane);

  // Cine loop.
  void toggleCine();
  void cineTick(float dt);
  void changeCineSpeed(bool faster);
  bool getCineRunning() const { return cineRunning_; }

  // Queries and tile-wide operations.
  void getWindowLevel(float* width, float* centre) const;
  void setWindowLevel(float width, float centre);
  std::string getSeriesText() const;
  bool getActiveTileRect(ge::Rect* rect) const;
  int getCurrentSliceIndex() const;
  int getSliceCount() const;
  bool canStepForward() const;
  bool canStepBack() const;
  void getCurrentPoint(ge::Vec3* point) const;
  void getSliceStep(ge::Vec3* step) const;
  rzSlice* getCurrentSlice() const;
  int getInteractionState() const;
  int getMeasurementId() const;
  ge::Vec3 getCameraFocus() const;
  void centerTilesOn(const ge::Vec3& point);
  float getScale() const;
  void setScale(float scale);
  void getCameraFrame(ge::Vec3* position, ge::Vec3* focus, ge::Vec3* up) const;
  /// 256 RGB triples of the first tile's colour table.
  void getClut(unsigned char* rgb) const;
  void setTilesFitted(bool keepReference);
  void setTilesActive(bool active);
  void clearTileOverlays();
  void clearTileMeasurements();
  void setPhase(int index);
  bool getMaximized() const;
  void hidePagingButtons();
  void addCutPlane(const ge::Vec3& point, const ge::Vec3& normal);
  /// The phone layout's paging buttons: "btnNext" pages on (9001), "btnPrior" back (9002).
  void onPagingButton(ge::Ref* sender);

 protected:
  rzViewerBrowser() = default;

  /// The plane moved by `distance` along its normal.
  static ge::Mat4 shiftedPlane(const ge::Mat4& plane, float distance);
  rzViewerImage* addTile();
  void loadPagingButtons();
  /// A preset grid, refused while a tile is maximised.
  void presetGrid(int rows, int columns);
  void startCine();
  void stopCine();
  int tilePosition(const rzViewerImage* tile) const;
  bool fromOwner(ge::Ref* sender) const;
  /// Posts the id with the payload to the owner's scope, the browser as sender.
  void relay(int id, KyUI::KyNotificationData* data, bool immediate);
  /// Every tile's own command, the browser as sender; `except` is skipped.
  void allTiles(int id, KyUI::KyNotificationData* data, const ge::Ref* except = nullptr);
  void stepPages(int pages);
  void stepSlices(int id, KyUI::KyNotificationData* data);
  void activate(rzViewerImage* tile);
  std::string cineKey() const;

  std::vector<rzViewerImage*> tiles_;  // one reference each
  rzViewerMulti* owner_ = nullptr;
  rzViewerImage* activeTile_ = nullptr;
  ge::Node* root_ = nullptr;  // the phone layout, a child
  int rows_ = 1;
  int columns_ = 1;
  bool firstEntry_ = true;
  int pageStart_ = 0;
  bool cineRunning_ = false;
  int cineCounter_ = 0;
  int cineInterval_ = 60;
  bool relayoutPending_ = false;
};

}  // namespace rzImageSDK
