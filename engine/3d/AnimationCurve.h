#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Quaternion.h"

namespace ge {

enum class EvaluateType : int { LINEAR = 0, NEAREST = 1, QUAT_SLERP = 2, USER_FUNCTION = 3 };

/// Key-frame curve of N floats per key (3: vectors, 4: quaternions x, y, z, w).
/// Key times are kept as given (ascending in any sound file); a time no interval is
/// found for writes nothing. Evaluation allocates nothing and keeps no state.
/// Threads: immutable after creation; evaluate may run on any thread.
template <int N>
class AnimationCurve : public Ref {
 public:
  /// Copies count times and count x N values; null when count < 1.
  static AnimationCurve* create(const float* keytime, const float* value, int count) {
    if (count < 1) return nullptr;
    auto* curve = new AnimationCurve();
    curve->keytime_.assign(keytime, keytime + count);
    curve->value_.assign(value, value + static_cast<size_t>(count) * N);
    curve->autorelease();
    return curve;
  }

  /// Writes N floats at time into dst (nothing for USER_FUNCTION without a
  /// function at an inner time, or an unknown type).
  void evaluate(float time, float* dst, EvaluateType type) const {
    const int count = getCount();
    if (count == 1 || time <= keytime_[0]) {
      copyKey(0, dst);
      return;
    }
    if (time >= keytime_[count - 1]) {
      copyKey(count - 1, dst);
      return;
    }
    const int index = determineIndex(time);
    if (index < 0) return;
    const float* from = &value_[static_cast<size_t>(index) * N];
    const float* to = from + N;
    // Keys sharing a time: the interval has no length, its first key holds.
    const float span = keytime_[index + 1] - keytime_[index];
    const float t = span != 0.0f ? (time - keytime_[index]) / span : 0.0f;
    switch (type) {
      case EvaluateType::LINEAR:
        for (int c = 0; c < N; ++c) dst[c] = from[c] + (to[c] - from[c]) * t;
        break;
      case EvaluateType::NEAREST:
        std::memcpy(dst, std::fabs(t) > 0.5f ? to : from, sizeof(float) * N);
        break;
      case EvaluateType::QUAT_SLERP:
        if constexpr (N == 4) {
          const Quaternion qFrom(from), qTo(to);
          Quaternion q;
          if (t >= 0) {
            Quaternion::slerp(qFrom, qTo, t, &q);
          } else {
            Quaternion::slerp(qTo, qFrom, t, &q);
          }
          dst[0] = q.x;
          dst[1] = q.y;
          dst[2] = q.z;
          dst[3] = q.w;
        }
        break;
      case EvaluateType::USER_FUNCTION:
        if (evaluateFun_) evaluateFun_(time, dst);
        break;
    }
  }

  /// Index i of the interval [keytime[i], keytime[i + 1]] holding time, or -1. A
  /// bisection over every key; the last key starts no interval.
  int determineIndex(float time) const {
    const int count = getCount();
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      if (mid + 1 < count && keytime_[mid] <= time && time <= keytime_[mid + 1]) return mid;
      if (time < keytime_[mid]) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    return -1;
  }

  int getCount() const { return static_cast<int>(keytime_.size()); }
  float getKeyTime(int index) const { return keytime_[index]; }
  const float* getKeyValue(int index) const { return &value_[static_cast<size_t>(index) * N]; }
  void setEvaluateFun(std::function<void(float, float*)> fun) { evaluateFun_ = std::move(fun); }

 protected:
  AnimationCurve() = default;

 private:
  void copyKey(int index, float* dst) const {
    std::memcpy(dst, getKeyValue(index), sizeof(float) * N);
  }

  std::vector<float> value_;
  std::vector<float> keytime_;
  std::function<void(float, float*)> evaluateFun_;
};

}  // namespace ge
