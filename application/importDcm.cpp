#include "application/importDcm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "public/kyui/CityHash64.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyThread.h"
#include "public/kyui/KyThreadRequest.h"

namespace fs = std::filesystem;

namespace {

void logDebug(const char* format, const std::string& path) { (void)format, (void)path; }

std::atomic<int> missingInstanceCounter{0};

bool readAll(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

enum class Publish { written, exists, failed };

// Writes a temporary of its own beside the target and moves it into place only when no
// file has that name, so a cut copy is never seen and two workers storing one instance at
// once never replace each other's copy.
Publish writeNew(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return Publish::failed;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::fchmod(fd, 0644) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  Publish result = Publish::failed;
  if (ok) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return Publish::written;
    if (errno == EEXIST) {
      result = Publish::exists;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // A file system without no-replace renames: a hard link refuses an existing name too.
      if (::link(temp.c_str(), path.c_str()) == 0) result = Publish::written;
      else if (errno == EEXIST) result = Publish::exists;
    }
  }
  ::unlink(temp.c_str());
  return result;
}

}  // namespace

class importThread : public KyUI::KyThread {
 public:
  std::string targetFolder;
  std::atomic<int> finished{0};

 protected:
  ~importThread() override = default;
  void run(KyUI::KyThreadRequest* request) override {
    std::string summary;
    importDcm::importFile(request->getText(), reader_, targetFolder, request->getInteger() != 0,
                          summary);
    finished.fetch_add(1);
  }

 private:
  dcmFileInfo reader_;
};

importDcm* importDcm::create() {
  auto* importer = new importDcm();
  if (!importer->init()) {
    importer->release();
    return nullptr;
  }
  importer->autorelease();
  return importer;
}

importDcm::importDcm() = default;

importDcm::~importDcm() { close(); }

int importDcm::workerCount() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

bool importDcm::init() {
  if (workers_.empty())
    for (int i = 0; i < workerCount(); ++i) workers_.push_back(new importThread());
  return true;
}

void importDcm::close() {
  for (importThread* worker : workers_) destroyThread(worker);
  workers_.clear();
}

void importDcm::setTargetFolder(const std::string& folder) {
  for (importThread* worker : workers_) worker->targetFolder = folder;
}

int importDcm::finishedCount() const {
  int finished = 0;
  for (const importThread* worker : workers_) finished += worker->finished.load();
  return finished;
}

int importDcm::importPath(const std::string& path, bool deleteSource) {
  if (workers_.empty()) return 0;
  int queued = 0;
  auto queue = [this, deleteSource, &queued](const std::string& file) {
    auto* request = new KyUI::KyThreadRequest();
    request->setText(file);
    request->setInteger(deleteSource ? 1 : 0);
    if (workers_[next_++ % workers_.size()]->addRequest(request)) ++queued;
    request->release();
  };
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    queue(path);
    return queued;
  }
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    if (it->path().filename() == ".DS_Store") continue;
    queue(it->path().string());
  }
  return queued;
}

// The storage server's table, so that imported and received files of a patient share its
// folder.
std::string importDcm::mapFileNameChars(const std::string& text) {
  return dcmSDK::toFileNameText(text);
}

bool importDcm::importFile(const std::string& source, dcmFileInfo& reader,
                           const std::string& targetFolder, bool deleteSource,
                           std::string& summary) {
  summary.clear();
  std::string trimmed = source;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of("/\\");
  if (slash == std::string::npos || targetFolder.empty()) return false;
  const std::string sourceName = trimmed.substr(slash + 1);
  // A file whose data set does not read to the end would be stored without its UIDs.
  if (source.size() >= 1024 || !reader.open(source.c_str()) || !reader.loadDataSet()) {
    logDebug("import fail:%s", source);
    return false;
  }
  // A DICOMDIR only lists the files beside it, which are imported themselves; stored, it
  // would make an image of a patient "ANONYMOUS" that has no picture.
  if (reader.isMediaDirectory()) {
    logDebug("import skip:%s", source);
    return false;
  }
  std::string studyUID = reader.getTagString(0x0020, 0x000D);
  std::string seriesUID = reader.getTagString(0x0020, 0x000E);
  std::string name = reader.getTagString(0x0010, 0x0010);
  std::string patientID = reader.getTagString(0x0010, 0x0020);
  const std::string imageUID = reader.getTagString(0x0008, 0x0018);
  const std::string fileName = KyUI::hashText(imageUID.empty() ? sourceName : imageUID);
  if (studyUID.empty()) studyUID = "unknownStudy";
  if (seriesUID.empty()) seriesUID = "unknownSeries";
  if (name.empty()) name = "ANONYMOUS";
  if (patientID.empty()) patientID = "EmptyID";
  const std::string folder = mapFileNameChars(name + "_" + patientID) + "/" +
                             KyUI::hashText(studyUID) + "/" +
                             KyUI::hashText(seriesUID);
  patientID = mapFileNameChars(patientID);
  summary = folder + "," + patientID;

  std::string bytes;
  if (!readAll(source, bytes) || bytes.empty()) {
    logDebug("import fail:%s", source);
    return false;
  }
  const std::string targetDir = targetFolder + folder + "/";
  std::error_code ec;
  fs::create_directories(targetDir, ec);
  if (ec) return false;
  const std::string target = targetDir + fileName;
  // A copy of the same instance is left alone; another file under its UID is refused
  // rather than replacing what the store's rows describe.
  std::string existing;
  const bool stored = readAll(target, existing);
  const Publish published = stored ? Publish::exists : writeNew(target, bytes);
  if (published == Publish::failed ||
      (published == Publish::exists && !((stored || readAll(target, existing)) && existing == bytes))) {
    logDebug("import fail:%s", source);
    return false;
  }

  auto* record = new dicomFileRecord();
  dicomFileRecord::set(record->modality, reader.getTagString(0x0008, 0x0060));
  dicomFileRecord::set(record->studyUID, studyUID);
  dicomFileRecord::set(record->studyIDHospital, reader.getTagString(0x0020, 0x0010));
  // Dates and times in their stored forms, whatever form the file has them in.
  dicomFileRecord::set(record->studyDate, dcmSDK::normalDate(reader.getTagString(0x0008, 0x0020)));
  dicomFileRecord::set(record->studyTime, dcmSDK::normalTime(reader.getTagString(0x0008, 0x0030)), 6);
  dicomFileRecord::set(record->seriesUID, seriesUID);
  dicomFileRecord::set(record->seriesDate, dcmSDK::normalDate(reader.getTagString(0x0008, 0x0021)));
  dicomFileRecord::set(record->seriesTime, dcmSDK::normalTime(reader.getTagString(0x0008, 0x0031)), 6);
  dicomFileRecord::set(record->studyDesc, reader.getTagString(0x0008, 0x1030));
  dicomFileRecord::set(record->seriesDesc, reader.getTagString(0x0008, 0x103E));
  std::string instance = reader.getTagString(0x0020, 0x0013);
  // Without both numbers the copy's name (from the source name) keeps the substitute UID
  // the same on the next import of the file.
  const std::string substitute = "unknownImageUID_" + (instance.empty() ? fileName : instance);
  if (instance.empty()) instance = std::to_string(missingInstanceCounter.fetch_add(1));
  dicomFileRecord::set(record->imageUID, imageUID.empty() ? substitute : imageUID);
  dicomFileRecord::set(record->name, name);
  dicomFileRecord::set(record->patientIDHospital, patientID);
  dicomFileRecord::set(record->birthday, dcmSDK::normalDate(reader.getTagString(0x0010, 0x0030)));
  dicomFileRecord::set(record->sex, dcmSDK::recordSex(reader.getTagString(0x0010, 0x0040)));
  dicomFileRecord::set(record->instanceID, instance);
  dicomFileRecord::set(record->file, fileName);
  dicomFileRecord::set(record->path, folder + "/");

  summary += std::string(",") + record->name + "," + record->sex + "," + record->birthday;
  auto* data = new KyUI::KyNotificationData();
  data->setOwnedData(record, [](void* p) { delete static_cast<dicomFileRecord*>(p); });
  KyUI::KyNotificationCenter::getInstance()->postNotification(
      nullptr, dicomDBMessage::kFileStored, data, nullptr, true);
  data->release();
  if (deleteSource) fs::remove(source, ec);
  return true;
}
