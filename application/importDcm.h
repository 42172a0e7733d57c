#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "public/kyui/KyObject.h"
#include "public/kyui/KyThreadSafeDestroy.h"

class dcmFileInfo;
class dicomDB;
struct dicomFileRecord;
class importThread;

/// How the import of one file ended.
enum class importOutcome {
  imported,       ///< copied into the store and its rows saved
  alreadyStored,  ///< the store held the instance already
  notDicom,       ///< not a DICOM file (no file meta information), or empty
  unreadable,     ///< cannot be read, or damaged or cut short
  noPixels,       ///< a DICOM file without an image: no pixel data, or Rows or Columns 0
  directory,      ///< a DICOMDIR: it only indexes other files
  conflict,       ///< the store holds another file under the same instance UID
  notCopied,      ///< the copy could not be written (disk full, rights)
  notSaved,       ///< copied, but the database did not save its rows
};

/// Message ids of the importer.
namespace importMessage {
/// Posted (immediate) once per file of an importPath call that ended, while anyone
/// observes it: text = the source path, int = 1 when its rows are in the database
/// (imported or already stored), 0 when it was refused or not saved.
constexpr int kFileDone = 2023;
}  // namespace importMessage

/// The counts of one import: the files of the importPath calls made since the importer
/// was last idle, by outcome, while it runs and once it is over. A retrieve or a check of
/// the store under way keeps it running: the files they hand over one by one are one
/// import.
struct importReport {
  static constexpr int kOutcomes = 9;
  int total = 0;               ///< files queued
  int counts[kOutcomes] = {};  ///< files finished, by importOutcome
  int awaited = 0;             ///< files the retrieves under way have still to deliver
  bool open = false;           ///< a retrieve or a check of the store is under way
  int archivesStopped = 0;     ///< archives a bound stopped unpacking: none of them imported
  int archivesRefused = 0;     ///< archives that could not be unpacked
  /// An import of an earlier run that did not end (the program was killed or closed in
  /// the middle of it): its files done and its total (0 of 0: none), and what it imported.
  int cutShortDone = 0;
  int cutShortTotal = 0;
  std::string cutShortSources;

  int count(importOutcome outcome) const { return counts[static_cast<int>(outcome)]; }
  int finished() const;
  /// Finished neither imported nor already stored.
  int refused() const;
  bool running() const { return open || finished() < total; }
  /// Whether there is something to tell besides the files: archives or an import cut short.
  bool hasNotes() const { return archivesStopped + archivesRefused + cutShortTotal > 0; }

  /// The words of the text, one per outcome (in importOutcome order), then "Imported",
  /// "already stored", "refused", "Importing", "archive stopped, it unpacks to too much",
  /// "archive not unpacked", "The import before was cut short" and "files done"; English
  /// where missing or empty.
  using Words = std::vector<std::string>;
  /// While running: "Importing 120 / 400" (the awaited files counted in); then "Imported: 3, refused: 3 (not DICOM: 1,
  /// unreadable: 1, DICOMDIR: 1)", naming only the outcomes that occurred; then the
  /// archives (", archive not unpacked: 1") and an import cut short (". The import before
  /// was cut short: 120 / 400 files done (/data/ct)").
  std::string text(const Words& words = Words()) const;
  /// English name of an outcome ("not DICOM", ...), as the log writes it.
  static const char* outcomeName(importOutcome outcome);
};

/// Copies DICOM files into the store's patient / study / series tree (folders named by
/// hashes of the UIDs) and announces each copy as notification 2014 with its
/// dicomFileRecord, which the study database saves. Counts every file in a report and
/// logs each refusal and each finished import.
///
/// Files retrieved one by one (notification 2027 for each, imported by the owner) are one
/// import: from the first progress notice of a retrieve (2004) to its end (2005 or 2006)
/// the report stays open.
///
/// Threads: create, setTargetFolder, setLogFile, importPath, importUnsaved and close on
/// the main thread; the file work runs on the importer's workers (workerCount()), each
/// taking the next queued file when done with one, so files are copied and announced in
/// no fixed order; a copy counts once its rows are committed (on the database's thread),
/// and is then announced (importMessage::kFileDone). importFile may run on any thread with
/// a reader of its own: two copies of one instance at once store one file.
class importDcm : public KyUI::KyObject, public KyUI::KyThreadSafeDestroy {
 public:
  /// Told once per file how its import ended: at once (on the importing thread) for a
  /// refusal, on the database's thread once a copy's rows are saved or not.
  using Done = std::function<void(const std::string& source, importOutcome outcome)>;

  static importDcm* create();
  importDcm();
  ~importDcm() override;

  virtual bool init();
  /// Stops the workers after their files in progress; queued files are dropped.
  virtual void close();
  /// Workers of an importer: half the cores, 1 to 4.
  static int workerCount();

  /// The DICOM folder, ending with "/".
  void setTargetFolder(const std::string& folder);
  /// Appends refusals and finished imports to this file (one line each; at 1 MB it becomes
  /// path + ".1" and a new one begins). Empty: no log.
  void setLogFile(const std::string& path);
  /// Keeps a mark of the import under way in this file (what it imports, how many of its
  /// files are done), removed when the import ends. A mark an earlier run left (it ended in
  /// the middle of an import) is taken: logged, and told in the report of the next import
  /// (the check of the store at start-up). Call after setLogFile. Empty: no mark.
  void setJournalFile(const std::string& path);
  /// Tells of an archive whose files are not imported, in the running report (or a new
  /// one) and the logs: stopped by a bound (it unpacks to too much), or not unpacked.
  void refuseArchive(const std::string& archive, bool stoppedAtBound);
  /// Queues the file, or every file under the folder (".DS_Store" skipped). The files join
  /// the running report, or start a new one.
  /// @param deleteSource [in] each source is removed once its copy's rows are committed
  ///        (the copy synced first); a source that was not saved stays.
  /// @return the number of files queued.
  int importPath(const std::string& path, bool deleteSource);
  /// Imports the store's copies that have no rows (an import or a receipt cut short),
  /// where they lie: on a worker, the DICOM folder's patient / study / series tree is
  /// compared with the files the database lists; copies written after this call belong to
  /// imports under way and are left to them. They join the running report, or start one,
  /// which stays open until the check is through; the log names each copy refused.
  /// Nothing is done while the database is not open.
  /// @param db [in] retained until the check is through.
  /// @return false when nothing was queued (no workers, no target folder).
  bool importUnsaved(dicomDB* db);
  /// The report of the running import, or of the last one; all zero before any. Main
  /// thread.
  importReport report() const;
  /// Files the workers have finished (imported or refused) since creation. Any thread.
  int finishedCount() const;

  /// Imports one file (a DICOMDIR is refused: it only indexes other files). summary gets
  /// "folder,patientID,name,sex,birthday" (only the first two when the copy failed, empty
  /// when the file was refused). With deleteSource the source goes once its rows are
  /// committed. done (when set) is called once with the outcome.
  /// @return true when the copy was written and announced.
  static bool importFile(const std::string& source, dcmFileInfo& reader,
                         const std::string& targetFolder, bool deleteSource,
                         std::string& summary, Done done = nullptr);
  /// importFile without the announcement: *record gets the copy's record (the caller
  /// posts it; null after a refusal, which done was told). With summary null, a file
  /// without an instance number gets an empty instanceID, for the caller to number.
  static bool importCopy(const std::string& source, dcmFileInfo& reader,
                         const std::string& targetFolder, bool deleteSource, const Done& done,
                         dicomFileRecord** record, std::string* summary = nullptr);

  /// The store's folder name for a text: digits and letters kept, Latin-1 letters spelt
  /// in ASCII, every other byte "_".
  static std::string mapFileNameChars(const std::string& text);

  struct Session;
  struct Queue;
  class Log;
  class Journal;

 private:
  void onRetrieveNotice(int messageId, const std::string& text);
  // The session the next files join: the running one, or a new one.
  std::shared_ptr<Session> openSession();
  // A new session, held once; the first one tells of an import an earlier run cut short.
  std::shared_ptr<Session> newSession();

  std::vector<importThread*> workers_;
  const std::shared_ptr<Queue> queue_;
  std::shared_ptr<Log> log_;
  std::shared_ptr<Journal> journal_;
  importReport cutShort_;  // an earlier run's import that did not end, until told
  std::shared_ptr<Session> session_;  // the running or last import
  // Main thread: the series being retrieved with the files each has still to deliver, and
  // the session they keep open.
  std::map<std::string, int> retrieves_;
  std::shared_ptr<Session> retrieveSession_;
  bool observing_ = false;
};
