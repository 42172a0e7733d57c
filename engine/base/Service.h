#pragma once

namespace ge {

/// Writes "engine service not connected: <what>" to stderr and aborts, in every build type.
[[noreturn]] void abortMissingService(const char* what);

/// The registered service; aborts naming it when none is registered.
template <class T>
T& requireService(T* service, const char* what) {
  if (!service) abortMissingService(what);
  return *service;
}

}  // namespace ge
