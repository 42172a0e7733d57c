#pragma once
#include <chrono>
#include <thread>

namespace zxtest {

/// Calls make() until it returns something non-null, at most 10 times with a growing pause
/// between tries: an X display shared by many test processes can refuse a connection for
/// a moment. Returns the last result (null when every try failed).
template <class Make>
auto retryWhileDisplayBusy(Make make) -> decltype(make()) {
  for (int attempt = 0;; ++attempt) {
    auto made = make();
    if (made || attempt == 9) return made;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
  }
}

}  // namespace zxtest
