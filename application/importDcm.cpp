#include "application/importDcm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "engine/base/Log.h"
#include "public/kyui/CityHash64.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmGet.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyDBUtil.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyThread.h"
#include "public/kyui/KyThreadRequest.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> missingInstanceCounter{0};

bool isRefusal(importOutcome outcome) {
  return outcome != importOutcome::imported && outcome != importOutcome::alreadyStored;
}

// An open file descriptor, closed with its scope.
struct Fd {
  explicit Fd(int value = -1) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

bool readAt(int fd, off_t at, char* out, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd, out + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the whole source into the target: in the kernel where it can, else through a
// buffer.
bool copyBytes(int source, int target, size_t size) {
  size_t done = 0;
  while (done < size) {
    loff_t in = static_cast<loff_t>(done);
    const ssize_t n = ::copy_file_range(source, &in, target, nullptr, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == size) return true;
  if (done != 0) return false;  // the source changed under us
  std::vector<char> buffer(std::min<size_t>(size, 1 << 20));
  for (; done < size;) {
    const size_t part = std::min(buffer.size(), size - done);
    if (!readAt(source, static_cast<off_t>(done), buffer.data(), part) ||
        !writeAll(target, buffer.data(), part))
      return false;
    done += part;
  }
  return true;
}

// True when the two files hold the same bytes; with `durable` the other one's data is
// synced too (an earlier import may have left it unsynced).
bool sameBytes(int source, size_t size, const std::string& path, bool durable) {
  Fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (other.fd < 0 || ::fstat(other.fd, &st) != 0 || static_cast<size_t>(st.st_size) != size)
    return false;
  if (durable && ::fdatasync(other.fd) != 0) return false;
  std::vector<char> a(std::min<size_t>(size, 1 << 20)), b(a.size());
  for (size_t done = 0; done < size;) {
    const size_t part = std::min(a.size(), size - done);
    if (!readAt(source, static_cast<off_t>(done), a.data(), part) ||
        !readAt(other.fd, static_cast<off_t>(done), b.data(), part) ||
        std::memcmp(a.data(), b.data(), part) != 0)
      return false;
    done += part;
  }
  return true;
}

enum class Publish { written, exists, failed };

// Writes the copy without a name, then gives it the target's name only when no file has
// it: a cut copy is never seen, and two workers storing one instance at once never
// replace each other's copy. With `durable` the data is synced before it is named.
Publish publishCopy(int source, size_t size, const std::string& dir, const std::string& path,
                    bool durable) {
  Fd copy(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (copy.fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    copy.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  }
  if (copy.fd >= 0) {
    if (!copyBytes(source, copy.fd, size) || (durable && ::fdatasync(copy.fd) != 0))
      return Publish::failed;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", copy.fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Publish::written;
    return errno == EEXIST ? Publish::exists : Publish::failed;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Publish::failed;
  // A file system without unnamed files: a temporary name, moved without replacing.
  std::string temp = path + ".XXXXXX";
  Fd named(mkstemp(&temp[0]));
  if (named.fd < 0) return Publish::failed;
  Publish result = Publish::failed;
  if (copyBytes(source, named.fd, size) && ::fchmod(named.fd, 0644) == 0 &&
      (!durable || ::fdatasync(named.fd) == 0)) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return Publish::written;
    if (errno == EEXIST) {
      result = Publish::exists;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // No no-replace renames either: a hard link refuses an existing name too.
      if (::link(temp.c_str(), path.c_str()) == 0) result = Publish::written;
      else if (errno == EEXIST) result = Publish::exists;
    }
  }
  ::unlink(temp.c_str());
  return result;
}

// Told by the database how the rows of one copy ended; removes an owned source once they
// are committed.
class importSaveListener : public dicomDBSaveListener {
 public:
  importSaveListener(std::string source, bool deleteSource, importDcm::Done done)
      : source_(std::move(source)), deleteSource_(deleteSource), done_(std::move(done)) {}
  ~importSaveListener() override {
    if (!finished_) report(importOutcome::notSaved);
  }
  void saveFinished(Result result) override {
    finished_ = true;
    if (result == Result::failed) {
      report(importOutcome::notSaved);
      return;
    }
    if (deleteSource_) ::unlink(source_.c_str());
    report(result == Result::saved ? importOutcome::imported : importOutcome::alreadyStored);
  }
  bool durable() const override { return deleteSource_; }

 private:
  void report(importOutcome outcome) {
    if (done_) done_(source_, outcome);
  }
  const std::string source_;
  const bool deleteSource_;
  const importDcm::Done done_;
  bool finished_ = false;
};

// Opens the source and reads its headers into the reader, in the interface's language of
// the moment: imported when it is an image the store takes, else the refusal. `in` holds
// the open source, `size` its size.
importOutcome readSource(const std::string& source, dcmFileInfo& reader, Fd& in, size_t& size) {
  reader.convertNames = dcmSDK::readerNameConversion();
  // The reader keeps 1,023 bytes of a path: a longer one would name another file.
  if (source.size() >= 1024) return importOutcome::unreadable;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return importOutcome::unreadable;
  size = static_cast<size_t>(st.st_size);
  if (size == 0) return importOutcome::notDicom;
  // One pass of the reader over the headers; a file whose data set does not read to the
  // end would be stored without its UIDs.
  if (!reader.openAndLoad(source.c_str())) {
    char magic[4] = {};
    const bool part10 = size >= 132 && readAt(in.fd, 128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0;
    return part10 ? importOutcome::unreadable : importOutcome::notDicom;
  }
  // A DICOMDIR only lists the files beside it, which are imported themselves; stored, it
  // would make an image of a patient "ANONYMOUS" that has no picture.
  if (reader.isMediaDirectory()) return importOutcome::directory;
  if (!reader.hasImagePixels()) return importOutcome::noPixels;
  return importOutcome::imported;
}

// The identifiers of the file the reader holds, empty ones substituted, and the store's
// folder of its series.
struct FileValues {
  std::string studyUID, seriesUID, name, patientID, imageUID;
  std::string folder;  // patient / study hash / series hash
};

FileValues valuesOf(dcmFileInfo& reader) {
  FileValues v;
  v.studyUID = reader.getTagString(0x0020, 0x000D);
  v.seriesUID = reader.getTagString(0x0020, 0x000E);
  v.name = reader.getTagString(0x0010, 0x0010);
  v.patientID = reader.getTagString(0x0010, 0x0020);
  v.imageUID = reader.getTagString(0x0008, 0x0018);
  if (v.studyUID.empty()) v.studyUID = "unknownStudy";
  if (v.seriesUID.empty()) v.seriesUID = "unknownSeries";
  if (v.name.empty()) v.name = "ANONYMOUS";
  if (v.patientID.empty()) v.patientID = "EmptyID";
  v.folder = importDcm::mapFileNameChars(v.name + "_" + v.patientID) + "/" + KyUI::hashText(v.studyUID) +
             "/" + KyUI::hashText(v.seriesUID);
  v.patientID = importDcm::mapFileNameChars(v.patientID);
  return v;
}

// The record of the copy `fileName` in the store's folder `folder` (relative, without
// its trailing "/").
dicomFileRecord* recordOf(dcmFileInfo& reader, const FileValues& v, const std::string& folder,
                          const std::string& fileName, bool numberNow = true) {
  auto* record = new dicomFileRecord();
  dicomFileRecord::set(record->modality, reader.getTagString(0x0008, 0x0060));
  dicomFileRecord::set(record->studyUID, v.studyUID);
  dicomFileRecord::set(record->studyIDHospital, reader.getTagString(0x0020, 0x0010));
  // Dates and times in their stored forms, whatever form the file has them in.
  dicomFileRecord::set(record->studyDate, dcmSDK::normalDate(reader.getTagString(0x0008, 0x0020)));
  dicomFileRecord::set(record->studyTime, dcmSDK::normalTime(reader.getTagString(0x0008, 0x0030)), 6);
  dicomFileRecord::set(record->seriesUID, v.seriesUID);
  dicomFileRecord::set(record->seriesDate, dcmSDK::normalDate(reader.getTagString(0x0008, 0x0021)));
  dicomFileRecord::set(record->seriesTime, dcmSDK::normalTime(reader.getTagString(0x0008, 0x0031)), 6);
  dicomFileRecord::set(record->studyDesc, reader.getTagString(0x0008, 0x1030));
  dicomFileRecord::set(record->seriesDesc, reader.getTagString(0x0008, 0x103E));
  std::string instance = reader.getTagString(0x0020, 0x0013);
  // Without both numbers the copy's name (from the source name) keeps the substitute UID
  // the same on the next import of the file.
  const std::string substitute = "unknownImageUID_" + (instance.empty() ? fileName : instance);
  // Without numberNow the caller numbers it when its turn comes (an empty instanceID).
  if (instance.empty() && numberNow) instance = std::to_string(missingInstanceCounter.fetch_add(1));
  dicomFileRecord::set(record->imageUID, v.imageUID.empty() ? substitute : v.imageUID);
  dicomFileRecord::set(record->name, v.name);
  dicomFileRecord::set(record->patientIDHospital, v.patientID);
  dicomFileRecord::set(record->birthday, dcmSDK::normalDate(reader.getTagString(0x0010, 0x0030)));
  dicomFileRecord::set(record->sex, dcmSDK::recordSex(reader.getTagString(0x0010, 0x0040)));
  dicomFileRecord::set(record->instanceID, instance);
  dicomFileRecord::set(record->file, fileName);
  dicomFileRecord::set(record->path, folder + "/");
  return record;
}

// Posts the record (2014) for the database, which tells the listener how the rows ended;
// it removes an owned source then. Takes the record.
void announce(dicomFileRecord* record, const std::string& source, bool deleteSource,
              importDcm::Done done) {
  auto* data = new KyUI::KyNotificationData();
  data->setData(record);  // the database takes it and frees it
  auto* listener = new importSaveListener(source, deleteSource, std::move(done));
  data->setObject(listener);
  listener->release();
  KyUI::KyNotificationCenter::getInstance()->postNotification(
      nullptr, dicomDBMessage::kFileStored, data, nullptr, true);
  data->release();
}

// Saves the rows of a copy of the store (relative path "patient/study/series/name") that
// has none, naming it where it lies. Any thread.
void importStored(const std::string& folder, const std::string& relative, dcmFileInfo& reader,
                  const importDcm::Done& done) {
  const std::string path = folder + relative;
  Fd in;
  size_t size = 0;
  const importOutcome read = readSource(path, reader, in, size);
  if (read != importOutcome::imported) {
    if (done) done(path, read);
    return;
  }
  const size_t slash = relative.rfind('/');
  announce(recordOf(reader, valuesOf(reader), relative.substr(0, slash), relative.substr(slash + 1)), path,
           false, done);
}

std::string timeText() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// The import log: one line per entry, control bytes of names shown as "?", each line cut
// at kMaxLine; at kMaxSize the file becomes path + ".1" (replacing the older one). Any
// thread.
class importDcm::Log {
 public:
  static constexpr size_t kMaxLine = 2048;
  static constexpr long kMaxSize = 1 << 20;

  explicit Log(std::string path) : path_(std::move(path)) {}
  ~Log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void line(const std::string& text) {
    std::string out = timeText() + " " + text;
    if (out.size() > kMaxLine) out.resize(kMaxLine);
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    out += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) {
      file_ = std::fopen(path_.c_str(), "a");
      if (file_ == nullptr) return;
      std::fseek(file_, 0, SEEK_END);
      size_ = std::ftell(file_);
    }
    if (size_ > 0 && size_ + static_cast<long>(out.size()) > kMaxSize) {
      std::fclose(file_);
      std::rename(path_.c_str(), (path_ + ".1").c_str());
      file_ = std::fopen(path_.c_str(), "a");
      size_ = 0;
      if (file_ == nullptr) return;
    }
    std::fwrite(out.data(), 1, out.size(), file_);
    std::fflush(file_);
    size_ += static_cast<long>(out.size());
  }

 private:
  const std::string path_;
  std::mutex mutex_;
  FILE* file_ = nullptr;  // guarded by mutex_
  long size_ = 0;         // guarded by mutex_
};

// The mark of the import under way: a first line "done D of T" (fixed width, rewritten in
// place as files finish) and a line naming what is imported. Removed when the import ends,
// so a mark found at start-up is an import an earlier run did not see to its end. Used
// under the session's lock.
class importDcm::Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  ~Journal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void write(int done, int total, const std::string& sources) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    std::string named = sources;
    for (char& c : named)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';  // one line
    const std::string text = counts(done, total) + named + "\n";
    if (::ftruncate(fd_, 0) == 0) writeAt(text, 0);
  }
  void setDone(int done, int total) {
    if (fd_ >= 0) writeAt(counts(done, total), 0);
  }
  void remove() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  // Reads a mark an earlier run left into the report's cut-short fields and removes it;
  // false when there is none.
  static bool takeLeft(const std::string& path, importReport* report) {
    std::string text;
    {
      Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.fd < 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    }
    ::unlink(path.c_str());
    int done = 0, total = 0;
    if (std::sscanf(text.c_str(), "done %d of %d", &done, &total) != 2 || total <= 0) return false;
    report->cutShortDone = std::clamp(done, 0, total);
    report->cutShortTotal = total;
    const size_t line = text.find('\n');
    report->cutShortSources = line == std::string::npos ? std::string() : text.substr(line + 1);
    while (!report->cutShortSources.empty() && report->cutShortSources.back() == '\n')
      report->cutShortSources.pop_back();
    return true;
  }

 private:
  static std::string counts(int done, int total) {
    char text[64];
    std::snprintf(text, sizeof text, "done %010d of %010d\n", done, total);
    return text;
  }
  void writeAt(const std::string& text, off_t at) {
    for (size_t written = 0; written < text.size();) {
      const ssize_t n = ::pwrite(fd_, text.data() + written, text.size() - written,
                                 at + static_cast<off_t>(written));
      if (n <= 0) return;
      written += static_cast<size_t>(n);
    }
  }

  const std::string path_;
  int fd_ = -1;
};

// The counts of one import. The main thread adds files and holds the session open while
// more are to come (a retrieve, a check of the store); workers and the database's thread
// finish them.
struct importDcm::Session {
  Session(std::shared_ptr<Log> log, std::shared_ptr<Journal> journal, const importReport& cutShort)
      : log_(std::move(log)), journal_(std::move(journal)) {
    report_.cutShortDone = cutShort.cutShortDone;
    report_.cutShortTotal = cutShort.cutShortTotal;
    report_.cutShortSources = cutShort.cutShortSources;
  }

  // Adds files to a session the caller holds.
  void add(int files, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.total += files;
    if (log_) log_->line("import of " + what + ": " + std::to_string(files) + " files");
    if (sources_.size() < 3)
      sources_.push_back(what);
    else
      ++moreSources_;
    if (journal_ && files > 0) journal_->write(report_.finished(), report_.total, sourcesText());
  }
  void finish(const std::string& source, importOutcome outcome) {
    std::string summary;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++report_.counts[static_cast<int>(outcome)];
      if (journal_) journal_->setDone(report_.finished(), report_.total);
      summary = endIfDone();
    }
    if (!log_) return;
    if (isRefusal(outcome))
      log_->line(std::string("refused, ") + importReport::outcomeName(outcome) + ": " + source);
    if (!summary.empty()) log_->line("import done: " + summary);
  }
  // Keeps the session from ending until release(). False when it is over; with `reopen`
  // an ended session is held again (files it took before the hold are of the same import).
  bool hold(bool reopen) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (over_ && !reopen) return false;
    over_ = false;
    ++holds_;
    return true;
  }
  void release() {
    std::string summary;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (holds_ > 0) --holds_;
      summary = endIfDone();
    }
    if (log_ && !summary.empty()) log_->line("import done: " + summary);
  }
  // The files the retrieves under way announce; those queued after this notice are taken
  // for theirs until the next one.
  void setAwaited(int files) {
    std::lock_guard<std::mutex> lock(mutex_);
    awaited_ = files;
    totalAtAwaited_ = report_.total;
  }
  importReport report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    importReport report = report_;
    report.open = holds_ > 0;
    if (!over_) report.awaited = std::max(0, awaited_ - (report_.total - totalAtAwaited_));
    return report;
  }
  // An archive of this import whose files are not imported. Of a session the caller holds.
  void noteArchive(bool stoppedAtBound) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(stoppedAtBound ? report_.archivesStopped : report_.archivesRefused);
  }

 private:
  // The summary when this ends the session (every file finished, nothing holds it), else
  // empty. Under mutex_.
  std::string endIfDone() {
    if (over_ || holds_ > 0 || report_.finished() < report_.total) return std::string();
    over_ = true;
    awaited_ = 0;
    if (journal_) journal_->remove();
    return report_.total > 0 ? report_.text() : std::string();
  }
  // What the session imports, as the mark names it. Under mutex_.
  std::string sourcesText() const {
    std::string text;
    for (const std::string& source : sources_) text += (text.empty() ? "" : ", ") + source;
    if (moreSources_ > 0) text += " and " + std::to_string(moreSources_) + " more";
    return text;
  }

  const std::shared_ptr<Log> log_;
  const std::shared_ptr<Journal> journal_;
  std::vector<std::string> sources_;  // guarded by mutex_: the first three
  int moreSources_ = 0;               // guarded by mutex_
  mutable std::mutex mutex_;
  importReport report_;  // guarded by mutex_
  int holds_ = 0;           // guarded by mutex_
  int awaited_ = 0;         // guarded by mutex_
  int totalAtAwaited_ = 0;  // guarded by mutex_
  bool over_ = false;       // guarded by mutex_
};

// Files waiting for a worker, one queue for all of them so that none sits idle while
// another still has a backlog. The workers copy files side by side, but each file's turn
// to be announced (its instance number counted out, its 2014 posted) comes in queue
// order, as with one worker: the rows come in the order of the files. Any thread.
struct importDcm::Queue {
  static constexpr uint64_t kNoTurn = ~uint64_t{0};
  struct Job {
    std::string file;
    bool deleteSource = false;
    std::shared_ptr<Session> session;
    dicomDB* check = nullptr;  // retained: the store is checked for copies without rows
    fs::file_time_type before{};  // of the check: copies written since are in flight
    uint64_t turn = kNoTurn;      // of a file, given by push
  };
  // False when closed: the job is not taken.
  bool push(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (job.check == nullptr) job.turn = turns_++;
    jobs_.push_back(std::move(job));
    return true;
  }
  bool pop(Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
  }
  // Drops the waiting jobs; workers stop after the file in hand. The turns of the dropped
  // files pass, so those of the files in hand come.
  void close() {
    std::deque<Job> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(jobs_);
    }
    for (Job& job : dropped) {
      if (job.check != nullptr) job.check->release();
      if (job.turn != kNoTurn) takeTurn(job.turn, nullptr);
    }
  }
  // Runs `go` (may be empty: nothing to announce) at the file's turn: now when every file
  // queued before it has had its turn, else when the last of them has.
  void takeTurn(uint64_t turn, std::function<void()> go) {
    std::lock_guard<std::mutex> lock(turnMutex_);
    waiting_[turn] = std::move(go);
    while (!waiting_.empty() && waiting_.begin()->first == nextTurn_) {
      std::function<void()> next = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
      ++nextTurn_;
      if (next) next();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Job> jobs_;  // guarded by mutex_
  bool closed_ = false;   // guarded by mutex_
  uint64_t turns_ = 0;    // guarded by mutex_: turns given out
  std::mutex turnMutex_;
  uint64_t nextTurn_ = 0;                                // guarded by turnMutex_
  std::map<uint64_t, std::function<void()>> waiting_;  // guarded by turnMutex_
};

namespace {

// Whoever waits for a file (the query screen for its downloads) learns how it ended.
void announceDone(const std::string& source, importOutcome outcome) {
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  if (!centre->hasObservers(importMessage::kFileDone)) return;
  auto* data = new KyUI::KyNotificationData();
  data->setString(source);
  data->setIntValue(isRefusal(outcome) ? 0 : 1);
  centre->postNotification(nullptr, importMessage::kFileDone, data, nullptr, true);
  data->release();
}

// The copies of the store written before `before`: files named by the store (decimal
// hashes) three folders down (patient / study / series), as relative paths. Thumbnails,
// the database and the "reformat" folder are not among them.
std::vector<std::string> storedCopies(const std::string& folder, fs::file_time_type before) {
  std::vector<std::string> copies;
  auto folders = [](const fs::path& parent) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      if (it->is_directory(e) && !it->is_symlink(e)) out.push_back(it->path());
    }
    return out;
  };
  for (const fs::path& patient : folders(folder))
    for (const fs::path& study : folders(patient))
      for (const fs::path& series : folders(study)) {
        std::error_code ec;
        for (fs::directory_iterator it(series, ec), end; !ec && it != end; it.increment(ec)) {
          std::error_code e;
          const std::string name = it->path().filename().string();
          if (!it->is_regular_file(e) || it->is_symlink(e) || name.empty() ||
              name.find_first_not_of("0123456789") != std::string::npos ||
              !(it->last_write_time(e) < before) || e)
            continue;
          copies.push_back(patient.filename().string() + "/" + study.filename().string() + "/" +
                           series.filename().string() + "/" + name);
        }
      }
  return copies;
}

// The files the database has rows for, as paths relative to the DICOM folder. False when
// it is not open or cannot be read.
bool knownFiles(dicomDB& db, std::set<std::string>& files) {
  std::vector<std::string> list;
  if (!db.isOpened() || !db.getStoredFiles("", list)) return false;
  files.insert(list.begin(), list.end());
  return true;
}

// Tells a worker to take files from the queue until it is empty.
class importRequest : public KyUI::KyThreadRequest {
 public:
  std::shared_ptr<importDcm::Queue> queue;
};

}  // namespace

class importThread : public KyUI::KyThread {
 public:
  importThread() = default;
  std::string targetFolder;
  std::atomic<int> finished{0};

 protected:
  ~importThread() override = default;
  void run(KyUI::KyThreadRequest* r) override {
    const std::shared_ptr<importDcm::Queue> queue = static_cast<importRequest*>(r)->queue;
    importDcm::Queue::Job job;
    std::string summary;
    while (queue->pop(job)) {
      std::shared_ptr<importDcm::Session> session = job.session;
      const importDcm::Done done = [session](const std::string& source, importOutcome outcome) {
        session->finish(source, outcome);
        announceDone(source, outcome);
      };
      if (job.check != nullptr) {
        checkStore(*job.check, job.before, session, done);
        job.check->release();
        session->release();
        continue;
      }
      importInTurn(*queue, job, done);
      finished.fetch_add(1);
    }
  }

 private:
  // The file's copy now; its announcement (or nothing, for a refusal) at its turn.
  void importInTurn(importDcm::Queue& queue, const importDcm::Queue::Job& job, const importDcm::Done& done) {
    dicomFileRecord* record = nullptr;
    importDcm::importCopy(job.file, reader_, targetFolder, job.deleteSource, done, &record);
    if (record == nullptr) {
      queue.takeTurn(job.turn, nullptr);
      return;
    }
    const std::string source = job.file;
    const bool deleteSource = job.deleteSource;
    queue.takeTurn(job.turn, [record, source, deleteSource, done] {
      if (record->instanceID[0] == '\0')
        dicomFileRecord::set(record->instanceID, std::to_string(missingInstanceCounter.fetch_add(1)));
      announce(record, source, deleteSource, done);
    });
  }
  // Imports the copies without rows where they lie. The tree is listed before the rows
  // are read, so that a copy whose rows are saved meanwhile is not taken for one without;
  // copies written since the check was asked for belong to imports under way.
  void checkStore(dicomDB& db, fs::file_time_type before,
                  const std::shared_ptr<importDcm::Session>& session, const importDcm::Done& done) {
    if (targetFolder.empty()) return;
    const std::vector<std::string> copies = storedCopies(targetFolder, before);
    std::set<std::string> known;
    if (copies.empty() || !knownFiles(db, known)) return;
    std::vector<std::string> missing;
    for (const std::string& copy : copies)
      if (known.count(copy) == 0) missing.push_back(copy);
    if (missing.empty()) return;
    session->add(static_cast<int>(missing.size()), "copies without rows in " + targetFolder);
    for (const std::string& copy : missing) {
      importStored(targetFolder, copy, reader_, done);
      finished.fetch_add(1);
    }
  }

  dcmFileInfo reader_;
};

int importReport::finished() const {
  int sum = 0;
  for (int n : counts) sum += n;
  return sum;
}

int importReport::refused() const {
  return finished() - count(importOutcome::imported) - count(importOutcome::alreadyStored);
}

const char* importReport::outcomeName(importOutcome outcome) {
  switch (outcome) {
    case importOutcome::imported: return "imported";
    case importOutcome::alreadyStored: return "already stored";
    case importOutcome::notDicom: return "not DICOM";
    case importOutcome::unreadable: return "unreadable";
    case importOutcome::noPixels: return "no pixels";
    case importOutcome::directory: return "DICOMDIR";
    case importOutcome::conflict: return "another file with its instance UID is stored";
    case importOutcome::notCopied: return "not copied";
    case importOutcome::notSaved: return "not saved";
  }
  return "";
}

std::string importReport::text(const Words& words) const {
  auto word = [&words](int index, const char* english) {
    return index < static_cast<int>(words.size()) && !words[index].empty() ? words[index]
                                                                            : std::string(english);
  };
  const std::string importedWord = word(kOutcomes, "Imported");
  const std::string alreadyWord = word(kOutcomes + 1, "already stored");
  const std::string refusedWord = word(kOutcomes + 2, "refused");
  std::string notes;
  if (archivesStopped > 0)
    notes += ", " + word(kOutcomes + 4, "archive stopped, it unpacks to too much") + ": " +
             std::to_string(archivesStopped);
  if (archivesRefused > 0)
    notes += ", " + word(kOutcomes + 5, "archive not unpacked") + ": " + std::to_string(archivesRefused);
  if (cutShortTotal > 0)
    notes += ". " + word(kOutcomes + 6, "The import before was cut short") + ": " +
             std::to_string(cutShortDone) + " / " + std::to_string(cutShortTotal) + " " +
             word(kOutcomes + 7, "files done") +
             (cutShortSources.empty() ? std::string() : " (" + cutShortSources + ")");
  if (running()) {
    return word(kOutcomes + 3, "Importing") + " " + std::to_string(finished()) + " / " +
           std::to_string(total + awaited) + notes;
  }
  std::string out = importedWord + ": " + std::to_string(count(importOutcome::imported));
  if (count(importOutcome::alreadyStored) > 0)
    out += ", " + alreadyWord + ": " + std::to_string(count(importOutcome::alreadyStored));
  if (refused() > 0) {
    out += ", " + refusedWord + ": " + std::to_string(refused()) + " (";
    bool first = true;
    for (int i = 0; i < kOutcomes; ++i) {
      const auto outcome = static_cast<importOutcome>(i);
      if (!isRefusal(outcome) || counts[i] == 0) continue;
      out += (first ? "" : ", ") + word(i, outcomeName(outcome)) + ": " + std::to_string(counts[i]);
      first = false;
    }
    out += ")";
  }
  return out + notes;
}

importDcm* importDcm::create() {
  auto* importer = new importDcm();
  if (!importer->init()) {
    importer->release();
    return nullptr;
  }
  importer->autorelease();
  return importer;
}

importDcm::importDcm() : queue_(std::make_shared<Queue>()) {}

importDcm::~importDcm() { close(); }

int importDcm::workerCount() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

bool importDcm::init() {
  if (workers_.empty())
    for (int i = 0; i < workerCount(); ++i) workers_.push_back(new importThread());
  if (!observing_) {
    observing_ = true;
    for (int id : {dataServiceMessage::kGetProgress, dataServiceMessage::kGetDone, dataServiceMessage::kGetFailed})
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          this, nullptr,
          [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
            if (data != nullptr) onRetrieveNotice(messageId, data->getString());
          },
          id, nullptr);
  }
  return true;
}

void importDcm::close() {
  if (observing_) KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  observing_ = false;
  queue_->close();
  for (importThread* worker : workers_) destroyThread(worker);
  workers_.clear();
  retrieves_.clear();
  retrieveSession_.reset();
}

void importDcm::setTargetFolder(const std::string& folder) {
  for (importThread* worker : workers_) worker->targetFolder = folder;
}

void importDcm::setLogFile(const std::string& path) {
  log_ = path.empty() ? nullptr : std::make_shared<Log>(path);
}

void importDcm::setJournalFile(const std::string& path) {
  journal_ = path.empty() ? nullptr : std::make_shared<Journal>(path);
  if (!journal_ || !Journal::takeLeft(path, &cutShort_)) return;
  const std::string line =
      "the import of " + cutShort_.cutShortSources + " was cut short: " + std::to_string(cutShort_.cutShortDone) +
      " of its " + std::to_string(cutShort_.cutShortTotal) +
      " files were done; the copies it left are imported again, the rest were never copied";
  if (log_) log_->line(line);
  ge::log("%s", line.c_str());
}

void importDcm::refuseArchive(const std::string& archive, bool stoppedAtBound) {
  const std::shared_ptr<Session> session = openSession();
  session->noteArchive(stoppedAtBound);
  const std::string line = std::string("archive ") +
                           (stoppedAtBound ? "stopped, it unpacks to more than its bound allows: "
                                           : "not unpacked: ") +
                           archive + "; none of its files imported";
  if (log_) log_->line(line);
  ge::log("%s", line.c_str());
  session->release();
}

std::shared_ptr<importDcm::Session> importDcm::newSession() {
  auto session = std::make_shared<Session>(log_, journal_, cutShort_);
  cutShort_ = importReport();
  session->hold(false);
  return session;
}

int importDcm::finishedCount() const {
  int finished = 0;
  for (const importThread* worker : workers_) finished += worker->finished.load();
  return finished;
}

importReport importDcm::report() const { return session_ ? session_->report() : importReport(); }

std::shared_ptr<importDcm::Session> importDcm::openSession() {
  if (!session_ || !session_->hold(false)) session_ = newSession();
  return session_;
}

// A worker whose queue pass is over takes the next request; surplus ones find the queue
// empty.
static void wakeWorkers(const std::vector<importThread*>& workers,
                        const std::shared_ptr<importDcm::Queue>& queue) {
  for (importThread* worker : workers) {
    auto* request = new importRequest();
    request->queue = queue;
    worker->addRequest(request);
    request->release();
  }
}

int importDcm::importPath(const std::string& path, bool deleteSource) {
  if (workers_.empty()) return 0;
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    files.push_back(path);
  } else {
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) continue;
      if (it->path().filename() == ".DS_Store") continue;
      files.push_back(it->path().string());
    }
  }
  // Held while the files are counted and queued, so that the report cannot end half-way.
  const std::shared_ptr<Session> session = openSession();
  session->add(static_cast<int>(files.size()), path);
  int queued = 0;
  for (const std::string& file : files) {
    if (queue_->push({file, deleteSource, session, nullptr, {}})) ++queued;
    else session->finish(file, importOutcome::notCopied);  // the importer is closing
  }
  session->release();
  wakeWorkers(workers_, queue_);
  return queued;
}

bool importDcm::importUnsaved(dicomDB* db) {
  if (workers_.empty() || db == nullptr || workers_.front()->targetFolder.empty()) return false;
  // The check holds the report open until it is through; its worker releases it.
  const std::shared_ptr<Session> session = openSession();
  db->retain();
  if (!queue_->push({std::string(), false, session, db, fs::file_time_type::clock::now()})) {
    db->release();
    session->release();
    return false;
  }
  wakeWorkers(workers_, queue_);
  return true;
}

// The retrieve notices of the data service: from a series' first progress to its end the
// files it hands over (each imported on its own) are one import.
void importDcm::onRetrieveNotice(int messageId, const std::string& text) {
  std::string series;
  int remaining = 0, delivered = 0;
  if (messageId == dataServiceMessage::kGetProgress) {
    // "series|remaining|completed|failed|warning"
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar; (bar = text.find('|', from)) != std::string::npos; from = bar + 1)
      parts.push_back(text.substr(from, bar - from));
    parts.push_back(text.substr(from));
    if (parts.size() != 5 || parts[0].empty()) return;
    series = parts[0];
    remaining = std::max(0, std::atoi(parts[1].c_str()));
    delivered = std::atoi(parts[2].c_str()) + std::atoi(parts[4].c_str());
  } else {
    const std::vector<std::string> fields = dcmSDK::dcmGet::splitFields(text, 10);
    if (fields.size() != 10) return;
    series = fields[5];
  }
  const auto it = retrieves_.find(series);
  if (messageId != dataServiceMessage::kGetProgress) {
    if (it == retrieves_.end()) return;
    retrieves_.erase(it);
  } else if (it != retrieves_.end()) {
    it->second = remaining;
  } else {
    if (remaining == 0) return;  // its last notice: the end follows
    if (retrieves_.empty()) {
      // The files it delivered before this notice went into the last session, which may
      // have ended already.
      if (!session_ || !session_->hold(delivered > 0)) session_ = newSession();
      retrieveSession_ = session_;
    }
    retrieves_[series] = remaining;
  }
  if (!retrieveSession_) return;
  if (retrieves_.empty()) {
    retrieveSession_->release();
    retrieveSession_.reset();
    return;
  }
  int awaited = 0;
  for (const auto& entry : retrieves_) awaited += entry.second;
  retrieveSession_->setAwaited(awaited);
}

// The storage server's table, so that imported and received files of a patient share its
// folder.
std::string importDcm::mapFileNameChars(const std::string& text) {
  return dcmSDK::toFileNameText(text);
}

bool importDcm::importFile(const std::string& source, dcmFileInfo& reader,
                           const std::string& targetFolder, bool deleteSource,
                           std::string& summary, Done done) {
  dicomFileRecord* record = nullptr;
  if (!importCopy(source, reader, targetFolder, deleteSource, done, &record, &summary)) return false;
  announce(record, source, deleteSource, std::move(done));
  return true;
}

bool importDcm::importCopy(const std::string& source, dcmFileInfo& reader,
                           const std::string& targetFolder, bool deleteSource, const Done& done,
                           dicomFileRecord** record, std::string* summaryOut) {
  std::string ignored;
  std::string& summary = summaryOut != nullptr ? *summaryOut : ignored;
  summary.clear();
  *record = nullptr;
  auto refuse = [&](importOutcome outcome) {
    // The debug log's line of every failure (the program's debug log prints nothing).
    KyUI::logDebug("import fail:%s", source.c_str());
    if (done) done(source, outcome);
    return false;
  };
  std::string trimmed = source;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of("/\\");
  if (slash == std::string::npos || targetFolder.empty()) {
    if (done) done(source, importOutcome::unreadable);  // no file to name: not even a log line
    return false;
  }
  const std::string sourceName = trimmed.substr(slash + 1);
  Fd in;
  size_t size = 0;
  const importOutcome read = readSource(source, reader, in, size);
  if (read != importOutcome::imported) return refuse(read);
  const FileValues values = valuesOf(reader);
  const std::string fileName = KyUI::hashText(values.imageUID.empty() ? sourceName : values.imageUID);
  summary = values.folder + "," + values.patientID;

  const std::string targetDir = targetFolder + values.folder + "/";
  const std::string target = targetDir + fileName;
  // A copy of the same instance is left alone; another file under its UID is refused
  // rather than replacing what the store's rows describe.
  const Publish published = publishCopy(in.fd, size, targetDir, target, deleteSource);
  if (published == Publish::failed) return refuse(importOutcome::notCopied);
  if (published == Publish::exists && !sameBytes(in.fd, size, target, deleteSource))
    return refuse(importOutcome::conflict);

  // The direct call numbers a file without one at once; a worker at the file's turn.
  *record = recordOf(reader, values, values.folder, fileName, summaryOut != nullptr);
  summary += std::string(",") + (*record)->name + "," + (*record)->sex + "," + (*record)->birthday;
  return true;
}
