#pragma once
#include <functional>

namespace ge {
class Ref;
class Scheduler;
namespace audio {

/// Posted once the audio manager exists.
extern const char* const kSDN_AudioManagerInitialised;
/// Posted when a play failed with no current OpenAL context.
extern const char* const kSDN_BadAlContext;
/// Posted when an asynchronous buffer load has finished.
extern const char* const kSDN_AsynchLoadComplete;

/// Posts name as an engine custom event (no user data) on the main thread: at once when
/// called there, otherwise through the scheduler given to SDSetNotificationScheduler
/// (dropped when there is none). Any thread.
void SDPostNotification(const char* name);

/// Runs function on the main thread: at once when called there, otherwise through the
/// notification scheduler with object retained until it has run (dropped when there is
/// no scheduler). Any thread.
void SDPerformInMainThread(const std::function<void()>& function, Ref* object = nullptr);

/// The scheduler whose main-thread queue carries notifications posted by worker
/// threads; retained, null clears it. Main thread. SDCaptureNotificationScheduler takes
/// the director's scheduler when a director exists and none is set yet.
void SDSetNotificationScheduler(Scheduler* scheduler);
void SDCaptureNotificationScheduler();
/// The scheduler set or captured, or null. Main thread.
Scheduler* SDNotificationScheduler();

/// Whether the calling thread is the engine's main thread.
bool SDOnMainThread();

}  // namespace audio
}  // namespace ge
