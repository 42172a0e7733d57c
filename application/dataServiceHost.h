#pragma once
#include <string>

/// What the data service needs of the rest of the program: the start of the LAN discovery
/// broadcast (every fifth tick) and the language texts of its toasts. The start-up hands
/// the program's host to the service once (dataService::setHost). Without one the tick
/// starts no discovery and no toast shows: the service is made on first use by any screen,
/// and a test must never announce itself on the network.
///
/// Threads: called on the main thread only (the service's tick and its observer).
class dataServiceHost {
 public:
  virtual ~dataServiceHost() = default;
  /// Starts the LAN discovery broadcast; does nothing while one runs.
  virtual void startDiscovery() = 0;
  /// The language text of a key; empty for a missing key (no toast then).
  virtual std::string languageText(const std::string& key) = 0;
};
