#pragma once

/// Message ids of the browsing screens.
namespace browseMessage {
constexpr int kFavoriteImage = 1004;     // a favourite capture (JPEG) was saved
constexpr int kNewSeries = 2001;         // the study database saved an image of a series
constexpr int kRecordSaved = 2002;       // summary of a saved file
constexpr int kPatientChanged = 2015;    // string: a patient whose studies were deleted
constexpr int kThumbnailsMade = 2018;    // string: the series folder
constexpr int kUnzipped = 2026;          // int: 1 when the archive was unpacked
constexpr int kImportPath = 2027;        // string: path; object id 1: delete the sources
constexpr int kForeground = 2028;        // the application returned to the foreground
constexpr int kNetworkDevices = 2029;    // int: devices seen, -1 without a network address
constexpr int kLoginChanged = 2036;      // int: 1 logged in, -1 logged out
constexpr int kLoginDone = 2037;
constexpr int kOutOfMemory = 2039;
constexpr int kPatientDeleted = 2040;    // string: the deleted patient's database ID
constexpr int kSeriesPanelEntered = 2046;
constexpr int kPatientTable = 2047;      // object: the patient table
constexpr int kUploadChosen = 2050;
constexpr int kPatientAction = 2051;     // string: action key for the patient
constexpr int kSeriesAction = 2052;      // string: action key for the series
constexpr int kDeletePatient = 2053;     // string: the patient's database ID
constexpr int kAnonymiseSeries = 2054;
constexpr int kSendSeries = 2055;
constexpr int kUploadSeries = 2056;
constexpr int kShareSeries = 2057;
constexpr int kConfirmDeleteSeries = 2058;
constexpr int kSendPatient = 2059;
constexpr int kUploadPatient = 2060;
constexpr int kSharePatient = 2061;
constexpr int kConfirmDeletePatient = 2062;
constexpr int kDeleteSeries = 2063;      // string: the series' database ID
constexpr int kRemoteView = 2066;
constexpr int kUploadQueued = 2067;
constexpr int kOpenCloud = 2068;
constexpr int kFilterText = 2071;        // string: a filter text from the search panel
constexpr int kFavoriteDicom = 9145;     // a favourite capture (DICOM) was saved
constexpr int kSliceLoadFailed = 9155;

constexpr int kPatientListUnscoped[] = {kFavoriteImage, kRecordSaved, kPatientChanged, kUnzipped,
                                        kImportPath,    kForeground,  kNetworkDevices, kLoginChanged,
                                        kOutOfMemory,   kSeriesPanelEntered, kRemoteView, kOpenCloud,
                                        kFavoriteDicom, kSliceLoadFailed};
constexpr int kPatientListScoped[] = {kUploadChosen,  kPatientAction,        kSeriesAction,
                                      kDeletePatient, kSendPatient,          kUploadPatient,
                                      kSharePatient,  kConfirmDeletePatient, kFilterText};
}  // namespace browseMessage
