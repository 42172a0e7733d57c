#pragma once

#include <functional>

namespace ge {
class Scheduler;
}

namespace KyUI {

/// Installs the scheduler of the main loop (the director's). KyUI hands worker results
/// to the main thread through its main-thread queue, and the notification centre ticks
/// as one of its timers (interval 0: once per scheduler update, starting with the
/// update after the next one, as every new timer). Null detaches the centre.
/// Main thread only; call it once at start-up, before any worker delivers.
void setMainScheduler(ge::Scheduler* scheduler);

/// The installed scheduler, null before setMainScheduler. Any thread; a worker that
/// posts to it goes through withMainScheduler instead.
ge::Scheduler* getMainScheduler();

/// Runs use with the installed scheduler while setMainScheduler waits for it; false,
/// without running it, when none is installed. Workers post through it, so nothing
/// reaches a scheduler once setMainScheduler has replaced it and returned. Any thread;
/// use must not call setMainScheduler.
bool withMainScheduler(const std::function<void(ge::Scheduler*)>& use);

}  // namespace KyUI
