#pragma once

namespace ge {

/// The program's log: every line of the engine's log (ge::log), formatted, goes to the
/// sink; null (the engine alone) discards the lines unformatted. The sink is called on
/// the thread that logs, from any thread.
void setLogSink(void (*sink)(const char* line));

/// Tests only: every line of the engine's log, formatted, goes to the sink in place of the
/// program's; null restores the program's log. The sink is called on the thread that logs.
void TEST_setLogSink(void (*sink)(const char* line));

}  // namespace ge
