/*
 * Keeps a scrolling list of favourites in step with the study database and with the files behind
 * its rows. setupList builds the view, shows a placeholder and asks the database for the
 * favourites; onFavorites turns the answer into rows, and later notes and captures are added
 * through appendRow. tidyRows then restores the display rules and reloads the view, which takes
 * its cells from this class as delegate. Missing DICOM thumbnails go to a detached worker through
 * a queue shared under its mutex; the worker answers with a notification and holds no pointer to
 * the list.
 */
#include "application/notes/captureList.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/chooseFolder.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/TextureCache.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "application/notes/captureListInternal.h"

namespace {

// The worker holds its own shared_ptr, so the queue outlives the list if the list is destroyed
// while a thumbnail is being made.
void captureThumbnailLoop(std::shared_ptr<captureThumbnailQueue> queue) {
  for (;;) {
    std::string job;
    int scope = 0;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      // Tested before the jobs, so jobs still waiting when the list is destroyed are dropped.
      if (queue->stopping) return;
      job = queue->jobs.front();
      queue->jobs.pop_front();
      scope = queue->scopeId;
    }
    // Runs after the lock is released; otherwise the main thread would block in
    // captureQueueThumbnail for as long as a DICOM file takes to load.
    captureList::makeThumbnail(job, scope);
  }
}

bool captureIsCapture(int type) { return type == captureList::kJpeg || type == captureList::kDicom; }

}  // namespace

void captureQueueThumbnail(const std::shared_ptr<captureThumbnailQueue>& queue,
                           const std::string& json, int id) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  // An id stays in queued after its job is done, so rebuilding the same cell many times while
  // scrolling queues one job, and a file that failed is not tried again by this list.
  if (queue->stopping || !queue->queued.insert(id).second) return;
  queue->jobs.push_back(json);
  if (!queue->started) {
    try {
      // The new thread first waits for the mutex held here. Once it gets it, the job is already in
      // the deque, so the wait condition holds without a notification.
      std::thread(captureThumbnailLoop, queue).detach();
      queue->started = true;
    } catch (const std::system_error&) {
      // No worker: the row keeps its default picture.
      queue->jobs.clear();
      // started stays false, so the next new id tries to start a thread again.
      return;
    }
  }
  queue->wake.notify_one();
}

captureList* captureList::create() {
  auto* list = new captureList();
  if (!list->init()) {
    delete list;
    return nullptr;
  }
  list->autorelease();
  return list;
}

// thumbnails_ is null when the base init failed and create deletes the list. Setting stopping
// under the mutex keeps the worker from missing it between its test and its wait.
captureList::~captureList() {
  if (thumbnails_) {
    std::lock_guard<std::mutex> lock(thumbnails_->mutex);
    thumbnails_->stopping = true;
    thumbnails_->wake.notify_all();
  }
  if (playingIcon_ != nullptr) playingIcon_->release();
  if (db_ != nullptr) {
    // The favourites request captured this, so it has to be cancelled before the object goes.
    db_->cancelRequestsFor(this);
    db_->release();
  }
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

bool captureList::init() {
  if (!KyUI::KyLayout::init()) return false;
  listView_ = nullptr;
  playingIcon_ = nullptr;
  const bool portrait = AppConfig::getInstance()->usesPortraitLayout();
  minRowHeight_ = portrait ? 80 : 40;
  landscapePictureHeight_ = 80;
  portraitPictureHeight_ = 160;
  topMargin_ = 10;
  rightMargin_ = 3;
  checkColumnWidth_ = portrait ? 60 : 30;
  // Desktop sizes large enough to read at the default window (the layout's 12 and 15
  // points drew letters under 9 pixels high).
  smallFontSize_ = portrait ? 18 : 20;
  textFontSize_ = portrait ? 25 : 20;
  setLocalZOrder(0);
  selectCallback_ = nullptr;
  // A sample time stamp is measured once; its size sets the height of time mark rows and the width
  // of their labels and backgrounds.
  if (ge::Label* probe = ge::Label::createWithSystemFont("1900.12.12 22:22:2233", "", static_cast<float>(smallFontSize_),
                                                         ge::Size::ZERO, ge::TextHAlignment::LEFT))
    timeTextSize_ = probe->getContentSize();
  pendingScroll_ = false;
  thumbnails_ = std::make_shared<captureThumbnailQueue>();
  // The worker is given this number instead of a pointer, so it can address its message to the
  // list without touching it.
  thumbnails_->scopeId = static_cast<int>(getObjectID());
  return true;
}

void captureList::cleanup() {
  KyUI::KyLayout::cleanup();
  sound::SimpleAudioEngine::getInstance()->stopBackgroundMusic();
  stopVoiceIcon();
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

void captureList::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  if (dicomDB* db = database()) db->resetNewCaptureCount();
}

// Fetched on first use and retained once; the destructor releases it. A null answer is not
// remembered, so the next call asks again.
dicomDB* captureList::database() {
  if (db_ == nullptr) {
    db_ = dataService::getInstance()->getDicomDB();
    if (db_ != nullptr) db_->retain();
  }
  return db_;
}

// Returns null outside the range, so rowAt(rowCount() - 1) on an empty list asks for -1 and gets
// null.
captureList::listObject* captureList::rowAt(int index) const {
  if (listView_ == nullptr || index < 0 || index >= listView_->getItemCount()) return nullptr;
  return dynamic_cast<listObject*>(listView_->getItem(index));
}

int captureList::rowCount() const { return listView_ != nullptr ? listView_->getItemCount() : 0; }

int captureList::thumbnailJobsQueued() const {
  std::lock_guard<std::mutex> lock(thumbnails_->mutex);
  // Counts ids ever queued, not jobs waiting, so the number does not fall as the worker finishes.
  return static_cast<int>(thumbnails_->queued.size());
}

// The content size must be set before this call, because row widths and the view's size are taken
// from it. A later call skips building and loading; it takes the width again and registers the
// observers, which cleanup removes.
void captureList::setupList() {
  rowWidth_ = static_cast<int>(getContentSize().width);
  if (listView_ == nullptr) {
    listView_ = KyUI::KyListView::create();
    if (listView_ == nullptr) return;
    listView_->blueIndicator = true;
    addChild(listView_);
    listView_->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::SOLID);
    listView_->setBackGroundColor(ge::Color3B(235, 235, 235));
    listView_->setBackGroundColorOpacity(255);
    listView_->setContentSize(getContentSize());
    listView_->setPosition(ge::Vec2(0, 0));
    listView_->delegate = this;
    // The database gives no answer for an empty history: the placeholder shows until then.
    tidyRows();
    checkColumnWidth_ = AppConfig::getInstance()->usesPortraitLayout() ? 60 : 30;
    if (dicomDB* db = database())
      db->requestFavorites([this](KyUI::KyDBDataModel* t) { onFavorites(t); }, this);
  }
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  auto handler = [this](ge::Ref* s, int id, KyUI::KyNotificationData* d) { onNotification(s, id, d); };
  center->addObserver(this, this, handler, kThumbnailReady, nullptr);
  for (int id : {2041, 2042, 2045}) center->addObserver(this, nullptr, handler, id, nullptr);
}

// Replaces every row, the placeholder included. A null or empty table leaves no rows, and tidyRows
// then puts the placeholder back.
void captureList::onFavorites(KyUI::KyDBDataModel* table) {
  if (listView_ == nullptr) return;
  while (listView_->getItemCount() > 0) listView_->removeLastItem();
  listObject* previous = nullptr;
  for (int r = 0; table != nullptr && r < table->getRowCount(); ++r) {
    // Columns 0 to 6 are read below, so a shorter row is skipped.
    if (table->getRowColumnCount(r) < 7) continue;
    auto* row = new listObject();
    row->autorelease();
    row->id = std::atoi(table->getString(r, 0).c_str());
    row->type = std::atoi(table->getString(r, 1).c_str());
    row->message = table->getString(r, 2);
    row->icon = table->getString(r, 3);
    row->image = table->getString(r, 4);
    row->updateTime = table->getString(r, 5);
    row->scale = static_cast<float>(std::atof(table->getString(r, 6).c_str()));
    // Of two neighbouring marks the later one stays: 10:00, 10:05, note becomes 10:05, note. The
    // earlier one is still the last item here because the new row has not been pushed yet.
    if (previous != nullptr && previous->type == kTimeMark && row->type == kTimeMark)
      listView_->removeLastItem();
    listView_->pushBackItem(row);
    previous = row;
  }
  listView_->reloadData();
  tidyRows();
  listView_->jumpToBottom();
  pendingScroll_ = false;
}

// Needs an existing list view, which the callers check. The time is that of the append, not one
// read from the database.
void captureList::appendRow(int type, const std::string& image, const std::string& message, int id,
                            float scale) {
  auto* row = new listObject();
  row->autorelease();
  row->type = type;
  row->image = image;
  row->message = message;
  row->id = id;
  row->scale = scale;
  row->updateTime = KyUI::getCurrentDateTimeString();
  listView_->pushBackItem(row);
}

void captureList::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  if (listView_ == nullptr || data == nullptr) return;
  if (messageId == kThumbnailReady) {
    const int id = std::atoi(data->getString().c_str());
    // This empty range makes the loop do nothing if no visible range is filled in. Rows out of
    // sight need no update, as tableCellAtIndex looks for the thumbnail file when it builds their
    // cell.
    int first = 0, last = -1;
    listView_->getVisibleRange(&first, &last);
    for (int i = first; i <= last; ++i) {
      listObject* row = rowAt(i);
      if (row != nullptr && row->id == id) {
        listView_->updateCellAtIndex(i);
        break;
      }
    }
    return;
  }
  if (messageId != 2041 && messageId != 2042 && messageId != 2045) return;
  listObject* last = rowAt(rowCount() - 1);
  // The placeholder has to go before the append, while it is still the last row.
  if (last != nullptr && last->type == kPlaceholder) listView_->removeLastItem();
  // The integer value is the favourite id in all three messages. A text note brings its text in
  // the string; a voice note brings a file name relative to the writable path, and its object id
  // carries the length in seconds, which becomes the row's message.
  if (messageId == 2041)
    appendRow(kTextNote, "", data->getString(), data->getIntValue(), 1.0f);
  else if (messageId == 2042)
    appendRow(kVoiceNote, ge::FileUtils::getInstance()->getWritablePath() + data->getString(),
              std::to_string(data->getObjectId()), data->getIntValue(), 1.0f);
  else
    appendRow(kTimeMark, "", "", data->getIntValue(), 1.0f);
  // A mark that has just arrived is kept at the end. When a note follows, the mark is no longer
  // last and the ordinary tidy leaves it alone.
  tidyRows(messageId == 2045);
  listView_->jumpToBottom();
}

void captureList::addImageCapture(const std::string& path, int id, float scale) {
  if (listView_ == nullptr) return;
  listObject* last = rowAt(rowCount() - 1);
  if (last != nullptr && last->type == kPlaceholder) listView_->removeLastItem();
  appendRow(kJpeg, path, "", id, scale);
  // Makes the next refresh scroll to the bottom once more.
  pendingScroll_ = true;
  tidyRows();
  listView_->scrollToBottom(0.2f, false);
}

void captureList::addDicomCapture(const std::string& path, int id, float scale) {
  if (listView_ == nullptr) return;
  listObject* last = rowAt(rowCount() - 1);
  if (last != nullptr && last->type == kPlaceholder) listView_->removeLastItem();
  appendRow(kDicom, path, "", id, scale);
  pendingScroll_ = true;
  tidyRows();
  listView_->scrollToBottom(0.2f, false);
}

void captureList::refresh() {
  if (listView_ == nullptr) return;
  if (pendingScroll_) listView_->scrollToBottom(0.3f, true);
  pendingScroll_ = false;
  tidyRows();
}

// Removes a leading placeholder, then doubled marks, then a trailing mark. The order matters: once
// doubles are gone at most one mark can be last, and if it was the only row the list is empty and
// gets its placeholder.
void captureList::tidyRows(bool keepTrailingMark) {
  if (listView_ == nullptr) return;
  auto placeholder = [this] {
    appendRow(kPlaceholder, "", "", 0, 1.0f);
    // appendRow stamped the current time, which a placeholder does not carry.
    rowAt(rowCount() - 1)->updateTime.clear();
  };
  if (rowCount() == 0) {
    placeholder();
    listView_->reloadData();
    return;
  }
  if (rowCount() >= 2 && rowAt(0)->type == kPlaceholder) listView_->removeItemAt(0);
  // Display only: a time mark may be waiting for the note the database posts after it.
  for (bool changed = true; changed;) {
    changed = false;
    // Each removal shifts the indexes, so the scan starts again. Mark, mark, mark, note takes two
    // removals and keeps the third mark with the note.
    for (int i = 0; i + 1 < rowCount(); ++i) {
      if (rowAt(i)->type == kTimeMark && rowAt(i + 1)->type == kTimeMark) {
        listView_->removeItemAt(i);
        changed = true;
        break;
      }
    }
  }
  if (!keepTrailingMark && rowCount() > 0 && rowAt(rowCount() - 1)->type == kTimeMark)
    listView_->removeLastItem();
  if (rowCount() == 0) placeholder();
  listView_->reloadData();
}

// The callback gets 1 for a JPEG and 2 for a DICOM capture. Other kinds are ignored, so the delete
// methods can pass whatever row is now first.
void captureList::select(listObject* row) {
  if (row == nullptr || !selectCallback_) return;
  if (row->type == kJpeg) selectCallback_(row->image, 1);
  if (row->type == kDicom) selectCallback_(row->image, 2);
}

void captureList::setAllChecked(bool value) {
  if (listView_ == nullptr) return;
  int first = 0, last = -1;
  listView_->getVisibleRange(&first, &last);
  for (int i = 0; i < rowCount(); ++i) {
    listObject* row = rowAt(i);
    if (row->checked == value) continue;
    row->checked = value;
    // Only visible cells are refreshed; the others read checked from their row when they are
    // built.
    if (i >= first && i <= last) listView_->updateCellAtIndex(i);
  }
}

// Assumes a three-character extension: "a/12.dcm" keeps "a/12." and becomes "a/12.png". Shorter
// names come back unchanged, as substr would otherwise get a wrapped length.
std::string captureList::thumbnailPath(const std::string& image) {
  if (image.size() < 3) return image;
  return image.substr(0, image.size() - 3) + "png";
}

void captureList::removeCaptureFiles(listObject* row) {
  // The cached texture is keyed by path, so it is dropped with the file; a later file of the same
  // name would otherwise show the old picture.
  ge::TextureCache::getInstance()->removeTextureForKey(row->image);
  std::remove(row->image.c_str());
  std::remove(thumbnailPath(row->image).c_str());
}

void captureList::deleteItem(int id) {
  if (listView_ == nullptr) return;
  for (int i = 0; i < rowCount(); ++i) {
    listObject* row = rowAt(i);
    if (row->id != id) continue;
    if (row->type == kTimeMark || row->type == kPlaceholder) return;
    // Keeps the row alive past removeItemAt, since its id is still needed for the database.
    row->retain();
    if (captureIsCapture(row->type)) removeCaptureFiles(row);
    if (row->type == kVoiceNote) std::remove(row->image.c_str());
    listView_->removeItemAt(i);
    if (dicomDB* db = database()) db->deleteFavorite(row->id);
    row->release();
    break;
  }
  tidyRows();
  if (rowCount() > 0) select(rowAt(0));
}

void captureList::deleteChecked() {
  if (listView_ == nullptr) return;
  bool any = false;
  for (int i = 0; i < rowCount(); ++i) any = any || rowAt(i)->checked;
  if (!any) {
    showMessage(AppConfig::getInstance()->getText("favorite_status1"), 2);
    return;
  }
  // The index stays put after a removal because the next row moves into its place. With rows 0 and
  // 1 of three ticked, both are removed at index 0.
  for (int i = 0; i < rowCount();) {
    listObject* row = rowAt(i);
    if (!row->checked) {
      ++i;
      continue;
    }
    row->retain();
    if (captureIsCapture(row->type)) removeCaptureFiles(row);
    // A deleted voice note takes its sound file with it.
    if (row->type == kVoiceNote) std::remove(row->image.c_str());
    // setAllChecked ticks placeholders too, but they have no database row. Ticked time marks, in
    // contrast, are deleted from the database here.
    if (row->type != kPlaceholder)
      if (dicomDB* db = database()) db->deleteFavorite(row->id);
    listView_->removeItemAt(i);
    row->release();
  }
  tidyRows();
  if (rowCount() > 0) select(rowAt(0));
}

int captureList::exportCheckedTo(const std::string& folder) {
  int copied = 0;
  for (int i = 0; i < rowCount(); ++i) {
    listObject* row = rowAt(i);
    if (!row->checked || !captureIsCapture(row->type)) continue;
    const std::string parent = KyUI::getParentPath(row->image);
    // The name is what follows the parent path, and it is joined to the folder as it is, with no
    // separator added.
    const std::string name = row->image.substr(parent.size());
    if (KyUI::copyFile(row->image, folder + name, true)) ++copied;
  }
  return copied;
}

void captureList::exportChecked() {
  if (listView_ == nullptr) return;
  bool any = false;
  for (int i = 0; i < rowCount(); ++i) any = any || rowAt(i)->checked;
  if (!any) {
    showMessage(AppConfig::getInstance()->getText("favorite_status1"), 2);
    return;
  }
  AppConfig* config = AppConfig::getInstance();
  // Keeps the list alive while the folder chooser is open. The callback gives this reference back
  // as its last step, since that may destroy the list; a null chooser is taken to mean no callback
  // will come, so it is released below.
  retain();
  auto done = [this](const std::string& folder) {
    if (!folder.empty() && ge::FileUtils::getInstance()->directoryExists(folder)) exportCheckedTo(folder);
    release();
  };
  if (chooseFolder(config->getText("exportImageTitle"), config->getText("exportImageMsg"), false, done) ==
      nullptr)
    release();
}

// Uses nothing but its arguments, so it can run on the worker. On failure no message is posted and
// the row keeps its default picture.
bool captureList::makeThumbnail(const std::string& json, int scopeId) {
  const std::string file = KyUI::UIJson::getJsonString(json, "file");
  const int id = KyUI::UIJson::getJsonInt(json, "id", 0);
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  if (file.size() < 3 || !reader.loadFile(file.c_str())) return false;
  if (!reader.saveThumbnail(thumbnailPath(file).c_str(), true)) return false;
  auto* data = new KyUI::KyNotificationData();
  data->setString(std::to_string(id));
  KyUI::KyNotificationCenter::getInstance()->postNotificationToScope(nullptr, kThumbnailReady, data,
                                                                     scopeId, false);
  // Gives back the reference from new once the message has been posted.
  data->release();
  return true;
}

// Ends the animation and drops the retained speaker, but leaves the sound running. The key must
// match kVoiceKey in the cell code, or the timer would go on.
void captureList::stopVoiceIcon() {
  unschedule("captureListVoice");
  if (playingIcon_ != nullptr) {
    playingIcon_->release();
    playingIcon_ = nullptr;
  }
}
