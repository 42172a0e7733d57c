#pragma once

/// Fills the browsing screens' links to the DICOM query panel and the send window, and
/// the DICOM settings' link to the node list.
/// Once at start-up, main thread.
void installDicomScreens();
