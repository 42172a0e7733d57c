#pragma once
// Connects the image viewers' segmentation bridge to the calling thread's tool.

/// Installs the tool behind the image SDK's segmentation bridge (once, at start-up, on
/// the engine thread). Each bridge call reaches the calling thread's `segmentTool`:
/// region growing → segmentAtPointInfo, brush → brushAtPointInfo, the point list →
/// sweepOutlineInfo, erase → erasePoints.
void installSegmentToolHook();
/// Removes it again (the bridge then calls nothing).
void removeSegmentToolHook();
