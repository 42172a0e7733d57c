#pragma once
#include <cstdint>
#include <string>

// The five process-wide hooks through which the DICOM layer talks to the application,
// and the layer's log line helpers. The setters are meant to run once on the main thread
// before any driver or the storage server starts; the hooks are then called from the
// DICOM worker threads, several at a time, and must be thread-safe.
namespace dcmSDK {

/// Receives one finished log line (NUL-terminated, ends with '\n').
using LogCallback = void (*)(const char* line);
/// Receives (event code, text). The text is valid only during the call, except for
/// event 3 whose pointer is a new dcmImageRecord owned by the receiver from then on.
using EventCallback = void (*)(uint64_t code, const char* text);
/// Converts `input` (GB 18030) to UTF-8 into `output` of `size` bytes, NUL-terminated.
using NameConvertCallback = void (*)(const char* input, char* output, int size);
/// Reads a whole file into a new buffer (freed with delete[]); null on failure.
using RawLoaderCallback = unsigned char* (*)(const char* path, int* byteCount, bool wholeFile);
/// Writes 8-bit RGB pixels (rows of width * 3 bytes, top row first) to `path`.
using ImageWriterCallback = bool (*)(unsigned width, int height, const unsigned char* rgb,
                                     const char* path);

/// Installing a log hook also sends the DICOM library's own messages there, warnings and
/// above only, escaped and bounded (routeLibraryLog in dcmLogLimit.h); never to the console.
void setLogCallback(LogCallback fn);
void setEventCallback(EventCallback fn);
void setNameConvertCallback(NameConvertCallback fn);
void setRawLoaderCallback(RawLoaderCallback fn);
void setImageWriterCallback(ImageWriterCallback fn);

LogCallback logCallback();
EventCallback eventCallback();
NameConvertCallback nameConvertCallback();
RawLoaderCallback rawLoaderCallback();
ImageWriterCallback imageWriterCallback();

/// Event codes of the layer; the receiver ignores codes above 10.
enum EventCode : uint64_t {
  kEventSendProgress = 0,
  kEventSendDone = 1,
  kEventSendFailed = 2,
  kEventImageStored = 3,
  kEventEchoAnswer = 4,
  kEventFindResponse = 5,
  kEventFindFailed = 6,
  kEventGetProgress = 7,
  kEventGetFileWritten = 8,
  kEventGetDone = 9,
  kEventGetFailed = 10,
};

/// Calls the event hook when one is set; returns false (and does nothing) otherwise.
/// Event 3 must go through emitImageRecord, which frees the record when nobody takes it.
bool emitEvent(uint64_t code, const char* text);

/// printf-style: at most 1,020 characters, then '\n', handed to the log hook (if set).
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// printf-style into a string of at most 1,020 characters; empty on an encoding error.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dcmSDK
