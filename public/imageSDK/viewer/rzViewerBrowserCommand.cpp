// The series browser's command dispatcher: what the owner hands back acts on the tiles,
// what the tiles post goes to the owner first.
#include <algorithm>
#include <string>

#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* commandHub() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr int kNextPage = 9001;
constexpr int kMoveCursorInPlane = 9112;

// The steps a payload asks for: its int value, 1 when it is 0 or missing.
int stepsOf(const KyUI::KyNotificationData* data) {
  // Only 0 is replaced: a negative count passes through unchanged.
  const int n = data ? data->getIntValue() : 0;
  return n == 0 ? 1 : n;
}

}  // namespace

// A browser without an owner takes every sender for its owner, so commands act on its tiles at
// once; relay does nothing in that case.
bool rzViewerBrowser::fromOwner(ge::Ref* sender) const {
  return !owner_ || sender == static_cast<ge::Ref*>(owner_);
}

void rzViewerBrowser::relay(int id, KyUI::KyNotificationData* data, bool immediate) {
  if (owner_) commandHub()->postNotification(this, id, data, owner_, immediate);
}

void rzViewerBrowser::allTiles(int id, KyUI::KyNotificationData* data, const ge::Ref* except) {
  // The loop runs over a copy, so a command that changes tiles_ does not invalidate it. The copy
  // holds plain pointers and takes no references of its own.
  const std::vector<rzViewerImage*> tiles = tiles_;
  for (rzViewerImage* tile : tiles)
    if (tile != except) tile->command(id, data, this);
}

void rzViewerBrowser::stepSlices(int id, KyUI::KyNotificationData* data) {
  if (tiles_.empty()) return;
  const bool forward = id == kNextPage;
  // The active tile, or the first one if none is active, decides for the whole grid whether slices
  // or oblique planes are stepped.
  rzViewerImage* lead = activeTile_ ? activeTile_ : tiles_.front();
  if (lead->getViewKind() == kViewOblique) {
    ge::Mat4 plane;
    float spacing = 0.0f;
    lead->getObliquePlane(&plane, &spacing);
    // With a spacing of 2 mm, two steps back shift the plane by 2 * 2 * -1 = -4 mm along its
    // normal.
    stepOblique(shiftedPlane(plane, stepsOf(data) * spacing * (forward ? 1.0f : -1.0f)), spacing);
    return;
  }
  // Never past either end of the series: the page moves by what is left.
  const int left = forward ? tiles_.back()->getSlicesAfter() : tiles_.front()->getSlicesBefore();
  // A payload of its own, so that the caller's step count stays as it was.
  auto* steps = new KyUI::KyNotificationData();
  // With 3 steps asked and 1 slice left every tile moves by 1. One shared count keeps the tiles on
  // consecutive slices.
  steps->setIntValue(std::min(stepsOf(data), left));
  allTiles(id, steps);
  steps->release();
  // Read back from the first tile, so the stored start matches what is shown.
  pageStart_ = tiles_.front()->getSliceIndex();
}

void rzViewerBrowser::stepPages(int pages) {
  const int count = getSliceCount();
  const int page = static_cast<int>(tiles_.size());
  // A negative count pages forward, a positive one back. With 4 tiles and 10 slices, one page
  // forward from 8 stops at 9, and two pages back from 6 go to 2 and then 0.
  for (int k = 0; k < -pages && pageStart_ < count - 1; ++k)
    pageStart_ = std::min(pageStart_ + page, count - 1);
  for (int k = 0; k < pages && pageStart_ > 0; ++k) pageStart_ = std::max(pageStart_ - page, 0);
  applyPage();
}

void rzViewerBrowser::activate(rzViewerImage* tile) {
  if (tile != activeTile_) {
    if (activeTile_) activeTile_->setCrossLinesVisible(false);
    activeTile_ = tile;
  }
  tile->setCrossLinesEnabled(1);
}

void rzViewerBrowser::command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) {
  const bool owner = fromOwner(sender);
  auto* tile = dynamic_cast<rzViewerImage*>(sender);
  // A viewer that is not in this grid must not be made active or answered as a tile.
  if (tile && tilePosition(tile) < 0) tile = nullptr;
  switch (id) {
    case 9001:
    case 9002:
      // A request from a tile goes up first; the step happens when the owner hands the same id
      // back as sender.
      if (!owner) relay(id, data, true);
      else stepSlices(id, data);
      return;
    case 9005:
      pageStart_ = data ? data->getIntValue() : 0;
      applyPage();
      return;
    case 9006: case 9008: case 9010: case 9032: case 9033: case 9034: case 9036: case 9037:
    case 9051: case 9060: case 9073: case 9074: case 9075: case 9076: case 9077: case 9093:
    case 9094: case 9147: case 9153:
      allTiles(id, data);
      return;
    case 9012: case 9013: case 9014: case 9022: case 9028: case 9035: case 9041: case 9042:
    case 9043: case 9044: case 9052: case 9053: case 9054: case 9055: case 9056: case 9057:
    case 9058: case 9059:
      if (!owner) relay(id, data, false);
      else allTiles(id, data);
      return;
    case 9023: presetGrid(1, 1); return;
    case 9024: presetGrid(1, 2); return;
    case 9025: presetGrid(2, 1); return;
    case 9026: presetGrid(2, 2); return;
    case 9027: presetGrid(0, 0); return;
    case 9029:
      relay(id, data, false);
      return;
    case 9046:
    case 9092:
      if (owner) allTiles(id, data);
      return;
    case 9048:
    case 9049:
    case 9050:
      // Native tiles are addressed singly: just the active one gets the command, and without an
      // active tile nothing happens.
      if (viewKind_ != kViewNative) allTiles(id, data);
      else if (activeTile_) activeTile_->command(id, data, this);
      return;
    case 9068:
      toggleCine();
      return;
    case 9069:
    case 9070: {
      const bool forward = id == 9070;
      // While the loop runs these two ids change its speed; otherwise they step one slice and wrap
      // round. Of 10 slices, 9 is followed by 0, and 0 is preceded by 9.
      if (cineRunning_) {
        changeCineSpeed(forward);
        return;
      }
      const int count = getSliceCount();
      pageStart_ += forward ? 1 : -1;
      // The max keeps the start at 0 for an empty series, where count - 1 would be -1.
      if (pageStart_ < 0) pageStart_ = std::max(count - 1, 0);
      else if (pageStart_ >= count) pageStart_ = 0;
      applyPage();
      return;
    }
    case 9082:
    case 9083:
    case 9085:
      if (tile) tile->command(id, data, this);
      return;
    case 9086:
      if (!cineRunning_) stepPages(data ? data->getIntValue() : 0);
      return;
    case 9087:
      relay(id, data, true);
      return;
    case 9088:
      changeCineSpeed(data && data->getIntValue() > 0);
      return;
    case 9089:
    case 9090:
    case 9091:
      if (owner) {
        allTiles(id, data);
        return;
      }
      // The sender has already acted, so it is left out. Native tiles take part in 9091 but not in
      // the other two.
      for (rzViewerImage* other : std::vector<rzViewerImage*>(tiles_))
        if (other != sender && (id == 9091 || other->getViewKind() != kViewNative))
          other->command(id, data, this);
      // Changed after the tiles were handed the payload, because the same object is then relayed
      // to the owner.
      if (id == 9090 && data) {
        std::string text = data->getString();
        KyUI::UIJson::setJsonInt(text, "validFocal", 0);
        data->setString(text);
      }
      relay(id, data, false);
      return;
    case 9111:
      if (!owner) {
        for (rzViewerImage* other : std::vector<rzViewerImage*>(tiles_))
          if (other != activeTile_) other->command(kMoveCursorInPlane, data, this);
        relay(id, data, true);
      } else if (data) {
        const std::string& text = data->getString();
        moveToPoint(ge::Vec3(KyUI::UIJson::getJsonFloat(text, "x", 0.0f),
                             KyUI::UIJson::getJsonFloat(text, "y", 0.0f),
                             KyUI::UIJson::getJsonFloat(text, "z", 0.0f)));
      }
      return;
    case 9131:
      if (!owner && owner_) {
        // Cancelled before the new post, so that an earlier one still waiting for the owner does
        // not arrive as well.
        commandHub()->cancelNotification(this, id, owner_);
        relay(id, data, false);
      }
      return;
    case 9134:
      // The test of owner_ matters: without an owner fromOwner is true, yet a tile must still
      // reach the branch below to become active.
      if (owner && owner_) {
        if (activeTile_) activeTile_->setCrossLinesVisible(false);
        resetPaging();
      } else if (tile) {
        activate(tile);
        relay(id, data, true);
      }
      return;
    case 9142:
      if (!data || data->getNotificationKey() != notificationKey_) return;
      linked_ = data->getIntValue() > 0;
      // A tile left without a valid slice when the link ends would show nothing, so paging starts
      // again at the first slice.
      if (!linked_ && !tiles_.empty() && !tiles_.front()->hasValidSlice()) setPageStart(0);
      return;
    default:
      return;
  }
}

}  // namespace rzImageSDK
