#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "public/kyui/KyObject.h"

namespace KyUI {

/// A request for a KyThread: reference-counted, with fields for the caller. Made with
/// count 1; KyThread::addRequest retains it and the queuing code releases its own
/// reference. The worker reads it, the main thread gets it back; only the cancelled flag
/// may change while the worker holds it.
class KyThreadRequest : public KyObject {
 public:
  /// Empty fields, not cancelled, tag = the creation time in microseconds since 1970.
  KyThreadRequest();
  ~KyThreadRequest() override;

  /// A result for the caller; null at construction, never freed by the request.
  void* getResult() const { return result_; }
  void setResult(void* result) { result_ = result; }

  /// The request's text (a name, a path, a command); empty at construction.
  const std::string& getText() const { return text_; }
  void setText(const std::string& text) { text_ = text; }

  /// Set from any thread; the worker drops a request that was cancelled while it ran.
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

  /// Queue key, used by KyThread::raiseRequest.
  std::uint64_t getTag() const { return tag_; }
  void setTag(std::uint64_t tag) { tag_ = tag; }

  /// A pointer-size value for the caller; null at construction, not owned.
  void* getPointer() const { return pointer_; }
  void setPointer(void* pointer) { pointer_ = pointer; }

  /// An integer for the caller (a kind, an index); 0 at construction.
  int getInteger() const { return integer_; }
  void setInteger(int value) { integer_ = value; }

 private:
  void* result_ = nullptr;
  std::string text_;
  std::atomic<bool> cancelled_{false};
  std::uint64_t tag_;
  void* pointer_ = nullptr;
  int integer_ = 0;
};

}  // namespace KyUI
