#pragma once

#include <atomic>
#include <functional>

#include "engine/base/Ref.h"

namespace zxtest {

// A Ref that counts how many of its kind are alive and can run a hook from
// its destructor.
class LiveObject : public ge::Ref {
 public:
  static std::atomic<int>& live() {
    static std::atomic<int> count{0};
    return count;
  }

  LiveObject() { live().fetch_add(1); }
  explicit LiveObject(std::function<void()> onDestroy) : onDestroy_(std::move(onDestroy)) {
    live().fetch_add(1);
  }
  ~LiveObject() override {
    if (onDestroy_) onDestroy_();
    live().fetch_sub(1);
  }

 private:
  std::function<void()> onDestroy_;
};

}  // namespace zxtest
