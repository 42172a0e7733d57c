#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "public/kyui/KyObject.h"
#include "public/kyui/KyThreadSafeDestroy.h"

class dcmFileInfo;
class importThread;

/// Copies DICOM files into the store's patient / study / series tree (folders named by
/// hashes of the UIDs) and announces each copy as notification 2014 with its
/// dicomFileRecord, which the study database saves.
///
/// Threads: create, setTargetFolder, importPath and close on the main thread; the file
/// work runs on the importer's workers (workerCount(), the queued files dealt out in turn),
/// so files are copied and announced in no fixed order. importFile may run on any thread
/// with a reader of its own: two copies of one instance at once store one file.
class importDcm : public KyUI::KyObject, public KyUI::KyThreadSafeDestroy {
 public:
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
  /// Queues the file, or every file under the folder (".DS_Store" skipped).
  /// @return the number of files queued.
  int importPath(const std::string& path, bool deleteSource);
  /// Files the workers have finished (imported or refused) since creation. Any thread.
  int finishedCount() const;

  /// Imports one file (a DICOMDIR is refused: it only indexes other files). summary gets "folder,patientID,name,sex,birthday" (only the first
  /// two when the copy failed, empty when the file was refused).
  /// @return true when the copy was written and announced.
  static bool importFile(const std::string& source, dcmFileInfo& reader,
                         const std::string& targetFolder, bool deleteSource,
                         std::string& summary);

  /// The store's folder name for a text: digits and letters kept, Latin-1 letters spelt
  /// in ASCII, every other byte "_".
  static std::string mapFileNameChars(const std::string& text);

 private:
  std::vector<importThread*> workers_;
  size_t next_ = 0;
};
