// The study list's protocol column, the opening of the viewer, the thumbnails and the
// actions on a series.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "application/browse/browseMessages.h"
#include "application/browse/browseTools.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/viewerSceneBase.h"
#include "application/viewer/viewerScenes.h"
#include "application/browse/studyList.h"
#include "application/browsing/seriesCopy.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/cloudAccount.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/shell/login.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/ImageView.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace bm = browseMessage;

namespace {
// Atomic because the thumbnail job reads it on its own thread while the main thread may set it.
// The job loads it once at its start, so a later change leaves a running job as it is.
std::atomic<uint64_t> thumbnailMemoryLimit{0};  // 0: the memory available
}  // namespace

void studyList::TEST_setThumbnailMemoryLimit(uint64_t bytes) { thumbnailMemoryLimit.store(bytes); }

// An explicit cell wins; null stands for the row touched last. The result can still be null when
// there is no table or no touched row, so callers check it or the row found through it.
KyUI::KyTableViewCell* studyList::cellOrTouched(KyUI::KyTableViewCell* cell) const {
  if (cell != nullptr) return cell;
  return studyTable == nullptr ? nullptr : studyTable->getTouchedCell();
}

// The strip remembers its folder as a string built here and compares it by spelling, so callers
// must take the folder from this method and not assemble it another way. A path already ending in
// "/" gives a doubled slash at the end.
std::string studyList::seriesFolder(const listObject* row) const { return browseTools::dicomFolder() + row->path + "/"; }

// Writes both results just before returning true; on false they are left as the caller passed
// them.
bool studyList::sendTarget(KyUI::KyTableViewCell* cell, std::string* folder, std::string* title) const {
  listObject* row = rowOf(cell);
  if (row == nullptr) return false;
  if (row->kind == 1) {
    *folder = seriesFolder(row);
    *title = row->seriesID;
    return true;
  }
  // A study's series lie in its folder of the store (patient / study / series): the
  // folder above any of theirs holds the study and nothing else.
  for (int i = static_cast<int>(cell->getIdx()) + 1; listObject* series = rowAt(i); ++i) {
    if (series->kind != 1) break;
    std::string path = series->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // With the end slashes stripped, "p1/s1/e1/" becomes "p1/s1/e1"; the last slash is at 5, so
    // the study's folder is "p1/s1" below the DICOM folder.
    const size_t slash = path.rfind('/');
    // A path with nothing above it, such as "e1" or "/e1", would yield the whole DICOM folder and
    // with it other patients' studies. Such a series is passed over and the next one tried.
    if (slash == std::string::npos || slash == 0) continue;
    *folder = browseTools::dicomFolder() + path.substr(0, slash) + "/";
    *title = row->studyID;
    return true;
  }
  // Reached by a study row that has no series below it or none with a usable path.
  return false;
}

// ---- protocols and the viewer ------------------------------------------------------------

void studyList::refreshProtocols() {
  if (protocolTable == nullptr || studyTable == nullptr) return;
  protocolTable->recycleAllCells();
  int series = 0, images = 0;
  // The volume flag starts true and one unsuitable series clears it for the whole selection; the
  // modality flags start false and one matching series sets them.
  bool volume = true, hasMR = false, hasCT = false, hasPT = false;
  for (ge::Ref* item : studyTable->getSelectedItems()) {
    auto* row = dynamic_cast<listObject*>(item);
    if (row == nullptr || row->kind != 1) continue;
    ++series;
    images += row->imageCount;
    // A series under 6 images rules out volume protocols, and so does an MR series with "Loc" in
    // its description (the case must match). Selecting a CT of 120 images and an MR "Loc" of 9
    // gives 2 series, 129 images, no volume, and both the CT and MR flags set.
    if (row->imageCount < 6 || (row->modality == "MR" && row->seriesDesc.find("Loc") != std::string::npos))
      volume = false;
    hasMR = hasMR || row->modality == "MR";
    hasCT = hasCT || row->modality == "CT";
    hasPT = hasPT || row->modality == "PT";
  }
  listObject* touched = rowOf(studyTable->getTouchedCell());
  // Must come before the return below: with nothing selected, this call is what lets go of the
  // slice and the viewer screen held for the former selection.
  readAheadFirstSlice();
  if (series == 0 || touched == nullptr || touched->kind != 1) return;
  std::vector<rzImageSDK::rzProtocolEntry> entries;
  rzImageSDK::appManager::listProtocols(&entries, series, images, volume, hasCT, hasMR, hasPT);
  for (const rzImageSDK::rzProtocolEntry& entry : entries) {
    auto* protocol = new (std::nothrow) protocalObject();
    if (protocol == nullptr) continue;
    protocol->file = entry.file;
    protocol->title = entry.title;
    protocol->type = entry.type;
    protocolTable->pushBackItem(protocol);
    // Gives up the reference from new; from here on the table's own keeps the protocol.
    protocol->release();
  }
  protocolTable->selectIndex(0);
}

// Has three outcomes for the screen: no series selected drops it, one series with a read under way
// prepares it for that series, and several series, or a touch on another kind of row, prepare it
// without a picture. A missing table counts as no selection.
void studyList::readAheadFirstSlice() {
  listObject* touched = studyTable == nullptr ? nullptr : rowOf(studyTable->getTouchedCell());
  int series = 0;
  if (studyTable != nullptr)
    for (ge::Ref* item : studyTable->getSelectedItems())
      if (auto* row = dynamic_cast<listObject*>(item); row != nullptr && row->kind == 1) ++series;
  // As openSelectedSeries opens it: one series, the touched row, by its middle file.
  if (series != 1 || touched == nullptr || touched->kind != 1) {
    // After clear() the read must be null: the preparation below uses the touched row whenever a
    // read exists, and on this branch that row may be null.
    if (readAhead != nullptr) readAhead->clear();
  } else {
    if (readAhead == nullptr) readAhead = std::make_unique<firstSlicePrefetch>();
    readAhead->select(browseTools::studyDatabase(), touched->seriesID, touched->path);
  }
  // Any opening of the list takes the screen made ahead; an opening of the series read
  // ahead finds its first slice shown.
  if (series == 0)
    dropPreparedViewerScene();
  else if (readAhead != nullptr && readAhead->read() != nullptr)
    prepareViewerScene(touched->path, readAhead->file(), readAhead->read());
  else
    prepareViewerScene();
}

std::string studyList::readAheadSeries() const {
  return readAhead == nullptr ? std::string() : readAhead->seriesID();
}

// Turns the selection and the touched protocol into a viewer scene and pushes it. Without a
// touched protocol or a selected series it returns and the list stays as it is.
void studyList::openSelectedSeries() {
  if (protocolTable == nullptr || studyTable == nullptr) return;
  KyUI::KyTableViewCell* protocolCell = protocolTable->getTouchedCell();
  auto* protocol = protocolCell == nullptr
                       ? nullptr
                       : dynamic_cast<protocalObject*>(protocolTable->getItem(static_cast<int>(protocolCell->getIdx())));
  if (protocol == nullptr) return;
  std::vector<listObject*> series;
  for (ge::Ref* item : studyTable->getSelectedItems())
    if (auto* row = dynamic_cast<listObject*>(item))
      if (row->kind == 1) series.push_back(row);
  std::string study, firstSlice;
  // Stays null unless the read begun by readAheadFirstSlice is taken over below; the viewer then
  // gets just the file name.
  std::shared_ptr<firstSliceRead> read;  // begun at the selection
  if (series.empty()) return;
  // A single series is opened from the touched row, not from the selection, to match what was read
  // ahead. If the touch is on a study row, nothing opens.
  if (series.size() == 1) {
    listObject* row = rowOf(studyTable->getTouchedCell());
    if (row == nullptr || row->kind != 1) return;
    study = row->path;
    // take() hands over the file and its read if they belong to this series. Otherwise the middle
    // file is looked up now, which puts the database query into the opening itself.
    if (readAhead == nullptr || !readAhead->take(row->seriesID, &firstSlice, &read))
      firstSlice = viewerSceneBase::middleSliceFile(browseTools::studyDatabase(), row->seriesID, row->path);
  } else {
    // Several series travel in the same string as JSON instead of a path, numbered from 1: two
    // series give "series1", "series2" and "num" of "2". No first slice is named for them.
    for (size_t i = 0; i < series.size(); ++i)
      KyUI::UIJson::setJsonValue(study, "series" + std::to_string(i + 1), series[i]->path, true);
    KyUI::UIJson::setJsonValue(study, "num", std::to_string(series.size()), true);
  }
  // The desktop, tablet or phone viewer, as the device answers.
  ge::Scene* scene = createViewerScene(study, protocol->type, links_, firstSlice, std::move(read));
  if (scene == nullptr) return;
  ge::Director::getInstance()->pushScene(scene);
}

// ---- thumbnails --------------------------------------------------------------------------

void studyList::hideThumbnails() {
  for (int i = 0; i < 6; ++i)
    if (ge::Node* node = getDescendantByName("thrumb" + std::to_string(i))) node->setVisible(false);
  // A hidden strip shows no folder: pictures made again for the last one shown must show.
  thumbnailFolder.clear();
}

// The first picture stands for the whole set. Other gaps are normal, since a short series yields
// fewer than six, but without "thrumb0" the job is started again at the next request.
bool studyList::hasThumbnails(const std::string& folder) {
  return ge::FileUtils::getInstance()->fileExists(folder + "thrumb0");
}

void studyList::showThumbnails(const std::string& folder) {
  if (folder.empty()) {
    hideThumbnails();
    return;
  }
  // Repeated calls for the folder on show cost nothing. To reload the same folder, the strip has
  // to be hidden first, which clears the remembered name.
  if (folder == thumbnailFolder) return;
  thumbnailFolder = folder;
  ge::TextureCache* cache = ge::TextureCache::getInstance();
  // The pictures are made again after new images arrive: never show a cached old one.
  for (const std::string& path : thumbnailTextures) cache->removeTextureForKey(path);
  thumbnailTextures.clear();
  for (int i = 0; i < 6; ++i) {
    ge::Node* node = getDescendantByName("thrumb" + std::to_string(i));
    if (node == nullptr) continue;
    const std::string file = folder + "thrumb" + std::to_string(i);
    ge::Texture2D* texture = nullptr;
    if (ge::FileUtils::getInstance()->fileExists(file)) {
      // Dropping the key first makes addImage read the file from disk again, also when something
      // other than this strip had cached it.
      cache->removeTextureForKey(file);
      texture = cache->addImage(file);
    }
    // Covers both a picture that was not written and one that fails to load; the slot is hidden so
    // that it does not keep the former series' picture.
    if (texture == nullptr) {
      node->setVisible(false);
      continue;
    }
    // Remembered so that the next folder shown can remove these textures from the cache.
    thumbnailTextures.push_back(file);
    if (auto* image = dynamic_cast<ge::ui::ImageView*>(node)) {
      image->loadTexture(file);
      image->ignoreContentAdaptWithSize(true);
    } else if (auto* sprite = dynamic_cast<ge::Sprite*>(node)) {
      sprite->setTexture(texture);
      // The rect is set to the full new picture, since the former one may have had another size.
      sprite->setTextureRect(ge::Rect(ge::Vec2::ZERO, texture->getContentSize()));
    }
    // The longer edge is fitted to the slot and the proportions stay: at a thumbnail size of 128,
    // a 512 x 256 picture gets scale 0.25 and shows as 128 x 64. An edge of 0 would divide by
    // zero.
    const float edge = std::max(texture->getPixelsWide(), texture->getPixelsHigh());
    if (edge > 0) node->setScale(thumbnailSize / edge);
    node->setVisible(true);
  }
}

// Shows the pictures on disk or starts the job that makes them. A request made while the flag is
// set is dropped, not queued.
void studyList::showSeriesThumbnails(listObject* row) {
  if (row == nullptr || row->kind != 1 || thumbnailsBusy->load()) return;
  // From here each way out must clear the flag, or no thumbnails would be shown again: the two
  // returns below do it themselves, and otherwise the job does.
  thumbnailsBusy->store(true);
  const std::string folder = seriesFolder(row);
  if (hasThumbnails(folder)) {
    showThumbnails(folder);
    thumbnailsBusy->store(false);
    return;
  }
  hideThumbnails();
  std::string job;
  KyUI::UIJson::setJsonValue(job, "id", row->seriesID, true);
  KyUI::UIJson::setJsonValue(job, "folder", row->path, true);
  dicomDB* db = browseTools::studyDatabase();
  if (db == nullptr) {
    thumbnailsBusy->store(false);
    return;
  }
  // Retained before the thread starts, because the job releases it and could otherwise outlive the
  // caller's hold on it.
  db->retain();
  // The thread keeps its own copies of the flag's pointer and the job string, and the job is
  // static, so it never touches the panel, which may be gone before it ends.
  std::thread(&studyList::makeThumbnailsJob, db, thumbnailsBusy, job).detach();
}

void studyList::makeThumbnailsJob(dicomDB* db, std::shared_ptr<std::atomic<bool>> busy, const std::string& job) {
  const std::string id = KyUI::UIJson::getJsonString(job, "id");
  const std::string folder = KyUI::UIJson::getJsonString(job, "folder");
  const uint64_t testLimit = thumbnailMemoryLimit.load();
  const uint64_t limit = testLimit != 0 ? testLimit : KyUI::getAvailableMemory();
  KyUI::KyDBDataModel files;
  db->getImageFiles(&files, id);
  const int n = files.getRowCount();
  // A series without files ends here without a notification; the strip stays hidden.
  if (n == 0) {
    db->release();
    busy->store(false);
    return;
  }
  const std::string base = db->getDicomFolder() + folder + "/";
  // Spreads six picks evenly over the files: 20 files give a step of 3.33 and the indexes 0, 3, 6,
  // 10, 13, 16.
  const double step = n / 6.0;
  int last = -1;
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  for (int i = 0; i < 6; ++i) {
    // The 0.1 keeps a product that falls just short of a whole number from being cut to the one
    // below. It is too small to push the last pick past the end: with one file, 0.83 + 0.1 still
    // gives 0.
    const int k = static_cast<int>(i * step + 0.1);
    // With fewer than six files neighbouring picks coincide. Three files give 0, 0, 1, 1, 2, 2, so
    // just pictures 0, 2 and 4 are written; the names keep their gaps.
    if (k == last) continue;
    last = k;
    const std::string file = base + files.getString(k, 1);
    const long size = ge::FileUtils::getInstance()->getFileSize(file);
    // A negative size means the file could not be measured. Against a limit of 100 MB, a file of
    // 60 MB is skipped, for twice its size is 120 MB, while one of 50 MB is still read.
    if (size < 0 || 2 * static_cast<uint64_t>(size) > limit) continue;
    if (reader.loadFile(file.c_str()))
      reader.saveThumbnail((base + "thrumb" + std::to_string(i)).c_str(), true);
  }
  db->release();
  // Posted even when files were skipped, so a receiver cannot count on six pictures, or on one.
  // The flag falls after it, so a request arriving in between is still dropped.
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, bm::kThumbnailsMade, base, nullptr,
                                                                    false);
  busy->store(false);
}

// ---- actions on a series -----------------------------------------------------------------

void studyList::showCellMenu(const ge::Vec2& worldPoint) {
  std::vector<std::pair<std::string, int>> entries{{"study_menu_1", bm::kAnonymiseSeries},
                                                   {"study_menu_2", bm::kSendSeries}};
  // The list is built in steps so that the upload entry, left out of app store builds, keeps its
  // place between send and share.
  if (!AppConfig::appStoreBuild()) entries.push_back({"study_menu_3", bm::kUploadSeries});
  entries.push_back({"study_menu_4", bm::kShareSeries});
  entries.push_back({"study_menu_5", bm::kConfirmDeleteSeries});
  browseTools::showRowMenu(this, worldPoint, entries);
}

void studyList::confirmDelete(int index) {
  listObject* row = rowAt(index);
  if (row == nullptr) return;
  // The answer names the series (or the study of a study row), not the row: rows move
  // while the question is open.
  if (row->kind == 1) {
    // A series is named by its bare ID; deleteSeries tells it from a study by the missing "study:"
    // prefix.
    browseTools::confirmDelete("Series:" + row->seriesNumber, this, bm::kDeleteSeries, row->seriesID);
    return;
  }
  // A study goes with all its series; it is named as its row shows it.
  const std::string& name = !row->studyDesc.empty()        ? row->studyDesc
                            : !row->studyIDHospital.empty() ? row->studyIDHospital
                                                            : row->studyDate;
  // The name shown is the first that is not empty of description, hospital ID and date. The prefix
  // must match the one deleteSeries tests: study 12 is answered as "study:12".
  browseTools::confirmDelete("Study:" + name, this, bm::kDeleteSeries, "study:" + row->studyID);
}

void studyList::confirmDeleteSelected() {
  KyUI::KyTableViewCell* cell = cellOrTouched(nullptr);
  // A cell with a negative index stands for no row, so no question is asked.
  if (cell != nullptr && cell->getIdx() >= 0) confirmDelete(static_cast<int>(cell->getIdx()));
}

// Looks the target up afresh, since rows may have moved or gone while the question was open. A
// target no longer listed deletes nothing.
void studyList::deleteSeries(const std::string& target) {
  if (studyTable == nullptr || target.empty()) return;
  const bool studyRow = target.compare(0, 6, "study:") == 0;
  int index = -1;
  for (int i = 0; i < studyTable->getItemCount() && index < 0; ++i) {
    listObject* row = rowAt(i);
    if (row == nullptr) continue;
    if (studyRow ? (row->kind == 0 && "study:" + row->studyID == target) : (row->kind == 1 && row->seriesID == target))
      index = i;
  }
  // Without a match the index is still -1, and this relies on rowAt answering null for it.
  listObject* row = rowAt(index);
  if (row == nullptr) return;
  if (studyRow) {
    deleteStudyRows(index);
    return;
  }
  std::string job;
  KyUI::UIJson::setJsonValue(job, "seriesID", row->kind == 1 ? row->seriesID : std::string(), true);
  KyUI::UIJson::setJsonValue(job, "patientID", row->patientID, true);
  KyUI::UIJson::setJsonValue(job, "folder", browseTools::dicomFolder() + row->path, true);
  if (dicomDB* db = browseTools::studyDatabase()) {
    db->retain();
    std::thread(&studyList::deleteSeriesJob, db, job).detach();
  }
  // The neighbours are fetched before the removal, while their indexes still hold.
  listObject* before = rowAt(index - 1);
  listObject* after = rowAt(index + 1);
  // Held because it is still used after the table has changed and may itself be removed below.
  if (before != nullptr) before->retain();
  // Must precede the removal, which may free the row.
  hideThumbnailsOf(row);
  studyTable->removeItemAt(index);
  // A study row goes with its last series. In the rows study A, series 1, study B, deleting series
  // 1 removes A too; were series 2 to follow, A would stay.
  if (before != nullptr && before->kind == 0 && (after == nullptr || after->kind == 0)) studyTable->removeItem(before);
  if (before != nullptr) before->release();
}

void studyList::deleteStudyRows(int index) {
  listObject* study = rowAt(index);
  dicomDB* db = browseTools::studyDatabase();
  // The database deletes every series of the study as a series deletion does, and tells the
  // patient list (2015). Refused (no database open): the rows stay, for nothing was deleted.
  if (study == nullptr || db == nullptr || !db->deleteStudy(study->studyID)) return;
  studyTable->removeItemAt(index);
  // Each removal moves the next row up to the same index, so the index stays put and the row is
  // fetched again until the next study or the end of the table.
  for (listObject* row = rowAt(index); row != nullptr && row->kind == 1; row = rowAt(index)) {
    hideThumbnailsOf(row);
    studyTable->removeItemAt(index);
  }
}

void studyList::hideThumbnailsOf(const listObject* row) {
  // The pictures of a deleted series go with it.
  if (!thumbnailFolder.empty() && thumbnailFolder == seriesFolder(row)) hideThumbnails();
}

void studyList::deleteSeriesJob(dicomDB* db, const std::string& job) {
  const std::string series = KyUI::UIJson::getJsonString(job, "seriesID");
  const std::string patient = KyUI::UIJson::getJsonString(job, "patientID");
  const std::string folder = KyUI::UIJson::getJsonString(job, "folder");
  // The cache is removed only for a named series; an empty ID leaves the files of the folder
  // alone.
  if (!series.empty()) rzImageSDK::rzDcmScan::removeRaw(folder + "/");
  db->deleteSeries(series);
  db->release();
  // Posted after the deletion, so a listener that reads the patient again no longer finds the
  // series.
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, bm::kPatientChanged, patient, nullptr,
                                                                    false);
}

void studyList::sendSeries(KyUI::KyTableViewCell* cell) {
  std::string folder, title;
  if (!sendTarget(cellOrTouched(cell), &folder, &title)) return;
  // The window goes into the scene, not into the list, so the list's position does not shift it.
  // With no scene or no window, just the swipe menu is closed.
  if (getScene() != nullptr)
    if (ge::Node* window = links_.dicomNodes().sendWindow(folder, title)) getScene()->addChild(window);
  studyTable->closeCellMenu(false);
}

void studyList::shareSeries(KyUI::KyTableViewCell* cell) {
  listObject* row = rowOf(cellOrTouched(cell));
  if (row == nullptr) return;
  // Joins both IDs: study 12 and series 34 give "st12_se34".
  const std::string title = "st" + row->studyID + "_se" + row->seriesID;
  if (ge::Node* panel = browseTools::sharePanel(seriesFolder(row), title)) {
    addChild(panel);
    // The panel is a child of the list, so the list's own offset is taken back: with the list at x
    // 300 the panel sits at -300 and so at 0 in the list's parent.
    panel->setPositionX(-getPositionX());
  }
  studyTable->closeCellMenu(false);
  browseTools::addEvent(15);
}

void studyList::uploadCloud(KyUI::KyTableViewCell* cell) {
  cell = cellOrTouched(cell);
  if (cell == nullptr || studyTable == nullptr) return;
  std::string loggedIn, account;
  login::readLoginState(loggedIn, account);
  // The state counts as logged in just for the text "1" together with an account name; otherwise
  // the account page is opened instead of uploading.
  if (loggedIn != "1" || account.empty()) {
    AppConfig::getInstance()->openAccountPage(links_);
    showMessage(AppConfig::getInstance()->getText("account_need_login"), 2);
    studyTable->closeCellMenu(false);
    return;
  }
  const long long space = links_.cloud().space(account);
  // Checked before anything is queued. This way out leaves the swipe menu open, unlike the login
  // branch and the end of the method.
  if (space < 1024) {
    KyUI::showMessageBox("The space of cloud is not enouth", 2);
    return;
  }
  listObject* row = rowOf(cell);
  // A study row uploads nothing; its menu just closes.
  if (row != nullptr && row->kind == 1) {
    links_.cloud().upload(account, std::atoi(row->seriesID.c_str()));
    KyUI::KyNotificationCenter::getInstance()->postNotification(this, bm::kUploadQueued, nullptr, nullptr, true);
    // Outside the mobile layout the cloud page is asked for one second after the upload was
    // queued. The timer belongs to the list, whose pointer the callback uses.
    if (!KyUI::isMobileLayout())
      scheduleOnce(
          [this](float) {
            KyUI::KyNotificationCenter::getInstance()->postNotification(this, bm::kOpenCloud, nullptr, nullptr,
                                                                        false);
          },
          1.0f, "study_upload");
  }
  studyTable->closeCellMenu(false);
}

void studyList::copySeries(KyUI::KyTableViewCell* cell) {
  listObject* row = rowOf(cell);
  if (row == nullptr || row->kind != 1) return;
  // The callback holds a bare pointer to the list, so the shared alive flag goes with it: it turns
  // false at cleanup and outlives the list.
  seriesCopy::start(browseTools::studyDatabase(), seriesFolder(row), row->studyID,
                    [this](KyUI::KyDBDataModel* table) { onCopiedSeries(table); }, this, alive);
}

// Adds a finished copy to the rows without loading the patient again. The record must have 25
// columns, since the fields are read by position, and only its first row is used.
void studyList::onCopiedSeries(KyUI::KyDBDataModel* table) {
  if (table == nullptr || table->getRowCount() == 0 || table->getRowColumnCount(0) != 25 || !loaded ||
      studyTable == nullptr)
    return;
  auto value = [&](int column) { return table->getString(0, column); };
  const std::string study = value(14), series = value(23);
  int studyPos = -1;
  std::string patient;
  for (int i = 0; i < studyTable->getItemCount(); ++i) {
    listObject* item = rowAt(i);
    if (item == nullptr) continue;
    // The rows belong to one patient, so any row's patient ID serves for the copy.
    patient = item->patientID;
    // The series is already listed, for instance after a reload, and must not appear twice.
    if (item->kind == 1 && item->seriesID == series) return;
    if (item->kind == 0 && item->studyID == study) studyPos = i;
  }
  // The study is not among the rows, as when another patient is shown by now; the copy is then not
  // added.
  if (studyPos < 0) return;
  auto* row = new (std::nothrow) listObject();
  if (row == nullptr) return;
  row->kind = 1;
  row->studyID = study;
  row->seriesID = series;
  row->patientID = patient;
  row->seriesDateTime = dcmSDK::displayDateTime(value(10), value(11));
  row->seriesDesc = value(12);
  row->path = value(13);
  row->seriesNumber = value(15);
  row->institution = value(16);
  row->modality = value(17);
  row->exposure = value(18);
  // The counts arrive as text; an empty or non-numeric one becomes 0.
  row->imageCount = std::atoi(value(20).c_str());
  row->rows = std::atoi(value(21).c_str());
  row->columns = std::atoi(value(22).c_str());
  // Placed directly below the study row, ahead of its other series whatever its number: with the
  // study at 3, the copy takes 4 and the rest move down.
  studyTable->insertItem(studyPos + 1, row);
  row->release();
}
