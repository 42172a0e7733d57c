#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace zxtest {

/// How a body run under a memory ceiling ended.
struct CeilingResult {
  bool exited = false;  ///< the body returned
  int code = -1;        ///< its result (0 to 255) when it returned
  std::string report;   ///< what the body wrote to its report
  std::string how;      ///< how the child ended, in words
};

/// Runs `body` in a child process (a fork of this one) whose address space may grow by at
/// most `headroom` bytes beyond what it maps when the body starts: an allocation past
/// that fails. Under the address sanitizer a failed allocation ends the child; in a plain
/// build it throws std::bad_alloc or gives null. So a body that returns shows that
/// nothing it called tried to hold more than `headroom` bytes at once. The body returns
/// 0 to 255 and may write what the parent should show into `report`.
CeilingResult runUnderMemoryCeiling(uint64_t headroom,
                                    const std::function<int(std::string& report)>& body);

}  // namespace zxtest
