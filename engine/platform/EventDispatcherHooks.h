#pragma once

namespace ge {

class EventDispatcher;

/// The process's event dispatcher. The director sends it its frame events, touch switch,
/// enable and reset, the GL view its touches, mouse and keys; touches convert their
/// points through the director (Touch::setView). Without a connected dispatcher those
/// events go nowhere.
/// Call once on the main thread before the director receives its GL view.
/// @return the dispatcher, made on the first call and kept (one reference)
///   until disconnectEventDispatcher.
EventDispatcher* connectEventDispatcher();
/// The connected dispatcher, or null.
EventDispatcher* getEventDispatcher();
/// Releases the dispatcher; touches no longer convert through the director.
void disconnectEventDispatcher();

}  // namespace ge
