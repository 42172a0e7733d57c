/*
 * Lists the tags of one DICOM file in a table, in a window or in a scene of its own. When the
 * panel has finished entering, a worker reads the file into a shared Job, and the completion on
 * the main thread passes its rows to fillList, from whose items the table builds its cells. The
 * file must be set before that moment, as loading is tried only once. The Job can outlive the
 * panel, so cleanup and the destructor clear its pointer back.
 */
#include "application/viewtools/dcmInfoList.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyTableViewCell.h"
#include "application/viewtools/viewToolShared.h"

namespace {

using viewtools::removeLater;

constexpr int kRowTag = 100;
constexpr size_t kAttributeLength = 20;

// Listings started whose completion has not run yet. A cancelled one counts until its completion
// too.
std::atomic<int> pending{0};

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
// To be read or changed only under hookMutex, since workers copy it while another thread may set
// it.
std::function<void()>& workerHook() {
  static std::function<void()> hook;
  return hook;
}


}  // namespace

// What the worker and the panel share. The worker writes the rows and reads the flag; the
// panel (main thread) sets the flag and forgets the job when it goes; the completion (main
// thread) reads both.
struct dcmInfoList::Job {
  std::string path;
  int convertNames = 0;  // the interface language's number: 1 (Chinese) converts
  // Atomic because the main thread sets it while the worker may be reading it.
  std::atomic<bool> cancelled{false};
  // The job owns these rows, so they are freed with its last holder even when no panel took them.
  std::vector<dcmFileInfo::Row*> rows;
  dcmInfoList* panel = nullptr;  // main thread only; null once the panel has gone
  ~Job() {
    for (dcmFileInfo::Row* row : rows) delete row;
  }
};

int dcmInfoList::pendingListings() { return pending.load(); }

void dcmInfoList::TEST_setWorkerHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex());
  workerHook() = std::move(hook);
}

dcmInfoList* dcmInfoList::create() { return KyUI::initAutoreleased(new (std::nothrow) dcmInfoList()); }

// Covers a panel that goes without cleanup; after cleanup job_ is already empty.
dcmInfoList::~dcmInfoList() {
  if (job_) job_->panel = nullptr;
}

bool dcmInfoList::init() {
  if (!ge::Node::init()) return false;
  path_.clear();
  needsLoading_ = true;
  setName("dcmInfo");
  ge::Node* frame = ge::LayoutLoader::getInstance()->createNode(
      "dcmInfo.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  // A missing layout still gives a valid but empty panel; buildTable then finds no frame and makes
  // no list.
  if (frame == nullptr) return true;
  frame->setName("dcmInfo.gsb");
  setContentSize(frame->getContentSize());
  addChild(frame);
  return true;
}

// Needs the panel's final content size, because the list takes its size from it once. A second
// call does nothing.
void dcmInfoList::buildTable() {
  ge::Node* frame = getDescendantByName("dcmInfo.gsb");
  if (frame == nullptr || list_ != nullptr) return;
  list_ = KyUI::KyListView::create();
  if (list_ == nullptr) return;
  frame->addChild(list_);
  // Leaves 60 points free at the top outside portrait: a panel 700 high gets a list of 640, placed
  // from the bottom up.
  const float top = AppConfig::getInstance()->usesPortraitLayout() ? 0 : 60;
  list_->setContentSize(ge::Size(getContentSize().width, getContentSize().height - top));
  list_->setAnchorPoint(ge::Vec2::ZERO);
  list_->setPosition(ge::Vec2::ZERO);
  list_->setMaxInertiaSpeed(4000);
  list_->delegate = this;
  list_->reloadData();
  if (auto* back = dynamic_cast<ge::ui::Button*>(getDescendantByName("btn_back")))
    back->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
}

void dcmInfoList::onEnterTransitionDidFinish() {
  ge::Node::onEnterTransitionDidFinish();
  if (!needsLoading_) return;
  // Cleared before the path is checked, so entering again does not start a second listing, not
  // even after an empty path.
  needsLoading_ = false;
  if (path_.size() < 3) return;
  // Both callbacks hold the job through shared_ptr, so it stays valid for the worker after the
  // panel has let go of it.
  auto job = std::make_shared<Job>();
  job->path = path_;
  // Values of a file whose character set could not be converted go through the
  // name-conversion hook (GB 18030) only for a Chinese interface.
  ge::Application* app = ge::Application::getInstance();
  job->convertNames = app != nullptr ? static_cast<int>(app->getCurrentLanguage()) : 0;
  job->panel = this;
  job_ = job;
  // Counted before the worker is started, so that its completion cannot bring the count below
  // zero.
  ++pending;
  KyUI::KyRunableThread::createWithCallback(
      [job](void*) {
        std::function<void()> hook;
        {
          std::lock_guard<std::mutex> lock(hookMutex());
          hook = workerHook();
        }
        // Run on a copy and outside the lock, so a hook that waits does not block
        // TEST_setWorkerHook.
        if (hook) hook();
        // Checked after the hook, so a panel closed in the meantime spares the reading of the
        // file.
        if (job->cancelled) return;
        dcmFileInfo info;
        info.convertNames = job->convertNames;
        // A file that cannot be opened leaves the job without rows, and the table stays empty.
        if (!info.open(job->path.c_str())) return;
        int count = 0;
        dcmFileInfo::Row** rows = info.dumpTags(count);
        // The job takes over the row objects here and deletes them in its destructor.
        for (int i = 0; i < count; ++i) job->rows.push_back(rows[i]);
      },
      nullptr, job.get(), nullptr,
      [job](void*) {
        --pending;
        // The count has already gone down above, so a cancelled listing does not stay pending.
        if (job->cancelled || job->panel == nullptr) return;
        job->panel->fillList(*job);
      });
}

void dcmInfoList::fillList(Job& job) {
  if (list_ == nullptr || path_.size() < 3) return;
  // Two passes put the known tags first and the unknown ones after them, each group in file order:
  // known A, unknown B, known C are listed as A, C, B.
  for (int pass = 0; pass < 2; ++pass) {
    for (const dcmFileInfo::Row* row : job.rows) {
      if (row->unknown != (pass == 1)) continue;
      auto* item = new listObject();
      item->tag = row->tag;
      // Longer attribute names are cut to their first 20 bytes.
      item->attribute = std::string(row->attribute).substr(0, kAttributeLength);
      item->value = row->value;
      list_->pushBackItem(item);
      item->release();
    }
  }
}

ge::Size dcmInfoList::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  const float h = AppConfig::getInstance()->usesPortraitLayout() ? 20 : 35;
  return ge::Size(table->getContentSize().width, h);
}

KyUI::KyTableViewCell* dcmInfoList::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                      const ge::Size& size) {
  auto* item = dynamic_cast<listObject*>(table->getItem(index));
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  // A cell is sought in three steps: the one already at this index, then one free for reuse, then
  // a new one. A reused cell still shows its old row, so the texts are set again below each time.
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    ge::Node* row = ge::LayoutLoader::getInstance()->createNode(
        "tagInfo.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
    // The cell is returned without a row; the table still gets a valid cell.
    if (row == nullptr) return cell;
    row->setContentSize(size);
    ge::ui::Helper::doLayout(row);
    AppConfig::getInstance()->applyLanguage(row, "");
    cell->addChild(row, 0, kRowTag);
  }
  ge::Node* row = cell->getChildByTag(kRowTag);
  if (row == nullptr || item == nullptr) return cell;
  auto set = [row](const char* name, const std::string& text) {
    if (auto* label = dynamic_cast<ge::ui::Text*>(row->getDescendantByName(name))) label->setString(text);
  };
  set("tag", item->tag);
  set("intro", item->attribute);
  set("value", item->value);
  return cell;
}

// In a window the whole window is removed, since the panel is only its content; otherwise just the
// panel goes.
void dcmInfoList::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr || button->getName() != "btn_back") return;
  if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(getParent())) {
    if (window->getParent() != nullptr) removeLater(window);
    return;
  }
  if (getParent() != nullptr) removeLater(this);
}

void dcmInfoList::cleanup() {
  // The worker keeps its job; the completion finds it cancelled.
  if (job_) {
    // Spares a worker that has not yet opened the file; one already reading finishes, and its rows
    // go with the job.
    job_->cancelled = true;
    job_->panel = nullptr;
    job_.reset();
  }
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

KyUI::KyResponseWindow* dcmInfoList::createWindow() {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  window->enableEscapeToClose();
  dcmInfoList* panel = create();
  // The caller then gets an empty window, which openTagList allows for by testing for the list.
  if (panel == nullptr) return window;
  panel->buildTable();
  window->addChild(panel);
  const ge::Size size = window->getContentSize();
  if (ge::Node* frame = panel->getDescendantByName("dcmInfo.gsb")) {
    // Anchored at its top centre, the frame hangs from the window's upper edge, 30 points lower
    // when not on a desktop.
    frame->setAnchorPoint(ge::Vec2(0.5f, 1));
    const float top = KyUI::isDesktopPlatform() ? 0 : 30;
    frame->setPosition(ge::Vec2(size.width / 2, size.height - top));
    AppConfig::getInstance()->applyLanguage(frame, "dcmInfo");
  }
  window->setAnchorPoint(ge::Vec2::ZERO);
  window->setPosition(ge::Vec2::ZERO);
  window->stackChildrenZOrder();
  return window;
}

ge::Scene* dcmInfoList::createScene() {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  scene->enableEscapeToClose();
  float header = 100;
  std::string frameFile = "bkScene.gsb";
  if (KyUI::isAndroidPlatform() && KyUI::isMobileLayout()) {
    frameFile = "bkScene_android.gsb";
    // The header height must go with the chosen frame, as it is taken off the panel's height
    // below.
    header = 80;
  }
  ge::Node* frame = ge::LayoutLoader::getInstance()->createNode(
      frameFile, AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (frame == nullptr) return scene;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  frame->setContentSize(win);
  ge::ui::Helper::doLayout(frame);
  AppConfig::getInstance()->applyLanguage(frame, "");
  scene->addChild(frame);
  if (auto* back = dynamic_cast<ge::ui::Button*>(frame->getDescendantByName("goBack")))
    back->addClickEventListener([](ge::Ref*) { ge::Director::getInstance()->popScene(0); });
  if (auto* title = dynamic_cast<ge::ui::Text*>(frame->getDescendantByName("title")))
    title->setString(AppConfig::getInstance()->getText("dcmInfo_title"));
  dcmInfoList* panel = create();
  if (panel == nullptr) return scene;
  frame->addChild(panel);
  // Fills the space under the header: a window 800 high with a header of 100 leaves 700.
  panel->setContentSize(ge::Size(win.width, win.height - header));
  panel->setAnchorPoint(ge::Vec2::ZERO);
  panel->setPosition(ge::Vec2::ZERO);
  if (ge::Node* inner = panel->getDescendantByName("dcmInfo.gsb")) {
    inner->setContentSize(panel->getContentSize());
    ge::ui::Helper::doLayout(inner);
  }
  AppConfig::getInstance()->applyLanguage(panel, "dcmInfo");
  // Comes after the sizing above, because the list copies the panel's size when it is made.
  panel->buildTable();
  return scene;
}
