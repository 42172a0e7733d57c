#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace dcmSDK {
struct dcmImageRecord;
}

/// The identifying attributes of one stored DICOM file, as the importer and the storage
/// server hand it to the study database. Every field is NUL-terminated text, zero-filled.
struct dicomFileRecord {
  char modality[256];
  char studyUID[256];
  char studyIDHospital[256];
  char studyDate[256];
  char studyTime[256];  // first six characters
  char seriesUID[256];
  char seriesDate[256];
  char seriesTime[256];  // first six characters
  char studyDesc[256];
  char seriesDesc[256];
  char imageUID[256];
  char name[256];
  char patientIDHospital[256];
  char birthday[256];
  char sex[256];
  char instanceID[256];
  char file[1024];  // name of the copy inside its series folder
  char path[1024];  // series folder relative to the DICOM folder, ending with "/"

  dicomFileRecord() { std::memset(this, 0, sizeof *this); }

  /// Copies at most size - 1 bytes of the text into a field.
  template <std::size_t N>
  static void set(char (&field)[N], const std::string& text, std::size_t limit = N - 1) {
    const std::size_t n = text.size() < limit ? text.size() : limit;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
  }
};

/// The storage server's record of a received file as the database's (a new record).
dicomFileRecord* dicomFileRecordOf(const dcmSDK::dcmImageRecord& stored);
