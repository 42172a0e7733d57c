#pragma once
// The host view a desktop-viewer view draws for: the child X window pair of the engine's
// host-view pool and the size the view is shown at.

/// Written by the desktop viewer on the view's worker thread; read by its render window.
struct HostViewRecord {
  unsigned long hostWindow = 0;  ///< X window id of the host view (render engines match by it)
  unsigned long drawWindow = 0;  ///< X window id of its draw view
  int width = 0;
  int height = 0;
};
