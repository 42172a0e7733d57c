#pragma once

#include <cstdint>
#include <string>

/// One series as the cloud side moves it between the study database, the bucket and the
/// local cloud database. A plain value: copy it where a holder needs its own.
struct ossSeriesRecord {
  /// Text slots, each empty when unknown.
  enum Slot {
    kPatientName = 0,
    kPatientSex,
    kPatientBirthDate,
    kPatientIDHospital,
    kStudyUID,
    kStudyIDHospital,
    kStudyDesc,
    kStudyDate,
    kStudyTime,
    kSeriesUID,
    kSeriesNumber,
    kSeriesDate,
    kSeriesTime,
    kSeriesDesc,
    kLocalFolder,  ///< full path of the series folder in the local DICOM store
    kInstitution,
    kModality,
    kProtocolName,
    kImageDesc,
    kObjectKey,  ///< key in the bucket; empty until the put succeeded
    kSlotCount
  };

  std::string slots[kSlotCount];
  /// Bytes of the stored object; 0 until the put succeeded.
  int64_t size = 0;
};
