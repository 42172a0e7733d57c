#pragma once
#include <functional>
#include <string>

namespace ge {
class Node;
class Scene;
}  // namespace ge

/// The panels and services the browsing screens open but do not own: sharing, the DICOM
/// send window, the cloud account and its patient window, the DICOM query panel, the web
/// server of remote viewing and the favourites list. Each is set once by the part that
/// brings it; an unset link makes its command do nothing (the cloud figures read 0).
///
/// Threads: set at start-up, read on the main thread.
struct browseLinks {
  /// A share panel for a folder with a title; the caller adds it.
  std::function<ge::Node*(const std::string& folder, const std::string& title)> sharePanel;
  /// The DICOM send window for a folder with a title; the caller adds it.
  std::function<ge::Node*(const std::string& folder, const std::string& title)> sendWindow;
  /// The cloud patient window; the caller adds it to its scene.
  std::function<ge::Node*()> cloudWindow;
  /// The DICOM query panel; the caller adds it.
  std::function<ge::Node*()> finderPanel;
  /// The favourites scene, pushed by the caller.
  std::function<ge::Scene*()> favoritesScene;
  /// Starts the web server node on the port as a child of the scene (named "http_service").
  std::function<void(ge::Node* scene, const std::string& port)> startWebServer;
  /// The cloud account's space figure (0 when unknown).
  std::function<long long(const std::string& accountId)> accountSpace;
  /// Queues the upload of a series of the study database for the account.
  std::function<void(const std::string& accountId, int seriesId)> upload;
  /// Loads the account's cloud information and cloud patients.
  std::function<void(const std::string& accountId)> loadAccount;
  /// Starts the account's cloud synchronisation.
  std::function<void(const std::string& accountId)> startSync;

  static browseLinks& get();
};
