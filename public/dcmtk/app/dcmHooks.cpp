/*
 * Stores the application's callbacks in atomics, hands them out through getters, and passes events
 * and formatted log lines to two of them. Each sender loads its callback once into a local, so the
 * null test and the call use the same pointer. With no callback set, log and emitEvent do nothing.
 */
#include "public/dcmtk/app/dcmHooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "public/dcmtk/app/dcmLogLimit.h"

namespace dcmSDK {
namespace {

// Written once at start-up, read from every DICOM thread: atomics keep that well defined.
std::atomic<LogCallback> g_log{nullptr};
std::atomic<EventCallback> g_event{nullptr};
std::atomic<NameConvertCallback> g_nameConvert{nullptr};
std::atomic<RawLoaderCallback> g_rawLoader{nullptr};
std::atomic<ImageWriterCallback> g_imageWriter{nullptr};

constexpr int kLogBufferSize = 1024;
constexpr int kLogTextLimit = 1021;  // snprintf size: at most 1,020 characters

}  // namespace

void setLogCallback(LogCallback fn) {
  // Stored before the library log is routed, so that the callback is already in place when the
  // library's messages start to arrive.
  g_log.store(fn);
  // The library's own messages follow the layer's lines, never to the console.
  if (fn != nullptr) routeLibraryLog();
}
void setEventCallback(EventCallback fn) { g_event.store(fn); }
void setNameConvertCallback(NameConvertCallback fn) { g_nameConvert.store(fn); }
void setRawLoaderCallback(RawLoaderCallback fn) { g_rawLoader.store(fn); }
void setImageWriterCallback(ImageWriterCallback fn) { g_imageWriter.store(fn); }

LogCallback logCallback() { return g_log.load(); }
EventCallback eventCallback() { return g_event.load(); }
NameConvertCallback nameConvertCallback() { return g_nameConvert.load(); }
RawLoaderCallback rawLoaderCallback() { return g_rawLoader.load(); }
ImageWriterCallback imageWriterCallback() { return g_imageWriter.load(); }

bool emitEvent(uint64_t code, const char* text) {
  EventCallback fn = g_event.load();
  if (fn == nullptr) return false;
  fn(code, text);
  return true;
}

void log(const char* fmt, ...) {
  LogCallback fn = g_log.load();
  if (fn == nullptr) return;
  std::unique_ptr<char[]> buf(new char[kLogBufferSize]());
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf.get(), kLogTextLimit, fmt, ap);
  va_end(ap);
  if (n < 0) {
    n = 0;
    buf[0] = '\0';
  } else if (n > kLogTextLimit - 1) {
    // vsnprintf returns the length the whole text would need: 1,500 is cut to 1,020, which leaves
    // index 1,020 for the newline and 1,021 for the NUL.
    n = kLogTextLimit - 1;
  }
  buf[n] = '\n';
  buf[n + 1] = '\0';
  // The buffer is freed on return, so a callback that keeps the line must copy it.
  fn(buf.get());
}

std::string format(const char* fmt, ...) {
  char buf[kLogTextLimit];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(buf, static_cast<size_t>(n < kLogTextLimit ? n : kLogTextLimit - 1));
}

}  // namespace dcmSDK
