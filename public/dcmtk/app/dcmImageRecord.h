#pragma once
#include <cstddef>

namespace dcmSDK {

/// The record of one stored or imported DICOM object, carried by event 3 (6,144 bytes).
/// Every field is a NUL-terminated text; the record is zeroed before it is filled and a
/// field that was not found stays empty. Allocate with `new dcmImageRecord()` (zeroed);
/// whoever receives it through event 3 frees it with `delete`.
struct dcmImageRecord {
  char modality[256];           ///< (0008,0060)
  char studyInstanceUID[256];   ///< (0020,000D) first value, "unknownStudy" when absent
  char studyID[256];            ///< (0020,0010) trimmed, name-converted
  char studyDate[256];          ///< (0008,0020) as "YYYYMMDD" when it reads as a date
  char studyTime[256];          ///< (0008,0030) as "HHMMSS" when it reads as a time
  char seriesInstanceUID[256];  ///< (0020,000E) first value, "unknownSeries" when absent
  char seriesDate[256];         ///< (0008,0021) as "YYYYMMDD" when it reads as a date
  char seriesTime[256];         ///< (0008,0031) as "HHMMSS" when it reads as a time
  char studyDescription[256];   ///< (0008,1030) trimmed, name-converted
  char seriesDescription[256];  ///< (0008,103E) trimmed, name-converted
  char sopInstanceUID[256];     ///< (0008,0018)
  char patientName[256];        ///< (0010,0010) first value, name-converted, "ANONYMOUS"
  char patientID[256];          ///< (0010,0020) in file-name form, "EmptyID"
  char birthDate[256];          ///< (0010,0030) as "YYYYMMDD" when it reads as a date
  char sex[256];                ///< (0010,0040) when it starts with F, M or O, else "U"
  char instanceNumber[256];     ///< (0020,0013), "0" when absent
  char fileName[1024];          ///< stored file name without directory
  char directory[1024];         ///< directory of the file relative to the storage folder
};

static_assert(sizeof(dcmImageRecord) == 6144, "record layout");
static_assert(offsetof(dcmImageRecord, patientName) == 2816, "record layout");
static_assert(offsetof(dcmImageRecord, fileName) == 4096, "record layout");
static_assert(offsetof(dcmImageRecord, directory) == 5120, "record layout");

/// Copies `text` into a field of `size` bytes: at most size - 1 characters, NUL-terminated.
void copyRecordText(char* field, size_t size, const char* text);

/// Hands a filled record to the event hook as event 3; the receiver owns it from then
/// on. Without an event hook the record is freed here. Returns whether it was delivered.
bool emitImageRecord(dcmImageRecord* record);

}  // namespace dcmSDK
