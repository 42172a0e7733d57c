#pragma once

namespace rzImageSDK {

/// Mix-in of every image-SDK node and window.
class rzNodeObject {
 public:
  virtual ~rzNodeObject() = default;
  /// Forgets pointers to other objects without releasing them.
  virtual void clearReferences() {}
};

}  // namespace rzImageSDK
