#pragma once

namespace KyUI {

/// Tests only: every line of the library's debug log (logDebug), formatted, goes to the
/// sink; null restores the product's log, which writes and formats nothing. The sink is
/// called on the thread that logs.
void TEST_setDebugLogSink(void (*sink)(const char* line));

}  // namespace KyUI
