#pragma once
// The capture list's thumbnail worker, shared by its two source files.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

/// State shared by a list and its worker thread (guarded by mutex).
struct captureThumbnailQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> jobs;  // JSON texts {"file", "id"}
  std::set<int> queued;          // every id ever queued: each thumbnail is tried once
  bool stopping = false;
  bool started = false;
  int scopeId = 0;
};

/// Queues the job unless the id was queued before; starts the worker on first use.
void captureQueueThumbnail(const std::shared_ptr<captureThumbnailQueue>& queue,
                           const std::string& json, int id);
