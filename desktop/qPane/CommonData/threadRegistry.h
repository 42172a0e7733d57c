#pragma once
// The viewer library's per-thread objects and counters, its line printer and timing log.
#include <cstdint>

// Object slots (one object per thread and id).
constexpr int kRegRenderEngine = 21;
constexpr int kRegImageManager = 22;
constexpr int kRegRenderViews = 23;
constexpr int kRegController = 25;
constexpr int kRegInteractions = 26;
constexpr int kRegShutdownList = 28;
constexpr int kRegViewManager = 31;
constexpr int kRegSeriesContext = 32;
constexpr int kRegConfigMgr = 33;
constexpr int kRegSegmentTool = 37;
// Counter slots.
constexpr int kCountViewInterface = 0;
constexpr int kCountViewData = 1;
constexpr int kCountTextActor = 2;
constexpr int kCountRectActor = 4;
constexpr int kCountPolygonActor = 5;
constexpr int kCountLineActor = 6;
constexpr int kCountGlyphActor = 7;
constexpr int kCountEllipseActor = 9;
constexpr int kCountCrossLineActor = 11;
constexpr int kCountRenderViewId = 12;
constexpr int kCountSeries = 16;
constexpr int kCountObject = 17;
constexpr int kCountRenderViewsMade = 20;

/// Slots in the process-wide table.
constexpr int kThreadRegistrySlots = 1000;

// One table of kThreadRegistrySlots slots keyed by (calling thread, id), guarded by one
// recursive mutex: every function may be called from any thread and sees only the slots
// of the calling thread. Objects are only used by their owning thread.
//
// When a thread ends, every slot it holds (objects, counters, flags) is freed: the objects
// themselves belong to their owners (the controller's Shutdown destroys them), and a later
// thread with a recycled identity starts afresh.
//
// A full table is reported on standard error (once per thread); binding then does nothing
// and counters answer their start value without storing it.

/// Binds `object` to (calling thread, id) in the first free slot (binding twice makes two
/// slots; get finds the first); null frees the first slot of (thread, id).
/// @return false when the table is full or, for null, nothing was bound.
bool thread_registry_set(int id, void* object);
/// The first object bound to (calling thread, id), or null.
void* thread_registry_get(int id);
/// Counter: start on the first call, then one more on each call.
int thread_registry_next(int id, int start);
/// The slot's value, created with `defaultValue` when absent.
int thread_registry_get_int(int id, int defaultValue);
/// Sets the slot's value, creating it when absent.
void thread_registry_set_int(int id, int value);
/// Flags 0, 1, 2 (ids 34, 36, 35), default 0; any other index reads 0 and writes nothing.
int thread_registry_get_flag(int index);
void thread_registry_set_flag(int index, int value);
/// Slots held by the calling thread; slots used by all threads. Tests and diagnostics.
int thread_registry_thread_slots();
int thread_registry_used_slots();

/// Root of the library's classes: a serial number from the constructing thread's counter
/// 17 (the first object of a thread gets 1).
class CTavoObject {
 public:
  CTavoObject();
  int GetObjectSerial() const { return serial_; }

 private:
  int serial_;
};

/// Wall-clock time of day in milliseconds since the epoch.
uint64_t viewer_now_ms();
/// printf-style message plus a line feed on standard output, flushed.
void viewer_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// The process-wide timing log (unguarded: steps of several threads mix).
void viewer_log_start();
void viewer_log_step(const char* name);
void viewer_log_total();
/// Tests: the clock of the timing log (null restores viewer_now_ms).
void TEST_viewer_set_log_clock(uint64_t (*clock)());
