/*
 * Holds one switch and one output function for the script debug log, and sends each formatted line
 * to that function or, when none is set, to the engine log.
 */
#include "engine/particle3d/ps/PSScriptLog.h"

#include "engine/base/Log.h"

namespace ge {

namespace {

struct PSScriptLogState {
  bool enabled = false;
  std::function<void(const std::string&)> sink;
};

// Built on first use, so the setters work even during static initialisation of other files.
PSScriptLogState& psScriptLogState() {
  static PSScriptLogState state;
  return state;
}

}  // namespace

void psSetScriptDebugLog(bool enabled) { psScriptLogState().enabled = enabled; }

bool psScriptDebugLogEnabled() { return psScriptLogState().enabled; }

void psSetScriptDebugSink(std::function<void(const std::string&)> sink) {
  psScriptLogState().sink = std::move(sink);
}

void psScriptDebugLog(const std::string& file, int line, const std::string& what) {
  PSScriptLogState& state = psScriptLogState();
  if (!state.enabled) return;
  const std::string text = file + ":" + std::to_string(line) + ": " + what;
  if (state.sink)
    state.sink(text);
  else
    log("%s", text.c_str());
}

}  // namespace ge
