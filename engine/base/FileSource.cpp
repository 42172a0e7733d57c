/*
 * Keeps the registered file source in an atomic pointer, so lookups on other threads don't race
 * with setFileSource.
 */
#include "engine/base/FileSource.h"

#include <atomic>

#include "engine/base/Service.h"

namespace ge {
namespace {

std::atomic<FileSource*> s_source{nullptr};

}  // namespace

void setFileSource(FileSource* source) { s_source = source; }

FileSource& fileSource() { return requireService(s_source.load(), "file source (FileUtils)"); }

}  // namespace ge
