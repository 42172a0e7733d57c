#pragma once

namespace ge {

/// An object that can make a copy of itself.
class Clonable {
 public:
  /// @return a new autoreleased copy; null when it cannot be made.
  virtual Clonable* clone() const = 0;
  virtual ~Clonable() = default;
};

}  // namespace ge
