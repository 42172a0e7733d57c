#pragma once

namespace ge {

/// Shows a warning with one "OK" button and returns at once. The text is
/// also written to standard error; on an X display it appears in a window
/// of its own. Either argument may be null.
void MessageBox(const char* message, const char* title);

}  // namespace ge
