#pragma once

// Notification ids of the image SDK's data side (posted through KyUI's centre).
namespace rzImageSDK {

constexpr int kMsgScanProgress = 1001;        ///< int: percentage of files scanned
constexpr int kMsgNoMemory = 2039;            ///< a volume or slice buffer could not be had
constexpr int kMsgPriorityFileLoaded = 9154;  ///< raw pointer: file hash; scope: requester
constexpr int kMsgSliceFailed = 9155;         ///< a slice of a series failed to load
constexpr int kMsgLoadProgress = 9156;        ///< float: fraction; raw pointer: user data
constexpr int kMsgSeriesLoaded = 9158;        ///< data carries the reader's key

/// Posts a notification without payload, sender or scope (queued). Any thread.
void postBareMessage(int messageId);

}  // namespace rzImageSDK
