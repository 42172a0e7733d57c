#pragma once
#include <functional>
#include <string>

namespace ge {

/// Debug log of what the script pipeline drops (properties, objects, too-deep blocks), one
/// line "file:line: what" each. Off by default; main thread only.
void psSetScriptDebugLog(bool enabled);
bool psScriptDebugLogEnabled();
/// Where the lines go while enabled; null restores the engine log.
void psSetScriptDebugSink(std::function<void(const std::string&)> sink);
void psScriptDebugLog(const std::string& file, int line, const std::string& what);

}  // namespace ge
