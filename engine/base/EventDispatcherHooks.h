#pragma once

namespace ge {

class EventDispatcher;

/// Connects the process's event dispatcher to the frame loop: the director's
/// frame events, touch switch, enable and reset, and the window's touches,
/// mouse, keys and typed text (EngineHooks), and the touches' view/GL
/// conversions (the director's convertToGL / convertToUI).
/// Call once on the main thread before the director receives its GL view.
/// @return the dispatcher, made on the first call and kept (one reference)
///   until disconnectEventDispatcher.
EventDispatcher* connectEventDispatcher();
/// The connected dispatcher, or null.
EventDispatcher* getEventDispatcher();
/// Empties the event hooks and releases the dispatcher.
void disconnectEventDispatcher();

}  // namespace ge
