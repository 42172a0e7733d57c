/*
 * Adds favorites to the database: pictures, DICOM captures, text notes, voice notes and the time
 * marks that separate them. Every kind ends in insertFavorite, which does the insert in its own
 * transaction under the database lock and returns the new id or -1. Captures and notes first ask
 * for a time mark, which is added only when enough time has passed since the last one. Notes also
 * post notifications for the mark and for themselves, while captures leave announcing to their
 * caller.
 */
#include <sys/time.h>

#include <cstdlib>

#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "engine/base/Base64.h"
#include "engine/platform/PlatformPaths.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"

namespace {

void logFailure(const char* text) { dicomDBText::logLine(text); }

std::uint64_t nowMicroseconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

// The trailing slash matters to addFavoriteCapture: with it, "/data/docs2/a.jpg" does not pass as
// a path inside "/data/docs/".
std::string writableFolder() {
  std::string folder = ge::PlatformPaths::documentsDirectory();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int dicomDB::getMaxId(const std::string& table, const std::string& column) {
  // Names cannot be bound: only the store's own identifiers are read.
  for (char c : table + column)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return 0;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  KyUI::KyDBDataModel rows;
  if (!dbUtil_.getRecords("select max(" + column + ") from " + table, {}, &rows) ||
      rows.getRowCount() == 0 || rows.getRowColumnCount(0) == 0) {
    dbUtil_.rollback();
    return 0;
  }
  const std::string value = rows.getString(0, 0);
  // An empty table has no maximum; the text "None" is taken as that case and gives 0.
  return value == "None" ? 0 : std::atoi(value.c_str());
}

// The callers pass type 1 for a picture, 2 for a DICOM file, 3 for a time mark, 5 for a text note
// and 6 for a voice note. What the message column holds depends on the type.
int dicomDB::insertFavorite(int type, const std::string& message, const std::string& image,
                            const std::string& scale) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbUtil_.beginTransaction(1);
  const std::string now = dicomDBText::now();
  // The highest id plus one, taken in the insert itself: a max query of its own that
  // failed would end the transaction and give an id that is taken.
  if (dbUtil_.execute("insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) "
                      "values((select coalesce(max(ID),0)+1 from favorite),?,?,?,?,?,?,?)",
                      {std::to_string(type), message, "", image, "1", now, scale})) {
    // Read while the lock is still held, before another insert through this class can change it.
    const int id = static_cast<int>(dbUtil_.lastInsertId());
    if (dbUtil_.commit()) return id;
  }
  logFailure("failed to insert record into favorite.");
  dbUtil_.rollback();
  return -1;
}

void dicomDB::postFavorite(int messageId, const std::string& text, int id, int objectId) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(text);
  data->setIntValue(id);
  data->setObjectId(objectId);
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, messageId, data, nullptr, true);
  data->release();
}

// Returns -1 both when no mark is due and when the insert fails, so callers cannot tell the two
// apart.
int dicomDB::addFavoriteTimeMark() {
  if (!dbOpened_) return -1;
  const std::uint64_t now = nowMicroseconds();
  // Unsigned: a clock set back gives a huge difference, so a mark.
  if (now - lastTimeMark_ < kTimeMarkGapMicroseconds) return -1;
  // Set before the insert, so after a failed one the next try also waits for the full gap.
  lastTimeMark_ = now;
  return insertFavorite(3, "", "", "1.0");
}

int dicomDB::addFavoriteCapture(int type, const std::string& path, float scale) {
  if (!dbOpened_) return -1;
  addFavoriteTimeMark();
  // Captures live under the writable folder; a path elsewhere has no stored form.
  const std::string writable = writableFolder();
  if (path.compare(0, writable.size(), writable) != 0) {
    logFailure("failed to insert record into favorite.");
    return -1;
  }
  // Stored relative to the writable folder: with "/data/docs/" the path "/data/docs/cap/a.jpg"
  // becomes "cap/a.jpg".
  return insertFavorite(type, "", path.substr(writable.size()), KyUI::formatFloat(2, scale));
}

int dicomDB::addFavoriteImage(const std::string& path, float scale) {
  return addFavoriteCapture(1, path, scale);
}

int dicomDB::addFavoriteDicom(const std::string& path, float scale) {
  return addFavoriteCapture(2, path, scale);
}

int dicomDB::addFavoriteText(const std::string& text) {
  if (!dbOpened_) return -1;
  const int mark = addFavoriteTimeMark();
  // Ids start at 1, so a positive value means that a mark was really added.
  if (mark > 0) postFavorite(dicomDBMessage::kTimeMarkAdded, "", mark, 0);
  // The row holds the text in encoded form, while the notification below carries it as typed.
  const int id = insertFavorite(5, ge::textEncodeToString(text), "", "1");
  if (id >= 0) postFavorite(dicomDBMessage::kTextNoteAdded, text, id, 0);
  return id;
}

// The length in seconds is stored as the message and sent as the object id. The path must already
// be relative, as it is stored unchanged.
int dicomDB::addFavoriteVoice(int seconds, const std::string& relativePath) {
  if (!dbOpened_) return -1;
  const int mark = addFavoriteTimeMark();
  if (mark > 0) postFavorite(dicomDBMessage::kTimeMarkAdded, "", mark, 0);
  const int id = insertFavorite(6, std::to_string(seconds), relativePath, "1");
  if (id >= 0) postFavorite(dicomDBMessage::kVoiceNoteAdded, relativePath, id, seconds);
  return id;
}
