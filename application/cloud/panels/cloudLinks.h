#pragma once
#include <string>

#include "application/shell/cloudAccount.h"

class screenLinks;

/// The cloud panels' side of the cloud account: the cloud patient window, and the account's
/// space figure, uploads, loading and synchronisation through the process-wide cloud
/// service. The start-up makes one; the cloud window gets the links (its account page
/// reaches the home screen).
///
/// Threads: main thread only.
class cloudLinks final : public cloudAccount {
 public:
  /// Keeps a reference to the links, which outlive it.
  explicit cloudLinks(const screenLinks& links) : links_(links) {}

  ge::Node* patientWindow() override;
  long long space(const std::string& account) override;
  void upload(const std::string& account, int seriesId) override;
  void load(const std::string& account) override;
  void startSync(const std::string& account) override;

 private:
  const screenLinks& links_;
};
