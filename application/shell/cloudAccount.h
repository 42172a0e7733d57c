#pragma once
#include <string>

namespace ge {
class Node;
}

/// The cloud account as the browsing screens use it: its patient window and the cloud
/// service's figures, uploads and synchronisation. The cloud panels implement it
/// (cloudLinks); the start-up makes that once and hands it over in the screenLinks.
///
/// Threads: main thread only.
class cloudAccount {
 public:
  virtual ~cloudAccount() = default;
  /// The cloud patient window, autoreleased; the caller adds it to its scene. Null when it
  /// cannot be built.
  virtual ge::Node* patientWindow() = 0;
  /// The account's space figure in KB; 0 when unknown.
  virtual long long space(const std::string& account) = 0;
  /// Queues the upload of a series of the study database for the account.
  virtual void upload(const std::string& account, int seriesId) = 0;
  /// Loads the account's cloud figures and cloud patients.
  virtual void load(const std::string& account) = 0;
  /// Starts the account's synchronisation with the web service.
  virtual void startSync(const std::string& account) = 0;
};
