#pragma once

/// Notification ids of the cloud service and its workers.
namespace ossMessage {
constexpr int kZipProgress = 1001;        ///< int: packing percent (to the service)
constexpr int kCompleted = 11000;         ///< relay of kSucceeded
constexpr int kFailed = 11001;            ///< relay of kFailedInWorker
constexpr int kTransferProgress = 11002;  ///< int: percent; text: current command
constexpr int kPackProgress = 11003;      ///< relay of kZipProgress
constexpr int kImported = 11004;          ///< int: percent of files imported
constexpr int kZipped = 11005;
constexpr int kFetched = 11006;
constexpr int kUploadStarted = 11007;
constexpr int kDecoded = 11008;
constexpr int kEncoded = 11009;
constexpr int kDownloadStarted = 11010;
constexpr int kUnzipped = 11011;
constexpr int kImportSummary = 11012;
constexpr int kAlreadyInCloud = 11013;
constexpr int kSucceeded = 11014;       ///< worker to service
constexpr int kFailedInWorker = 11015;  ///< worker to service, "info" in the record
constexpr int kCounts = 11016;
constexpr int kPatients = 11017;
constexpr int kStudies = 11018;
constexpr int kCloudReady = 11019;
constexpr int kSyncData = 11020;
constexpr int kSyncApplied = 11021;
constexpr int kSyncEnded = 11022;
constexpr int kPatientRemoved = 11023;
}  // namespace ossMessage
