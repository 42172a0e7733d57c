#pragma once

namespace ge {

/// Tests only: every line of the engine's log (ge::log), formatted, goes to the sink; null
/// restores the product's log, which discards the lines unformatted. The sink is called on
/// the thread that logs.
void TEST_setLogSink(void (*sink)(const char* line));

}  // namespace ge
