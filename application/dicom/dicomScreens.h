#pragma once

/// Fills the browsing screens' links to the DICOM query panel and the send window.
/// Once at start-up, main thread.
void installDicomScreens();
