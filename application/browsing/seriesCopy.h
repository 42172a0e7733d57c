#pragma once
#include <functional>
#include <memory>
#include <string>

class dicomDB;
namespace KyUI {
class KyDBDataModel;
}

/// The derived copy of a stored series, the patient's name replaced (not a de-identification:
/// the other identifying elements stay): every DICOM file of the series folder is
/// written again by `dcmSDK::dcmConvertor::copyAsDerived` (Patient's Name "XXXXXX", one new
/// series UID for the whole copy, new instance UIDs, Series Number "XXX." and the source's,
/// DERIVED\SECONDARY, Institution "Unknown"; every other element as it was) into a new
/// folder beside it, named by a time stamp, and the copy is registered as a new series of
/// the same study, with the series date, time and descriptions of its first file.
class seriesCopy {
 public:
  struct Result {
    std::string folder;    ///< the new folder, full path ending with "/"; empty on failure
    std::string seriesID;  ///< database ID of the new series; empty when none was stored
    int copied = 0;        ///< files written and registered
  };
  using Callback = std::function<void(KyUI::KyDBDataModel* table)>;

  /// Copies synchronously (any thread; the database calls take its lock).
  /// @param seriesFolder [in] full path of the series folder, with or without a final "/";
  ///        it must lie inside the database's DICOM folder.
  /// @param studyID [in] database ID of the series' study.
  static Result run(dicomDB* db, const std::string& seriesFolder, const std::string& studyID);

  /// Runs the copy on a new detached thread (the database is retained until it ends),
  /// then, on the main thread and only while `*alive` is true, asks the database for the
  /// new series (request type 2) with `callback` and `requester`. The owner of the callback
  /// sets `*alive` to false when it goes. Main thread; needs KyUI's main scheduler.
  static void start(dicomDB* db, const std::string& seriesFolder, const std::string& studyID,
                    Callback callback, void* requester, std::shared_ptr<bool> alive);
};
