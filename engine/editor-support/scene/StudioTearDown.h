#pragma once

namespace studio {

/// Ends every reader singleton of the layout and scene readers, the layout loader with its
/// timeline cache, the armature data, the scene reader (with the trigger manager, the JSON
/// accessor and the audio facade), the older UI animations and the older UI reader. A
/// second call finds nothing left and does nothing; later loads make fresh singletons.
/// Threads: main thread only.
void destroyStudio();

}  // namespace studio
