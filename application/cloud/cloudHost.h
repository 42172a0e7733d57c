#pragma once
#include <string>

/// What the cloud service needs of the application shell: the signed-in account, the web
/// service's address and CA bundle, and the ids that make new object keys. The start-up
/// hands the program's host (over the settings) to ossService::start; the service asking
/// before it started aborts naming the interface.
///
/// Threads: called on the main thread only.
class cloudHost {
 public:
  virtual ~cloudHost() = default;
  /// The logged-in account; empty when none.
  virtual std::string loginId() = 0;
  /// The web service's address; the service talks only to an https one.
  virtual std::string serverBaseUrl() = 0;
  /// The CA bundle the web service is verified with; empty for the system's.
  virtual std::string serverCaFile() = 0;
  /// A new id, "{…}-<microseconds>".
  virtual std::string guid() = 0;
};
