#pragma once

namespace dcmSDK {

/// DCMTK parses every data set with process-wide options. A tolerant read (damaged or
/// truncated files load as far as they parse; a data set in implicit VR under an explicit
/// transfer syntax is read as such) switches them on for its own parse and puts them back
/// afterwards; a strict read runs with them as the process has them (off).
///
/// Thread contract: any thread. Hold a scope around one parse call only, never across a wait
/// for the network; one nested in a scope of the same kind on the same thread joins it, one
/// of the other kind would wait for ever. Scopes of one kind run together; scopes are let in
/// in the order they come, so one of the other kind waits only for those let in before it.
/// Parses the library makes inside network calls (command sets, query answers, the files
/// the sender loads) hold no scope.
class dcmParseScope {
 public:
  enum Kind { Strict, Tolerant };
  explicit dcmParseScope(Kind kind);
  ~dcmParseScope();
  dcmParseScope(const dcmParseScope&) = delete;
  dcmParseScope& operator=(const dcmParseScope&) = delete;

 private:
  Kind kind_;
};

}  // namespace dcmSDK
