#pragma once
// Puts VRView behind the image SDK's volume view hook.

/// Installs the factory (once, at start-up, on the main thread): every frame source the
/// image SDK's volume driver asks for is a VRView with its worker. The sources need the
/// director's GL view for their host views.
void installVolumeViewHook();
/// Removes it again (the driver then gets no source).
void removeVolumeViewHook();
