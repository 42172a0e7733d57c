/*
 * Shows a series as a grid of image tiles on consecutive slices or parallel oblique planes. The
 * first tile answers most questions about the series, while the active tile anchors cursor and
 * plane placement. Notifications and paging buttons both end in command. Grid changes adjust the
 * tile list at once but postpone positioning through requestLayout until the next visit. Paging
 * and the cine loop share pageStart_, from which the tiles' slice indices are counted. The tile
 * list holds its own reference on its tiles, given back when a tile is dropped or the browser is
 * cleaned up or destroyed.
 */
#include "public/imageSDK/viewer/rzViewerBrowser.h"

#include <algorithm>
#include <cstdio>

#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UILocalConfig.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* browserCentre() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr int kPageShown = 9020;
constexpr int kCineState = 9071;
constexpr int kTileCineSpeedMode = 9047;
constexpr int kTileSelectionMode = 9041;
constexpr int kButtonsAbove = 10000;
constexpr int kRootAbove = 10;
constexpr int kMaxAutoTiles = 25;
// The cine limits and step count timer ticks per page, so a smaller number plays faster.
constexpr int kFastestCine = 20;
constexpr int kSlowestCine = 1500;
constexpr int kCineStep = 20;
const char* const kPagingLayout = "imgBrowser.gsb";

// The texts and button titles under the node take the current language's text of their
// name, where the language table has one.
void applyLanguageTexts(ge::Node* node) {
  for (ge::Node* child : node->getChildren()) {
    const std::string text = KyUI::UILocalConfig::getLanguageText(child->getName());
    if (auto* label = dynamic_cast<ge::ui::Text*>(child)) {
      if (!text.empty()) label->setString(text);
    } else if (auto* button = dynamic_cast<ge::ui::Button*>(child)) {
      if (!text.empty()) button->setTitleText(text);
    } else {
      applyLanguageTexts(child);
    }
  }
}

}  // namespace

// Moves the plane along its own normal, the matrix's third axis, and leaves its orientation alone.
// The normal is normalised first, so distance keeps its unit: normal (0, 0, 2) with distance 5
// moves z by 5. A negative distance moves backwards.
ge::Mat4 rzViewerBrowser::shiftedPlane(const ge::Mat4& plane, float distance) {
  ge::Mat4 out = plane;
  const ge::Vec3 n = ge::Vec3(plane.m[8], plane.m[9], plane.m[10]).getNormalized() * distance;
  out.m[12] += n.x;
  out.m[13] += n.y;
  out.m[14] += n.z;
  return out;
}

rzViewerBrowser* rzViewerBrowser::create() {
  auto* browser = new rzViewerBrowser();
  if (!browser->init()) {
    delete browser;
    return nullptr;
  }
  browser->autorelease();
  return browser;
}

// After cleanup the tile list is empty, so the tiles are not released twice.
rzViewerBrowser::~rzViewerBrowser() {
  browserCentre()->removeObserver(this);
  for (rzViewerImage* tile : tiles_) tile->release();
}

bool rzViewerBrowser::init() {
  if (!ge::Node::init()) return false;
  relayoutPending_ = false;
  firstEntry_ = true;
  pageStart_ = 0;
  cineRunning_ = false;
  cineCounter_ = 0;
  cineInterval_ = 60;
  setAnchorPoint(ge::Vec2(0.0f, 0.0f));
  owner_ = nullptr;
  // The first tile exists from the start; setGrid relies on it as the model from which further
  // tiles are copied.
  activeTile_ = addTile();
  if (!activeTile_) return false;
  rows_ = columns_ = 1;
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  // Registered last, so an init that fails earlier leaves no observer behind. The ids share one
  // callback, which forwards them to command.
  for (int id : {9094, 9089, 9090, 9091, 9093, 9085, 9086, 9087, 9088, 9083, 9082, 9028,
                 9035, 9032, 9033, 9034, 9042, 9044, 9043, 9012, 9013, 9014, 9010, 9134,
                 9022, 9111, 9037, 9053, 9054, 9055, 9056, 9057, 9058, 9059, 9046, 9029,
                 9001, 9002, 9023, 9024, 9025, 9026, 9008, 9006, 9142, 9131})
    browserCentre()->addObserver(this, this, callback, id, nullptr);
  return true;
}

// Creates a tile, attaches it as a child and appends it to tiles_. The extra retain is the list's
// own reference, matched by a release in setGrid, cleanup or the destructor.
rzViewerImage* rzViewerBrowser::addTile() {
  rzViewerImage* tile = rzViewerImage::create();
  if (!tile) return nullptr;
  addChild(tile);
  tile->setNotificationKey(notificationKey_, notificationKeyObject_);
  tile->setGroupNode(this);
  tile->retain();
  tiles_.push_back(tile);
  return tile;
}

void rzViewerBrowser::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  command(id, data, sender);
}

void rzViewerBrowser::onEnter() {
  ge::Node::onEnter();
  // The node can enter a scene repeatedly; the flag keeps a second set of paging buttons from
  // being loaded.
  if (!firstEntry_) return;
  firstEntry_ = false;
  if (KyUI::isMobileDevice()) loadPagingButtons();
}

void rzViewerBrowser::loadPagingButtons() {
  // The program's layouts are stored under their encoded names.
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(kPagingLayout, false, true);
  if (!root) return;
  root->setName("root");
  root->setContentSize(getContentSize());
  ge::ui::Helper::doLayout(root);
  applyLanguageTexts(root);
  addChild(root, kRootAbove);
  root_ = root;
  for (const char* name : {"btnNext", "btnPrior"}) {
    auto* button = dynamic_cast<ge::ui::Widget*>(root->getDescendantByName(name));
    if (!button) continue;
    if (auto* b = dynamic_cast<ge::ui::Button*>(button)) b->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onPagingButton(sender); });
    button->setLocalZOrder(kButtonsAbove);
  }
  // Covers data that arrived before the buttons were loaded; setImageData covers data that arrives
  // afterwards.
  rzImageData* data = getImageData();
  if (data && data->getSliceCount() == 1) hidePagingButtons();
}

// Turns a click into the command number that a paging notification would carry, so both take the
// same path.
void rzViewerBrowser::onPagingButton(ge::Ref* sender) {
  auto* widget = dynamic_cast<ge::Node*>(sender);
  if (!widget) return;
  if (widget->getName() == "btnNext") command(9001, nullptr, this);
  else if (widget->getName() == "btnPrior") command(9002, nullptr, this);
}

void rzViewerBrowser::hidePagingButtons() {
  if (!root_) return;
  for (const char* name : {"btnNext", "btnPrior"})
    if (ge::Node* button = root_->getDescendantByName(name)) button->setVisible(false);
}

void rzViewerBrowser::cleanup() {
  ge::Node::cleanup();
  browserCentre()->removeObserver(this);
  std::vector<rzViewerImage*> tiles;
  // Swapping empties the member before any tile is released, so code running during a release sees
  // no stale tiles and the destructor finds nothing left.
  tiles.swap(tiles_);
  activeTile_ = nullptr;
  for (rzViewerImage* tile : tiles) tile->release();
}

void rzViewerBrowser::setNotificationKey(int key, ge::Ref* object) {
  // The stored key matters beyond the present tiles, because addTile gives it to those created
  // later.
  KyUI::KyNotificationKey::setNotificationKey(key, object);
  for (rzViewerImage* tile : tiles_) tile->setNotificationKey(key, object);
}

// ---- Viewer interface -----------------------------------------------------------------

void rzViewerBrowser::setViewKind(int kind) {
  if (kind == viewKind_) return;
  for (rzViewerImage* tile : tiles_) tile->setViewKind(kind);
  viewKind_ = kind;
}

void rzViewerBrowser::setImageData(rzImageData* data) {
  for (rzViewerImage* tile : tiles_) tile->setImageData(data);
  if (data && data->getSliceCount() == 1) hidePagingButtons();
}

rzImageData* rzViewerBrowser::getImageData() const {
  return tiles_.empty() ? nullptr : tiles_.front()->getImageData();
}

void rzViewerBrowser::setFusionData(rzImageData* data) {
  for (rzViewerImage* tile : tiles_) tile->setFusionData(data);
}

rzImageData* rzViewerBrowser::getFusionData() const {
  // The qualified call selects rzRenderWindow's version and bypasses any override in the tile's
  // class.
  return tiles_.empty() ? nullptr : tiles_.front()->rzRenderWindow::getFusionData();
}

// ---- Layout ---------------------------------------------------------------------------

void rzViewerBrowser::layoutTiles() {
  const float W = getContentSize().width, H = getContentSize().height;
  // A browser without an area yet leaves its tiles where they are.
  if (static_cast<int>(W) <= 0 || static_cast<int>(H) <= 0) return;
  const int r = rows_, c = columns_;
  // One unit is left between neighbours. A width of 302 with 3 columns gives (302 - 2) / 3 = 100,
  // placing the tiles at 0, 101 and 202.
  const float w = c > 1 ? (W - (c - 1)) / c : W;
  const float h = r > 1 ? (H - (r - 1)) / r : H;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const int col = static_cast<int>(i) % c, row = static_cast<int>(i) / c;
    rzViewerImage* tile = tiles_[i];
    tile->setAnchorPoint(ge::Vec2(0.0f, 0.0f));
    // The last column and the bottom row are pinned to the edges, so rounding leaves no sliver
    // there. y grows upwards, hence row 0 gets the largest y: with 2 rows and height 201, row 0
    // sits at 101 and row 1 at 0.
    const float x = col == c - 1 ? W - w : col * (w + 1.0f);
    const float y = row == r - 1 ? 0.0f : (r - row - 1) * (h + 1.0f);
    tile->setPosition(ge::Vec2(x, y));
    tile->setContentSize(ge::Size(w, h));
    tile->layoutOverlay();
    tile->refresh();
  }
  if (activeTile_) activeTile_->setCrossLinesVisible(false);
}

// Hides the node and marks the layout as due. Several requests before the next visit result in a
// single layout pass.
void rzViewerBrowser::requestLayout() {
  relayoutPending_ = true;
  ge::Node::setVisible(false);
  if (root_) {
    root_->setContentSize(getContentSize());
    ge::ui::Helper::doLayout(root_);
  }
}

void rzViewerBrowser::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                            uint32_t flags) {
  // This frame lays the tiles out and draws nothing; drawing resumes with the next visit. The node
  // must be made visible again here because requestLayout hid it.
  if (relayoutPending_) {
    ge::Node::setVisible(true);
    layoutTiles();
    relayoutPending_ = false;
    return;
  }
  ge::Node::visit(renderer, parentTransform, flags);
}

void rzViewerBrowser::setGrid(int rows, int columns) {
  if (rows == rows_ && columns == columns_) return;
  if (activeTile_) activeTile_->setCrossLinesVisible(false);
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  const size_t n = static_cast<size_t>(rows_) * columns_;
  // Tiles are dropped from the end, so the first one survives, n being at least 1. The active
  // pointer is cleared before the release that could leave it dangling.
  while (tiles_.size() > n) {
    rzViewerImage* tile = tiles_.back();
    tiles_.pop_back();
    if (tile == activeTile_) activeTile_ = nullptr;
    tile->removeFromParentAndCleanup(true);
    tile->release();
  }
  // If the active tile was dropped, the last remaining one takes over.
  if (!activeTile_ && !tiles_.empty()) activeTile_ = tiles_.back();
  if (tiles_.size() < n && !tiles_.empty()) {
    // This points at the tile itself, not into the vector, so it stays valid when tiles_
    // reallocates while growing.
    rzViewerImage* first = tiles_.front();
    float width = 0.0f, centre = 0.0f;
    first->getWindowLevel(&width, &centre);
    unsigned char clut[768];
    first->getClutColors(clut);
    const bool oblique = first->getViewKind() == kViewOblique;
    ge::Mat4 plane;
    float spacing = 0.0f;
    if (oblique) first->getObliquePlane(&plane, &spacing);
    const int firstIndex = first->getSliceIndex();
    while (tiles_.size() < n) {
      // Read before addTile, which lengthens the list. It is the new tile's position: growing from
      // 1 to 4 tiles with the first on slice 10 puts the new ones on 11, 12 and 13.
      const int i = static_cast<int>(tiles_.size());
      rzViewerImage* tile = addTile();
      if (!tile) break;
      tile->setImageData(first->getImageData());
      tile->setFusionData(first->rzRenderWindow::getFusionData());
      tile->setViewKind(first->getViewKind());
      tile->setWindowLevel(width, centre);
      tile->setClutColors(clut);
      // Oblique views have no slice number to count up, so the first tile's plane is shifted by i
      // spacings instead.
      if (oblique) tile->setObliquePlane(shiftedPlane(plane, i * spacing), spacing);
      else tile->setSliceIndex(firstIndex + i, false);
    }
  }
  requestLayout();
}

void rzViewerBrowser::autoGrid() {
  if (tiles_.empty()) return;
  ge::Size tile;
  if (!tiles_.front()->getDisplaySize(&tile) || tile.width <= 0.0f || tile.height <= 0.0f) return;
  const float W = getContentSize().width, H = getContentSize().height;
  // The added 0.2 accepts a column that fits to at least 80 percent. Width 1000 with tiles of 350
  // gives 3.06, so 3 columns; tiles of 360 give 2.98, so 2.
  const int columns = std::max(1, static_cast<int>(W / tile.width + 0.2f));
  const int rows = std::max(1, static_cast<int>(H / tile.height + 0.2f));
  int c = columns, r = rows;
  float factor = 1.0f;
  // Scales the original counts, so truncation does not build up from pass to pass. 8 columns by 6
  // rows become 7 by 5, still 35 tiles, then 6 by 4, which ends the loop at 24.
  while (r * c > kMaxAutoTiles) {
    factor *= 0.9f;
    c = static_cast<int>(columns * factor);
    r = static_cast<int>(rows * factor);
  }
  // A single row or column truncates to 0 once scaled, hence the lower limit of 1.
  setGrid(std::max(r, 1), std::max(c, 1));
}

// A row count of 0 asks for the automatic grid. The grid stays as it is while any tile is
// maximised.
void rzViewerBrowser::presetGrid(int rows, int columns) {
  if (getMaximized()) {
    KyUI::showMessageBox("Go back to the normal size firstly", 2.0f);
    return;
  }
  if (rows == 0) autoGrid();
  else setGrid(rows, columns);
}

// ---- Paging ---------------------------------------------------------------------------

void rzViewerBrowser::setPageStart(int index) {
  pageStart_ = index;
  for (size_t i = 0; i < tiles_.size(); ++i)
    tiles_[i]->setSliceIndex(index + static_cast<int>(i), false);
}

void rzViewerBrowser::applyPage() {
  setPageStart(pageStart_);
  // Without an owner the page still changes, but nobody is notified.
  if (owner_) browserCentre()->postNotification(this, kPageShown, nullptr, owner_, true);
}

void rzViewerBrowser::centrePage() {
  const int s = getSliceCount(), t = static_cast<int>(tiles_.size());
  // 100 slices on 4 tiles start at (100 - 4) / 2 = 48. A series of at most two pages starts at
  // slice 0, as does an empty tile list, whose slice count is -1.
  pageStart_ = s > 2 * t ? static_cast<int>((s - t) * 0.5) : 0;
  for (int i = 0; i < t; ++i) tiles_[i]->setSliceIndex(pageStart_ + i, true);
}

void rzViewerBrowser::resetPaging() {
  pageStart_ = activeTile_ ? activeTile_->getSliceIndex() : 0;
  if (cineRunning_) stopCine();
}

// Returns -1 for a null or unknown tile, which callers take as having no active tile to place
// around.
int rzViewerBrowser::tilePosition(const rzViewerImage* tile) const {
  const auto it = std::find(tiles_.begin(), tiles_.end(), tile);
  return it == tiles_.end() ? -1 : static_cast<int>(it - tiles_.begin());
}

void rzViewerBrowser::placeAroundPoint(const ge::Vec3& point, const ge::Vec3& step) {
  const int a = tilePosition(activeTile_);
  if (a < 0) return;
  // Steps back from the active tile so that it lands on the point itself. As third tile (a = 2),
  // with z = 30 and a step of 5, the start is 20 and the tiles get 20, 25 and 30.
  const ge::Vec3 start = point - step * static_cast<float>(a);
  for (size_t i = 0; i < tiles_.size(); ++i)
    tiles_[i]->setCursorPoint(start + step * static_cast<float>(i));
  activeTile_->setCrossLinesVisible(true);
  // Read back from the first tile so that cine and paging continue from the slices now shown.
  pageStart_ = tiles_.front()->getSliceIndex();
}

void rzViewerBrowser::moveToPoint(const ge::Vec3& point) {
  if (tiles_.empty()) return;
  ge::Vec3 step;
  tiles_.front()->getSliceSpacing(&step);
  placeAroundPoint(point, step);
}

void rzViewerBrowser::stepOblique(const ge::Mat4& plane, float spacing) {
  const int a = tilePosition(activeTile_);
  if (a < 0) return;
  // As in placeAroundPoint, the active tile keeps the given plane and the others lie whole
  // spacings before or behind it.
  const ge::Mat4 start = shiftedPlane(plane, -a * spacing);
  for (size_t i = 0; i < tiles_.size(); ++i)
    tiles_[i]->setObliquePlane(shiftedPlane(start, static_cast<float>(i) * spacing), spacing);
}

void rzViewerBrowser::setObliquePlane(const ge::Mat4& plane) {
  // Used when there is no data or it does not form a volume. Otherwise the smallest voxel spacing
  // applies: 0.5, 0.5 and 1.25 give 0.5.
  float spacing = 0.625f;
  rzImageData* data = getImageData();
  if (data && data->formsVolume()) {
    float s[3];
    data->getSpacing(s);
    spacing = std::min({s[0], s[1], s[2]});
  }
  stepOblique(plane, spacing);
}

// ---- Cine loop ------------------------------------------------------------------------

std::string rzViewerBrowser::cineKey() const {
  char key[32];
  // The object's id keeps the timer names of several browsers apart. startCine and stopCine must
  // build the same key, or the timer would not be found again.
  std::snprintf(key, sizeof key, "browser:%i", static_cast<int>(getObjectID()));
  return key;
}

void rzViewerBrowser::toggleCine() {
  if (cineRunning_) {
    stopCine();
  } else {
    rzImageData* data = getImageData();
    // Leaves before the notification, since nothing changed. Stopping has no such condition.
    if (!data || data->getSliceCount() <= 1) return;
    startCine();
  }
  browserCentre()->postIntNotification(this, kCineState, cineRunning_ ? 1 : 0, owner_, true);
}

void rzViewerBrowser::startCine() {
  cineRunning_ = true;
  // Playback begins at the page on screen, whatever pageStart_ held before.
  pageStart_ = tiles_.empty() ? 0 : tiles_.front()->getSliceIndex();
  cineCounter_ = 0;
  schedule([this](float dt) { cineTick(dt); }, 0.005f, ge::kRepeatForever, 0.1f, cineKey());
  if (KyUI::isMobileDevice()) KyUI::showMessageBox("Touch the screen to change the movie speed", 2.0f);
  allTiles(kTileCineSpeedMode, nullptr);
}

void rzViewerBrowser::stopCine() {
  cineRunning_ = false;
  unschedule(cineKey());
  allTiles(kTileSelectionMode, nullptr);
}

void rzViewerBrowser::cineTick(float) {
  if (!cineRunning_) return;
  // The counter test stops the very first tick from turning a page, as 0 divides evenly by any
  // interval. With an interval of 60, pages turn at counts 60, 120 and so on. The modulo needs a
  // non-zero interval, which changeCineSpeed keeps at 20 or more.
  if (getImageData() && getSliceCount() > 1 && cineCounter_ != 0 &&
      cineCounter_ % cineInterval_ == 0) {
    // Advances by one slice, not a full page: four tiles on 10 to 13 move to 11 to 14. Past the
    // last slice it wraps to 0.
    ++pageStart_;
    if (pageStart_ >= getSliceCount()) pageStart_ = 0;
    applyPage();
  }
  ++cineCounter_;
}

void rzViewerBrowser::changeCineSpeed(bool faster) {
  // Limits are checked before stepping, so the interval stays within 20 and 1500: 45 goes to 25
  // and then 20, and 1490 goes to 1500.
  if (faster) cineInterval_ = cineInterval_ < 2 * kFastestCine ? kFastestCine : cineInterval_ - kCineStep;
  else cineInterval_ = cineInterval_ > kSlowestCine - kCineStep ? kSlowestCine : cineInterval_ + kCineStep;
  // Restarting the count gives the current page one full new interval.
  cineCounter_ = 0;
}

// ---- Queries and tile-wide operations -------------------------------------------------

void rzViewerBrowser::getWindowLevel(float* width, float* centre) const {
  // Without tiles the outputs are left untouched, so callers should initialise them.
  if (!tiles_.empty()) tiles_.front()->getWindowLevel(width, centre);
}

void rzViewerBrowser::setWindowLevel(float width, float centre) {
  for (rzViewerImage* tile : tiles_) tile->setWindowLevel(width, centre);
}

std::string rzViewerBrowser::getSeriesText() const {
  if (activeTile_) return activeTile_->getSeriesText();
  return tiles_.empty() ? std::string() : tiles_.front()->getSeriesText();
}

bool rzViewerBrowser::getActiveTileRect(ge::Rect* rect) const {
  if (!activeTile_) return false;
  // The sum is the tile's lower left corner in the parent's coordinates, because browser and tiles
  // both use anchor (0, 0).
  const ge::Vec2 origin = getPosition() + activeTile_->getPosition();
  *rect = ge::Rect(origin.x, origin.y, activeTile_->getContentSize().width,
                   activeTile_->getContentSize().height);
  return true;
}

int rzViewerBrowser::getCurrentSliceIndex() const {
  return tiles_.empty() ? 0 : tiles_.front()->getSliceIndex();
}

int rzViewerBrowser::getSliceCount() const {
  // -1 marks a browser without tiles; the paging and cine checks treat it as too few slices.
  return tiles_.empty() ? -1 : tiles_.front()->getSliceCount();
}

bool rzViewerBrowser::canStepForward() const {
  // Judged by the first tile, so stepping remains possible while later tiles are already past the
  // end.
  return !tiles_.empty() && tiles_.front()->getSlicesAfter() > 0;
}

bool rzViewerBrowser::canStepBack() const {
  return !tiles_.empty() && tiles_.front()->getSlicesBefore() > 0;
}

void rzViewerBrowser::getCurrentPoint(ge::Vec3* point) const {
  if (activeTile_) activeTile_->getCursorPoint(point);
}

void rzViewerBrowser::getSliceStep(ge::Vec3* step) const {
  if (!tiles_.empty()) tiles_.front()->getSliceSpacing(step);
}

rzSlice* rzViewerBrowser::getCurrentSlice() const {
  return tiles_.empty() ? nullptr : tiles_.front()->getSliceInfo();
}

int rzViewerBrowser::getInteractionState() const {
  return activeTile_ && activeTile_->interactorState() ? 1 : 0;
}

int rzViewerBrowser::getMeasurementId() const {
  return activeTile_ ? activeTile_->getEditedROIId() : 0;
}

ge::Vec3 rzViewerBrowser::getCameraFocus() const {
  return tiles_.empty() ? ge::Vec3() : tiles_.front()->getCameraFocus();
}

void rzViewerBrowser::centerTilesOn(const ge::Vec3& point) {
  for (rzViewerImage* tile : tiles_) {
    // centerOn takes a pointer it may write through, so each tile gets a fresh copy of the point.
    ge::Vec3 p = point;
    tile->centerOn(&p);
  }
}

float rzViewerBrowser::getScale() const {
  return tiles_.empty() ? 0.0f : tiles_.front()->getScale();
}

void rzViewerBrowser::setScale(float scale) {
  for (rzViewerImage* tile : tiles_) tile->setScale(scale);
}

void rzViewerBrowser::getCameraFrame(ge::Vec3* position, ge::Vec3* focus, ge::Vec3* up) const {
  // The three outputs keep their values when there are no tiles.
  if (tiles_.empty()) return;
  const rzViewport view = tiles_.front()->getViewport();
  *position = view.position;
  *focus = view.focus;
  *up = view.up;
}

void rzViewerBrowser::getClut(unsigned char* rgb) const {
  if (!tiles_.empty()) tiles_.front()->getClutColors(rgb);
}

void rzViewerBrowser::setTilesFitted(bool keepReference) {
  for (rzViewerImage* tile : tiles_) tile->cameraChanged(keepReference);
}

void rzViewerBrowser::setTilesActive(bool active) {
  // Switches the cross lines of all tiles; activeTile_ itself does not change.
  for (rzViewerImage* tile : tiles_) tile->setCrossLinesVisible(active);
}

void rzViewerBrowser::clearTileOverlays() {
  for (rzViewerImage* tile : tiles_) tile->clearOverlay();
}

void rzViewerBrowser::clearTileMeasurements() {
  for (rzViewerImage* tile : tiles_) tile->clearROIs();
}

void rzViewerBrowser::setPhase(int index) {
  for (rzViewerImage* tile : tiles_) tile->setPhase(index);
}

bool rzViewerBrowser::getMaximized() const {
  // One maximised tile is enough to block presetGrid.
  return std::any_of(tiles_.begin(), tiles_.end(),
                     [](const rzViewerImage* tile) { return tile->getMaximized(); });
}

void rzViewerBrowser::addCutPlane(const ge::Vec3& point, const ge::Vec3& normal) {
  for (rzViewerImage* tile : tiles_) tile->addCutPlane(point, normal);
}

}  // namespace rzImageSDK
