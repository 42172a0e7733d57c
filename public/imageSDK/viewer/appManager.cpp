/*
 * Arranges image series in a multi-view viewer according to numbered protocols, and lists the
 * protocols that suit a given set of series. The setters retain the new series in series_, may
 * store the window rectangle, and then call applyProtocol(), which empties the viewer and adds one
 * view per table entry or grid cell. Views are sized from rect_, so the rectangle has to be set
 * before a protocol is applied. A notification carrying a protocol name leads to the same
 * applyProtocol() call. The phase methods work only while exactly one series is held.
 */
#include "public/imageSDK/viewer/appManager.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

constexpr int kMsgApplyProtocol = 9162;

// One view of a protocol: kind, link, rectangle as fractions of the window (y from the
// bottom), which series it shows (0 the main one, 1 the second) and which it fuses (-1 none).
struct ViewSpec {
  int kind;
  bool linked;
  float x, y, w, h;
  int series;
  int fusion;
};

struct ProtocolSpec {
  int id;
  std::vector<ViewSpec> views;
  bool fusionOrder;  // main = the CT series, second = the PT series
};

// Built once, on first use. The ids must agree with the numbers protocolFromName() returns; 0 and
// 1 are absent because applyProtocol() tiles those itself.
const std::vector<ProtocolSpec>& protocols() {
  static const std::vector<ProtocolSpec> table = {
      {2, {{0, false, 0, 0, 1, 1, 0, -1}}, false},
      {3,
       {{1, true, 0, 0.5f, 0.5f, 0.5f, 0, -1},
        {2, true, 0.5f, 0.5f, 0.5f, 0.5f, 0, -1},
        {3, true, 0, 0, 0.5f, 0.5f, 0, -1},
        {5, true, 0.5f, 0, 0.5f, 0.5f, 0, -1}},
       false},
      {4,
       {{1, true, 0, 0, 0.5f, 1, 0, -1},
        {2, true, 0.5f, 0.5f, 0.5f, 0.5f, 0, -1},
        {3, true, 0.5f, 0, 0.5f, 0.5f, 0, -1}},
       false},
      {5,
       {{1, true, 0, 0, 1 / 3.0f, 1, 0, -1},
        {2, true, 1 / 3.0f, 0, 1 / 3.0f, 1, 0, -1},
        {3, true, 2 / 3.0f, 0, 1 / 3.0f, 1, 0, -1}},
       false},
      {6, {{0, false, 0, 0, 1, 1, 0, -1}}, false},
      {7, {{0, true, 0, 0, 0.5f, 1, 0, -1}, {0, true, 0.5f, 0, 0.5f, 1, 1, -1}}, false},
      {8, {{1, true, 0, 0, 0.5f, 1, 0, -1}, {1, true, 0.5f, 0, 0.5f, 1, 1, -1}}, false},
      {9, {{5, false, 0, 0, 1, 1, 0, -1}}, false},
      {10, {{1, false, 0, 0, 1, 1, 0, 1}}, true},
      {11,
       {{1, true, 0, 0.5f, 0.5f, 0.5f, 0, -1},
        {1, true, 0.5f, 0.5f, 0.5f, 0.5f, 1, -1},
        {1, true, 0, 0, 0.5f, 0.5f, 0, 1},
        {6, true, 0.5f, 0, 0.5f, 0.5f, 1, -1}},
       true},
      {12, {{1, true, 0, 0, 0.5f, 1, 0, -1}, {5, true, 0.5f, 0, 0.5f, 1, 0, -1}}, false},
      {13, {{1, true, 0, 0, 0.5f, 1, 0, -1}, {6, true, 0.5f, 0, 0.5f, 1, 0, -1}}, true},
  };
  return table;
}

// Judges a series by its first slice; -1 stands for a null series or one without slice
// information.
int modalityOf(rzImageData* data) {
  const rzSlice* s = data ? data->getSliceInfo(0) : nullptr;
  return s ? s->modality : -1;
}

bool startsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A missing or non-numeric attribute leaves v at the fallback.
int intAttribute(const tinyxml2::XMLElement* e, const char* name, int fallback) {
  int v = fallback;
  e->QueryIntAttribute(name, &v);
  return v;
}

std::string textAttribute(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

}  // namespace

// The result is autoreleased, so a caller that keeps it must retain it. A failed init() releases
// the manager at once, and the destructor therefore has to cope with a null viewer.
appManager* appManager::create() {
  appManager* manager = new appManager();
  if (!manager->init()) {
    manager->release();
    return nullptr;
  }
  manager->autorelease();
  return manager;
}

appManager::appManager() = default;

bool appManager::init() {
  viewer_ = rzViewerMulti::create();
  if (!viewer_) return false;
  // Holds the viewer until the destructor's matching release().
  viewer_->retain();
  viewer_->setLocalZOrder(-100);
  viewer_->setOwner(this);
  // The callback captures this, so the destructor must remove the observer. A name that is not
  // recognised becomes 0 and gives the tiled layout.
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, this,
      [this](ge::Ref*, int, KyUI::KyNotificationData* data) {
        if (data) applyProtocol(protocolFromName(data->getString()));
      },
      kMsgApplyProtocol, nullptr);
  return true;
}

// The observer goes first so that no message reaches a manager being torn down. The viewer drops
// its series before clearSeries() releases them, and its owner pointer is cleared because other
// holders may keep the viewer alive.
appManager::~appManager() {
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  if (viewer_) {
    viewer_->removeAllSeries();
    if (viewer_->getParent()) viewer_->removeFromParentAndCleanup(true);
    viewer_->setOwner(nullptr);
    viewer_->release();
  }
  clearSeries();
}

// Moves and resizes the viewer but leaves existing views as they are; they follow the new size at
// the next applyProtocol().
void appManager::setRect(const ge::Rect& rect) {
  rect_ = rect;
  viewer_->setContentSize(rect.size.width, rect.size.height);
  viewer_->setPosition(rect.origin.x, rect.origin.y);
}

void appManager::setNotificationKey(int key, ge::Ref* object) {
  KyUI::KyNotificationKey::setNotificationKey(key, object);
  viewer_->setNotificationKey(key, this);
}

// A name's place in the list plus one is its protocol number: "mpr" at index 3 gives 4. Reordering
// the names would break the match with the table ids.
int appManager::protocolFromName(const std::string& name) {
  static const char* const names[] = {"2dview", "browser2d",         "mpr3d",       "mpr",
                                      "mpr2",   "2dslice",           "compare2d",   "compare4d",
                                      "vr",     "petctfusionsimple", "petctfusion", "ctvr",
                                      "petmip"};
  for (int i = 0; i < 13; ++i)
    if (name == names[i]) return i + 1;
  return 0;
}

// The number is stored and the viewer emptied even when there is no series to show. A number that
// is not in the table also leaves the viewer empty.
void appManager::applyProtocol(int protocol) {
  protocol_ = protocol;
  viewer_->removeAllSeries();
  viewer_->setNotificationKey(getNotificationKey(), this);
  if (series_.empty()) return;
  const float w = rect_.size.width, h = rect_.size.height;

  if (protocol == 1 || protocol == 0) {
    // Tiled: the smallest near-square grid, rows from the top.
    const int n = static_cast<int>(series_.size());
    // Five series give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows. Since y runs from the
    // bottom, the row is flipped: index 4 is column 1, row 1, and lands at y = 0.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int rows = (n + columns - 1) / columns;
    for (int i = 0; i < n; ++i) {
      const int c = i % columns, r = i / columns;
      const ge::Rect cell(w * c / columns, h * (rows - 1 - r) / rows, w / columns, h / rows);
      viewer_->addSeries(0, n > 1, cell, series_[i], nullptr);
    }
    return;
  }
  for (const ProtocolSpec& spec : protocols()) {
    if (spec.id != protocol) continue;
    // Table layouts use at most the first two series; further ones are ignored.
    rzImageData* slots[2] = {series_[0], series_.size() > 1 ? series_[1] : nullptr};
    if (spec.fusionOrder && slots[1]) {
      // The CT series is the main one, the PT series the second, whatever their order.
      if (modalityOf(slots[0]) == kModalityPT && modalityOf(slots[1]) != kModalityPT)
        std::swap(slots[0], slots[1]);
    }
    // Runs after the swap, so for a CT and PT pair slot 1 holds PT in either order. A lone series
    // stays in slot 0 and is shown as it is.
    if (spec.id == 13 && slots[1]) slots[0] = slots[1];  // petmip shows the PT series
    for (const ViewSpec& v : spec.views) {
      rzImageData* data = slots[v.series];
      // A view whose series is missing is skipped and its area stays empty, as in the right half
      // of "compare2d" with one series. A missing fusion series is passed as null instead, and the
      // main one is still shown.
      if (!data) continue;
      rzImageData* fusion = v.fusion >= 0 ? slots[v.fusion] : nullptr;
      // Fractions scale to the window: in 800 x 600 the first "mpr3d" view sits at (0, 300), the
      // upper left, and measures 400 x 300.
      viewer_->addSeries(v.kind, v.linked, ge::Rect(v.x * w, v.y * h, v.w * w, v.h * h), data,
                         fusion);
    }
    return;
  }
}

// Retains the new series before releasing the old ones, since a series in both lists could
// otherwise be destroyed in between. Nulls are skipped, and the viewer is not refreshed here.
void appManager::setList(const std::vector<rzImageData*>& list) {
  for (rzImageData* d : list)
    if (d) d->retain();
  clearSeries();
  for (rzImageData* d : list)
    if (d) series_.push_back(d);
}

void appManager::clearSeries() {
  std::vector<rzImageData*> old;
  // Emptied before the releases, so code run by a release cannot find a dying series in series_.
  old.swap(series_);
  for (rzImageData* d : old) d->release();
}

// Keeps the current rectangle; a null image empties the viewer.
void appManager::setImageData(rzImageData* image, int viewType) {
  setList({image});
  applyProtocol(viewType);
}

void appManager::setSingleSeries(rzImageData* image, const ge::Rect& rect, int protocol) {
  setList({image});
  setRect(rect);
  applyProtocol(protocol);
}

void appManager::setTwoSeries(rzImageData* first, rzImageData* second, const ge::Rect& rect,
                              int protocol) {
  // A null first series is dropped, so the second then becomes the main one.
  setList({first, second});
  setRect(rect);
  applyProtocol(protocol);
}

void appManager::setSeriesList(const std::vector<rzImageData*>& list, const ge::Rect& rect) {
  setList(list);
  setRect(rect);
  applyProtocol(1);
}

// Recomputes info_ and returns a reference to it, which the next call overwrites. The short
// listProtocols() reads the same field, so call this after the series change and before listing.
const rzSeriesInfo& appManager::getSeriesInfo() {
  info_ = rzSeriesInfo();
  info_.seriesCount = static_cast<int>(series_.size());
  // Both flags start true and one failing series clears them; with no series they are false from
  // the start.
  info_.allVolumes = info_.all4D = !series_.empty();
  for (rzImageData* d : series_) {
    info_.sliceTotal += d->getSliceCount();
    info_.allVolumes = info_.allVolumes && d->formsVolume();
    info_.all4D = info_.all4D && d->hasPhases();
    const int m = modalityOf(d);
    info_.hasCT = info_.hasCT || m == kModalityCT;
    info_.hasMR = info_.hasMR || m == kModalityMR;
    info_.hasPT = info_.hasPT || m == kModalityPT;
  }
  return info_;
}

std::string appManager::protocolFile() {
  // The user's language as the environment gives it (LC_ALL, LC_MESSAGES, LANG).
  const char* language = nullptr;
  // The first variable that is set and not empty decides: LC_ALL "en_US" hides a LANG of "zh_CN".
  // With none set, the English file is used.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      language = v;
      break;
    }
  }
  return startsWith(language, "zh") ? "app/protocal/protocal.xml" : "app/protocal/protocal.en.xml";
}

// `out` is cleared first, so it is empty after a failure to read or parse the file. True means the
// file was read, even if no entry matched.
bool appManager::listProtocols(std::vector<rzProtocolEntry>* out, int seriesCount, int sliceTotal,
                               bool volume, bool hasCT, bool hasMR, bool hasPT) {
  if (!out) return false;
  out->clear();
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return false;
  const std::string text = files->getStringFromFile(protocolFile());
  if (text.empty()) return false;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("protocals");
  if (!root) return false;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("protocal"); e;
       e = e->NextSiblingElement("protocal")) {
    // Absent attributes make no demand beyond at least one series and one image; minSeries="2"
    // hides an entry from a single series.
    if (seriesCount < intAttribute(e, "minSeries", 1) ||
        seriesCount > intAttribute(e, "maxSeries", 1 << 30))
      continue;
    if (sliceTotal < intAttribute(e, "minImages", 1)) continue;
    if (intAttribute(e, "volume", 0) && !volume) continue;
    if (intAttribute(e, "ct", 0) && !hasCT) continue;
    if (intAttribute(e, "mr", 0) && !hasMR) continue;
    if (intAttribute(e, "pt", 0) && !hasPT) continue;
    rzProtocolEntry entry;
    entry.file = textAttribute(e, "file");
    entry.title = textAttribute(e, "title");
    entry.type = textAttribute(e, "type");
    entry.complex = intAttribute(e, "complex", 0) != 0;
    // An entry without a type is dropped; a missing file or title is kept as an empty string.
    if (!entry.type.empty()) out->push_back(entry);
  }
  return true;
}

bool appManager::listProtocols(std::vector<rzProtocolEntry>* out, int seriesCount, int sliceTotal) {
  return listProtocols(out, seriesCount, sliceTotal, info_.allVolumes, info_.hasCT, info_.hasMR,
                       info_.hasPT);
}

int appManager::getCurrentPhase() const {
  return series_.size() == 1 ? series_[0]->getCurrentPhase() : -1;
}

int appManager::getPhaseCount() const {
  return series_.size() == 1 ? series_[0]->getPhaseCount() : -1;
}

bool appManager::hasNextPhase() const {
  // With 10 phases, index 8 has a next one and index 9 does not.
  return series_.size() == 1 && series_[0]->getCurrentPhase() + 1 < series_[0]->getPhaseCount();
}

void appManager::setPhase(int index) {
  // An index out of range is ignored, not clamped, and neither the series nor the viewer changes.
  if (series_.size() != 1 || index < 0 || index >= series_[0]->getPhaseCount()) return;
  series_[0]->setCurrentPhase(index);
  viewer_->setPhase(index);
}

}  // namespace rzImageSDK
