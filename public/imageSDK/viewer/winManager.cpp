/*
 * Keeps a row or column of one to three windows inside a rectangle and tracks which one is
 * current. Layout changes and rectangle changes both end in layoutWindows(), which releases
 * surplus windows, creates the lacking ones and places them all. Notifications choose the current
 * window, the layout and the protocol that the current window applies. The list holds one
 * reference to each window, and the observers registered in init() capture the manager, so clear()
 * must both release the windows and remove the observers.
 */
#include "public/imageSDK/viewer/winManager.h"

#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr int kMsgStopAnimation = 9068;
constexpr int kMsgWindowCurrent = 9135;
constexpr int kMsgReportVolume = 9159;
constexpr int kMsgProtocol = 9162;
constexpr int kMsgLayout = 9163;

// Names read rows x columns, so "1x2" is two windows side by side. "1x1" and any name not listed,
// such as "2x2", give a single cell.
void gridOf(const std::string& layout, int* rows, int* columns) {
  *rows = *columns = 1;
  if (layout == "1x2") *columns = 2;
  if (layout == "2x1") *rows = 2;
  if (layout == "1x3") *columns = 3;
  if (layout == "3x1") *rows = 3;
}

}  // namespace

winManager* winManager::create() {
  auto* manager = new winManager();
  if (!manager->init()) {
    manager->release();
    return nullptr;
  }
  manager->autorelease();
  return manager;
}

winManager::~winManager() { clear(); }

bool winManager::init() {
  rect_ = ge::Rect();
  scope_ = nullptr;
  appManager* window = newWindow();
  if (!window) return false;
  windows_.push_back(window);
  current_ = 0;
  layout_ = "1x1";
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  centre()->addObserver(this, this, callback, kMsgProtocol, nullptr);
  centre()->addObserver(this, this, callback, kMsgLayout, nullptr);
  // Registered without a scope because viewers post 9135 without one; the handler finds out
  // whether the window is its own.
  centre()->addObserver(this, nullptr, callback, kMsgWindowCurrent, nullptr);
  return true;
}

// The caller receives a retained window and owes one release, which the list pays when it drops
// the window.
appManager* winManager::newWindow() {
  appManager* window = appManager::create();
  if (!window) return nullptr;
  window->retain();
  window->setNotificationKey(getNotificationKey(), nullptr);
  return window;
}

void winManager::clearWindows() {
  std::vector<appManager*> old;
  // The list is emptied before the releases, so code that runs while a window is destroyed cannot
  // find it here.
  old.swap(windows_);
  current_ = -1;
  for (appManager* window : old) window->release();
}

void winManager::clear() {
  clearWindows();
  centre()->removeObserver(this);
}

void winManager::setNotificationKey(int key, ge::Ref* object) {
  KyUI::KyNotificationKey::setNotificationKey(key, object);
  for (appManager* window : windows_) window->setNotificationKey(key, nullptr);
}

void winManager::setRect(const ge::Rect& rect) {
  rect_ = rect;
  layoutWindows();
}

void winManager::setLayout(const std::string& layout) {
  layout_ = layout;
  layoutWindows();
}

// Also repairs current_: with one window left, an index of 2 becomes 0, and a negative index
// becomes 0.
appManager* winManager::getCurrentWindow() {
  if (windows_.empty()) return nullptr;
  const int count = static_cast<int>(windows_.size());
  if (current_ < 0) current_ = 0;
  if (current_ >= count) current_ = count - 1;
  return windows_[current_];
}

void winManager::layoutWindows() {
  // Too small to divide. The layout name is already stored, so it takes effect with the next
  // usable rectangle.
  if (rect_.size.width < 10 || rect_.size.height < 10) return;
  appManager* current = getCurrentWindow();
  if (!current) return;
  // Read before windows are removed; new viewers join the same parent as the current one.
  ge::Node* parent = current->getViewer()->getParent();
  int rows, columns;
  gridOf(layout_, &rows, &columns);
  const size_t wanted = static_cast<size_t>(rows * columns);
  // Going from three windows to one with the middle one current: the last is dropped, then the
  // first, and the middle one remains at index 0. A layout has at least one cell, so two windows
  // exist whenever this loop runs.
  while (windows_.size() > wanted) {
    if (windows_.back() == current) {
      // The current window survives: the one before it goes, and it stays last.
      windows_[windows_.size() - 2]->release();
      windows_.erase(windows_.end() - 2);
      current_ = static_cast<int>(windows_.size()) - 1;
    } else {
      windows_.back()->release();
      windows_.pop_back();
    }
  }
  getCurrentWindow();
  while (windows_.size() < wanted) {
    appManager* window = newWindow();
    // If no window can be made, the existing ones are still placed and the remaining cells stay
    // empty.
    if (!window) break;
    windows_.push_back(window);
    window->getViewer()->createAddButton();
    if (parent) parent->addChild(window->getViewer());
  }
  // Cells are 2 apart and cut to whole units: a width of 1001 in three columns gives (1001 - 4) /
  // 3 = 332.
  const float w = static_cast<float>(static_cast<int>((rect_.size.width - (2.0f * columns - 2.0f)) / columns));
  const float h = static_cast<float>(static_cast<int>((rect_.size.height - (2.0f * rows - 2.0f)) / rows));
  for (size_t i = 0; i < windows_.size(); ++i) {
    const int column = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
    float x = rect_.origin.x + column * (w + 2.0f);
    // The y axis points up, so row 0 is the top one: height 600 in two rows gives cells of 299,
    // with row 0 at 301 and row 1 at 0.
    float y = rect_.origin.y + rect_.size.height - row * (h + 2.0f) - h;
    // The last column is set against the right edge to absorb the rounding: at width 1001 it
    // starts at 669 instead of 668.
    if (column == columns - 1) x = rect_.origin.x + rect_.size.width - w;
    if (row == rows - 1) y = rect_.origin.y;
    windows_[i]->setRect(ge::Rect(x, y, w, h));
  }
}

void winManager::onNotification(ge::Ref*, int id, KyUI::KyNotificationData* data) {
  switch (id) {
    case kMsgWindowCurrent: {
      if (!data) return;
      for (size_t i = 0; i < windows_.size(); ++i) {
        // A window of another manager matches nothing here, and the current window stays.
        if (windows_[i] != data->getObject()) continue;
        const int previous = current_;
        current_ = static_cast<int>(i);
        if (previous != current_ && previous >= 0 &&
            previous < static_cast<int>(windows_.size())) {
          rzViewerMulti* viewer = windows_[previous]->getViewer();
          // The flag is tested first because rzViewerVR treats 9068 as a toggle, and sending it to
          // a still viewer of that kind would start it.
          if (viewer->getAnimationFlag()) viewer->command(kMsgStopAnimation, nullptr);
        }
        return;
      }
      return;
    }
    case kMsgLayout:
      if (data) setLayout(data->getString());
      return;
    case kMsgProtocol: {
      appManager* window = getCurrentWindow();
      if (!window || !data) return;
      if (scope_) centre()->postNotification(this, kMsgProtocol, data, scope_, false);
      window->applyProtocol(appManager::protocolFromName(data->getString()));
      // Read after the protocol is applied, so the report describes the new view: 1 for the volume
      // kinds 5 and 6, else 0.
      const int kind = window->getViewer()->getActiveViewKind();
      centre()->postIntNotification(this, kMsgReportVolume, kind == 5 || kind == 6 ? 1 : 0,
                                    scope_, true);
      return;
    }
    default:
      return;
  }
}

}  // namespace rzImageSDK
