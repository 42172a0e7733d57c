#pragma once
#include <string>

namespace zxtest {

/// Folder with the generated sprite-sheet fixtures (make_sprite_sheets.py), made once per
/// process in a temporary folder. Empty when the script failed (the test then fails).
const std::string& spriteSheetDir();

}  // namespace zxtest
