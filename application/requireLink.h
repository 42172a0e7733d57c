#pragma once

/// Writes "application interface not connected: <what>" to stderr and aborts, in every
/// build type: a screen or service reached an interface the start-up did not hand it.
[[noreturn]] void abortUnconnectedLink(const char* what);

/// The interface handed over; aborts naming it when none was.
template <class T>
T& requireLink(T* link, const char* what) {
  if (link == nullptr) abortUnconnectedLink(what);
  return *link;
}
