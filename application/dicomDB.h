#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "public/kyui/KyDBUtil.h"
#include "public/dcmtk/app/dcmServer.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace KyUI {
class KyDBDataModel;
class KyNotificationData;
class KyThreadRequest;
}  // namespace KyUI
namespace dcmSDK {
struct dcmImageRecord;
}
struct dicomFileRecord;
class dicomDBThread;
class dicomDBRequest;

/// Message ids of the study database.
namespace dicomDBMessage {
constexpr int kNewSeries = 2001;    // posted: summary text + owned KyDBDataModel of the series
constexpr int kRecordSaved = 2002;  // posted: summary text of a saved image
constexpr int kFileStored = 2014;   // observed: a dicomFileRecord, which the database frees
constexpr int kThumbnailsMade = 2018;  // observed: "<DICOM folder><series folder>/"
// Captures and notes, observed: path (1004, 9145; int 100 = from the user's other device,
// 9145's float = width / height), note text (2043), voice file path and seconds (2044).
constexpr int kImageCaptureSaved = 1004;
constexpr int kDicomCaptureSaved = 9145;
constexpr int kTextNoteSaved = 2043;
constexpr int kVoiceNoteSaved = 2044;
// Posted: a favourite was stored. 2064/2065: path, id, scale; 2045: id of a time mark;
// 2041: note text, id; 2042: voice path, id, object id = seconds.
constexpr int kImageFavoriteAdded = 2064;
constexpr int kDicomFavoriteAdded = 2065;
constexpr int kTimeMarkAdded = 2045;
constexpr int kTextNoteAdded = 2041;
constexpr int kVoiceNoteAdded = 2042;
// Posted after a study deletion: string = the patient's database ID.
constexpr int kPatientChanged = 2015;
}  // namespace dicomDBMessage

/// Ids of the rows a record maps to, found before saving and completed by the save.
struct dicomRecordIds {
  bool patientFound = false, studyFound = false, seriesFound = false, imageFound = false;
  std::string patientID, studyID, seriesID, imageID;
  std::string patientUpdateTime;
};

/// Told how the save of one stored file ended. Its producer hands it to the database as
/// the object of notification 2014's data; the save request retains it.
///
/// Threads: saveFinished runs once, on the database's request thread, after the
/// transaction that holds the file's rows committed or failed. A listener released
/// without that call (database closed, request dropped) was not saved.
class dicomDBSaveListener : public ge::Ref {
 public:
  enum class Result { saved, alreadyStored, failed };
  virtual void saveFinished(Result result) = 0;
  /// True when the stored copy must survive a power cut before saveFinished reports it
  /// saved (its producer deletes the only other copy then): the copy's data is synced by
  /// the producer, the series folder and the commit by the database.
  virtual bool durable() const { return false; }
};

/// One row of the neighbor table.
struct neighborRecord {
  int ID = -1;
  int device = 2;
  std::string wifi;  // last-seen local time, "YYYY-MM-DD hh:mm:ss"
  std::string ip;
  std::string port;
  std::string name;
  int mark = 0;
  std::string appid;
  std::string title = "ANY-SCP";  // called AE title
};

/// The local study store: the data folder layout, the SQLite file "dicomDB" with its
/// patient / study / series / image tables, the request thread that answers the panels'
/// list queries and saves stored files, and the local storage server.
///
/// Threads: create, init, openDatabase, close, the request functions, cancelRequestsFor
/// and the notification and result handlers run on the main thread. The request thread
/// runs the lookups and saves; the delete functions may run on any thread. Every use of
/// the connection holds dbMutex (recursive), so callers on different threads take turns.
/// Values from files, peers and users reach SQL only as bound parameters; ids given as
/// text are parsed as integers first and refused otherwise.
class dicomDB : public ge::Ref, public KyUI::KyThreadSafeDestroy, private dcmSDK::dcmRecordSink {
 public:
  using Callback = std::function<void(KyUI::KyDBDataModel* table)>;
  static constexpr int kVersion = 4;
  static constexpr std::uint64_t kTimeMarkGapMicroseconds = 30000000;
  /// How long the storage server waits for a received file's rows before it refuses it.
  static constexpr int kSaveWaitMs = 60000;
  /// The value of a 2014 notice whose file the database saved already (a received one).
  static constexpr int kAlreadySaved = 0x5A7ED;

  /// A new, initialised, autoreleased database object; null on failure.
  static dicomDB* create();
  dicomDB();
  ~dicomDB() override;

  /// Creates the request thread and observes 2014 and the capture and note notices. Does
  /// not open the file.
  virtual bool init();
  /// Stops the thread (waiting for its worker), drops the observers, stops the server and
  /// closes the connection. Running it twice is harmless.
  virtual void close();

  /// Makes the folders, opens the file and, when it opened, starts the storage server
  /// on the port (AE title = device name or "vantorel").
  void openDatabase(const std::string& storagePort = "4587");
  void prepareFolders();
  /// Opens folder + "dicomDB" and creates what is missing of the schema.
  bool createTables(const std::string& folder);
  void closeDatabase();
  void reopenDatabase();
  void stopServer();
  void startServer();
  bool isServerRunning() const;
  /// Interface the storage server listens on when the setting names none ("" = all).
  void setServerBindAddress(const std::string& address) { serverBindAddress_ = address; }
  /// Settings of the receiver (the DICOM receiving screen): only the nodes of the node
  /// list may send ("1"; off by default), the one IPv4 address to listen on ("": all), and
  /// the AE title and port it answers on ("": the device name and the data service's port).
  static constexpr const char* kKnownNodesOnlyKey = "dicom_known_nodes_only";
  static constexpr const char* kBindAddressKey = "dicom_bind_address";
  static constexpr const char* kReceiveTitleKey = "dicom_receive_title";
  static constexpr const char* kReceivePortKey = "dicom_receive_port";
  /// Gives the server the settings above and the node list; a changed address, title or
  /// port takes effect at the next start of the server, the node limit at the next
  /// association.
  void applyReceiverSettings();

  bool isOpened() const { return dbOpened_.load(); }
  std::string getDicomFolder() const;
  /// The storage server's own AE title and port: what a peer must call to send to it.
  std::string getServerTitle() const;
  std::string getServerPort() const;
  /// The DICOM folder for code that holds dbMutex (the request thread).
  const std::string& storeFolder() const { return dicomFolder_; }
  std::string getDataRoot() const { return dataRoot_; }
  void lockDatabase() { dbMutex_.lock(); }
  void unlockDatabase() { dbMutex_.unlock(); }

  // Saving (request thread; insertSeries / insertImage on the main thread).
  bool findRecordIds(const std::string& name, const std::string& patientIDHospital,
                     const std::string& studyUID, const std::string& seriesUID,
                     const std::string& imageUID, dicomRecordIds& ids);
  /// Saves the rows of a record in a transaction of its own; false, with nothing written,
  /// when the transaction cannot begin or a statement fails.
  bool saveRecord(const dicomFileRecord& record, dicomRecordIds& ids);
  /// The image row of an instance stored again, refreshed from its new file.
  bool refreshImage(const std::string& imageID, const dicomFileRecord& record);
  /// The statements of saveRecord, inside a transaction the caller holds (and rolls back
  /// on false).
  bool insertRecord(const dicomFileRecord& record, dicomRecordIds& ids);
  bool insertSeries(const std::string& studyID, const std::string& seriesUID,
                    const std::string& date, const std::string& time,
                    const std::string& studyDesc, const std::string& seriesDesc,
                    const std::string& path, std::string& seriesID);
  bool insertImage(const std::string& seriesID, const std::string& imageUID,
                   const std::string& instanceID, const std::string& file);

  // Deleting, with the stored files. Folders are removed only when the row's path names a
  // patient/study/series folder inside the DICOM folder.
  bool deleteSeries(const std::string& seriesID);
  bool deletePatient(const std::string& patientID);
  /// Deletes a study as deleting each of its series would: image and series rows, series
  /// folders and their volume caches' pixel files, then the study row, and the patient row
  /// and folder when the patient has no other study. Runs as one request on the request
  /// thread, in one transaction; once it ran, 2015 (kPatientChanged) is posted, queued and
  /// without sender, with the study's patient ID, whether or not the deletion succeeded.
  /// Nothing is posted for a study that has no row. False when nothing was queued (database
  /// closed, id not decimal). Main thread.
  bool deleteStudy(const std::string& studyID);
  /// The work of deleteStudy's request, on the calling thread; patientID gets the study's
  /// patient (empty when the study has no row). True when the rows are gone.
  bool deleteStudyNow(const std::string& studyID, std::string& patientID);
  /// Removes a favourite and its detail rows; the files it names stay.
  bool deleteFavorite(int favoriteID);

  // Synchronous queries of the panels.
  /// Rows of instanceID and file, in instance order (ties by image UID).
  void getImageFiles(KyUI::KyDBDataModel* model, const std::string& seriesID);
  /// The file of getImageFiles' row (n - 1) / 2; empty without images or on failure.
  std::string getMiddleImageFile(const std::string& seriesID);
  bool hasPatient(const std::string& patientID);
  /// The patient's numbers of studies, series and images, as the patients request counts
  /// them. False (nothing written) when they cannot be read. Main thread; under the mutex.
  bool countPatient(const std::string& patientID, unsigned* studies, unsigned* series,
                    unsigned* images);
  /// The stored files the image rows name inside a folder of the store (relative to the
  /// DICOM folder as the rows' paths are, with or without its trailing "/"; "" for the whole
  /// store), each as its series path, "/" and file name ("P/S/E/f"), for finding copies that
  /// have no row. False, with the list empty, when the query failed. Any thread.
  bool getStoredFiles(const std::string& folder, std::vector<std::string>& files);

  /// Debug print of a table of the store through the engine's log: a header line, then
  /// each row's column texts each followed by "|". Gives the same text; names that are not
  /// tables of the store read nothing.
  std::string dumpTable(const std::string& table);
  /// version, patient, study, series, image, neighbor and favorite, in this order.
  std::string dumpAllTables();

  // Neighbour devices, keyed by appid.
  void saveNeighbor(int device, const std::string& name, const std::string& ip,
                    const std::string& port, const std::string& appid, const std::string& title = "");
  void getNeighbors(std::vector<neighborRecord>& list);
  void setNeighborWifi(const std::string& appid);

  // Favourites (main thread). Each add returns the new row's id, -1 when nothing was
  // stored (database closed, insert failed, a capture path outside the writable folder).
  // Every add but the time mark itself first tries a time mark, which is stored only
  // 30 s or more after the last try that passed.
  int getMaxId(const std::string& table, const std::string& column);
  int addFavoriteTimeMark();
  int addFavoriteImage(const std::string& path, float scale);
  int addFavoriteDicom(const std::string& path, float scale);
  int addFavoriteText(const std::string& text);
  int addFavoriteVoice(int seconds, const std::string& relativePath);
  /// Captures saved as favourites (or tried) since the capture list last reset it.
  int getNewCaptureCount() const { return newCaptureCount_; }
  void resetNewCaptureCount() { newCaptureCount_ = 0; }

  // Requests answered on the request thread, delivered on the main thread. A request that
  // names a requester is not delivered once cancelRequestsFor(requester) ran.
  void requestPatients(Callback callback, void* requester = nullptr);
  void requestStudies(Callback callback, const std::string& patientID, void* requester);
  void requestSeries(Callback callback, const std::string& json, void* requester);
  void requestFavorites(Callback callback, void* requester = nullptr);
  void cancelRequestsFor(void* requester);

  /// Set by every finished studies request, read by saves, cleared by the study list.
  void setNewSeriesFlag(bool on) { newSeriesFlag_.store(on); }
  bool getNewSeriesFlag() const { return newSeriesFlag_.load(); }

  /// The connection, for the request thread (which holds dbMutex while using it).
  KyUI::KyDBUtil& dbUtil() { return dbUtil_; }
  std::recursive_mutex& mutex() { return dbMutex_; }

  dicomDB(const dicomDB&) = delete;
  dicomDB& operator=(const dicomDB&) = delete;

 private:
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  void onRequestFinished(KyUI::KyThreadRequest* request);
  // Posts 2002 (and 2001) for each saved file of a batch of saves, after removing the
  // thumbnails and caches its new images make stale.
  void deliverSaves(dicomDBRequest& first);
  void onCaptureSaved(int messageId, KyUI::KyNotificationData* data);
  // The storage server's sink (its thread): true once the file's rows are written.
  bool takeRecord(dcmSDK::dcmImageRecord* stored) override;
  int addFavoriteCapture(int type, const std::string& path, float scale);
  int insertFavorite(int type, const std::string& message, const std::string& image,
                     const std::string& scale);
  void postFavorite(int messageId, const std::string& text, int id, int objectId);
  void queue(int type, const std::string& text, std::uint64_t tag, bool raise, Callback callback,
             void* requester);
  bool openTables();
  // The server's title and port from the settings, else the device name and storagePort_.
  void configureTitleAndPort();
  // The folder of a stored series path when it is a patient/study/series folder inside
  // the DICOM folder; empty otherwise. patientFolder gets its patient folder.
  std::string seriesFolderOf(const std::string& path, std::string* patientFolder) const;
  struct goneSeries;
  // Inside a deletion's transaction: notes the series' files, then deletes its image and
  // series rows.
  bool dropSeriesRows(const std::string& seriesID, const std::string& path,
                      std::vector<goneSeries>& gone);
  // After the commit: what the deleted series leave on disk, and the folders of their
  // patients when patientsGone.
  void removeGone(const std::vector<goneSeries>& gone, bool patientsGone);
  static size_t imagesOf(const std::vector<goneSeries>& gone);
  // The deletions' work, logged once by the public functions: `what` gets the study the
  // series or study belongs to, `gone` the series deleted.
  bool deleteSeriesRows(const std::string& seriesID, std::string* what,
                        std::vector<goneSeries>& gone);
  bool deleteStudyRows(const std::string& studyID, std::string& patientID, std::string* what,
                       std::vector<goneSeries>& gone);
  bool deletePatientRows(const std::string& patientID, size_t* studies,
                         std::vector<goneSeries>& gone);

  std::atomic<bool> dbOpened_{false};
  std::string dicomFolder_;
  std::string dataRoot_;
  KyUI::KyDBUtil dbUtil_;
  std::unique_ptr<dcmSDK::dcmServer> storeServer_;
  std::string storagePort_ = "4587";
  std::string serverBindAddress_;
  dicomDBThread* dbThread_ = nullptr;
  std::recursive_mutex dbMutex_;
  std::atomic<bool> newSeriesFlag_{false};
  std::atomic<bool> closing_{false};  // the server's waits give up
  std::uint64_t lastTimeMark_ = 0;  // microseconds
  int newCaptureCount_ = 0;
  // Main thread. Series folders (relative, no trailing "/") whose thumbnails and caches
  // were removed by a save and not remade since: no thumbnails were made there (2018)
  // and no cache scan started (tidyScans_) after that removal.
  std::set<std::string> tidyFolders_;
  std::uint64_t tidyScans_ = 0;
};
