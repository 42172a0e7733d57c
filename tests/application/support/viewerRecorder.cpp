/*
 * Collects notification posts and viewer commands into one list that can be queried afterwards.
 * Posts arrive through a tap set on the notification center, commands through an image subclass
 * that looks up the installed recorder. Both are flattened into the same event form and appended
 * under a mutex, so the list keeps the order in which they were added.
 */
#include "tests/application/support/viewerRecorder.h"

#include <algorithm>
#include <atomic>

#include "public/kyui/KyCreate.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace zxtest {

namespace {

std::atomic<viewerRecorder*> installed{nullptr};

ViewerEvent eventOf(ViewerEvent::Kind kind, int id, int targetId, const ge::Ref* sender,
                    const KyUI::KyNotificationData* data, bool immediate) {
  // Positional initialisation: the values must follow the field order of ViewerEvent. A null
  // sender is stored as id 0.
  ViewerEvent e{kind, id, targetId, sender ? sender->getObjectID() : 0, 0, 0, 0, "", false,
                false, immediate};
  if (data != nullptr) {
    e.hasData = true;
    e.key = data->getNotificationKey();
    e.objectId = data->getObjectId();
    e.intValue = data->getIntValue();
    e.text = data->getString();
    e.owned = data->getData() != nullptr;
  }
  return e;
}

}  // namespace

viewerRecorder::viewerRecorder() {
  // There is one slot for the current recorder, so a later one replaces an earlier one and
  // recorders should not overlap.
  installed = this;
  KyUI::KyNotificationCenter::getInstance()->TEST_setPostTap(
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data, int scopeId, bool immediate) {
        add(eventOf(ViewerEvent::kPost, id, scopeId, sender, data, immediate));
      });
}

viewerRecorder::~viewerRecorder() {
  // The tap's lambda holds this, so it has to be removed before the object goes away.
  KyUI::KyNotificationCenter::getInstance()->TEST_setPostTap(nullptr);
  installed = nullptr;
}

viewerRecorder* viewerRecorder::current() { return installed.load(); }

void viewerRecorder::add(ViewerEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

void viewerRecorder::recordCommand(const ge::Ref* viewer, int id,
                                   const KyUI::KyNotificationData* data) {
  // The viewer is stored as the target and the sender stays 0, so reaching() finds commands by the
  // same id as posts.
  add(eventOf(ViewerEvent::kCommand, id, viewer ? viewer->getObjectID() : 0, nullptr, data, true));
}

std::vector<ViewerEvent> viewerRecorder::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<ViewerEvent> viewerRecorder::reaching(const ge::Ref* viewer) const {
  std::vector<ViewerEvent> out;
  if (viewer == nullptr) return out;
  // A post never reaches an observer that sent it, so the viewer's own posts are left out.
  const int id = viewer->getObjectID();
  // all() returns a copy, so the lock is not held while filtering. For viewer 7, a post from 3 to
  // 7 is kept and one from 7 to 7 is dropped.
  for (const ViewerEvent& e : all())
    if (e.targetId == id && !(e.kind == ViewerEvent::kPost && e.senderId == id)) out.push_back(e);
  return out;
}

std::vector<ViewerEvent> viewerRecorder::posts(int id) const {
  std::vector<ViewerEvent> out;
  for (const ViewerEvent& e : all())
    if (e.kind == ViewerEvent::kPost && e.id == id) out.push_back(e);
  return out;
}

std::vector<int> viewerRecorder::postIdsReaching(const ge::Ref* viewer,
                                                 const std::vector<int>& only) const {
  std::vector<int> ids;
  for (const ViewerEvent& e : reaching(viewer)) {
    if (e.kind != ViewerEvent::kPost) continue;
    // An empty filter lets every id through. Order and repeats survive: posts 5, 9, 5 filtered by
    // {5} give 5, 5.
    if (only.empty() || std::find(only.begin(), only.end(), e.id) != only.end()) ids.push_back(e.id);
  }
  return ids;
}

void viewerRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

recordingViewerImage* recordingViewerImage::create() {
  return KyUI::initAutoreleased(new (std::nothrow) recordingViewerImage());
}

void recordingViewerImage::command(int id, KyUI::KyNotificationData* data, ge::Ref* origin) {
  // Recording comes before the base call, so posts made while the command is handled are listed
  // after it. Without a recorder the command still runs.
  if (viewerRecorder* recorder = viewerRecorder::current()) recorder->recordCommand(this, id, data);
  rzViewerImage::command(id, data, origin);
}

}  // namespace zxtest
