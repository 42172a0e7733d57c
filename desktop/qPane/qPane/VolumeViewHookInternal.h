#pragma once
// What the volume view hook's two parts share: the view adapter (VolumeViewHook.cpp) and
// the thumbnail renderer of the preset menus (VolumeViewHookThumbnails.cpp). Main thread only.

namespace rzImageSDK {
class rzImageData;
class rzVolumeFrameReceiver;
class rzVolumeViewSource;
struct rzVRPreset;
}  // namespace rzImageSDK

namespace volumeViewHook {

/// A VRView of the size with its worker behind the image SDK's source interface, its
/// frames to the receiver; null when no view starts. The caller deletes it.
rzImageSDK::rzVolumeViewSource* makeSource(float width, float height,
                                           rzImageSDK::rzVolumeFrameReceiver* receiver);

/// Renders the preset's missing thumbnail of the volume (retained until then), one preset
/// at a time, after those queued before.
void renderThumbnail(rzImageSDK::rzImageData* data, const rzImageSDK::rzVRPreset& preset);
/// Ends the thumbnail work in hand and drops the queue.
void clearThumbnails();

}  // namespace volumeViewHook
