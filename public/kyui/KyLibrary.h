#pragma once

// Start and end of the KyUI library for the process (main thread). initLibrary comes
// before any other KyUI call, releaseLibrary after the application's own services are
// gone; no other thread may use KyUI while or after it runs.
namespace KyUI {

/// Marks the library started; a second call changes nothing.
void initLibrary();
/// Stops the LAN discovery, then destroys the data manager, the HTTP client (waiting for
/// its transfers) and the notification centre (each only when it was made), and marks the
/// library ended.
void releaseLibrary();
/// Between initLibrary and releaseLibrary.
bool isLibraryStarted();

}  // namespace KyUI
