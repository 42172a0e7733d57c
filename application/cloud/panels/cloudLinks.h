#pragma once

/// Fills the browsing screens' links to the cloud: the cloud patient window, the account's
/// space figure, uploads, loading the account and its synchronisation (all through the
/// process-wide cloud service), and the share panel (export of a folder as an archive).
/// Once at start-up, main thread.
void installCloudLinks();
