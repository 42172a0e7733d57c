#pragma once

#include <cstdint>
#include <string>

#include "application/cloud/ossDB.h"

/// The frame of every operation: the process-wide lock from before the account's file is
/// opened to the end of the operation, on every path.
class ossDB::Frame {
 public:
  Frame(ossDB* db, const std::string& userId);
  ~Frame();
  bool open() const { return open_; }

  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  bool open_ = false;
};

namespace ossdb {

/// strtoll of the text (0 when it is not a number).
int64_t toInt64(const std::string& text);
/// The text's number as a decimal text, for binding an outside id as an integer.
std::string idText(const std::string& text);
int64_t clampAtZero(int64_t value);

}  // namespace ossdb
