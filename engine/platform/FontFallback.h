#pragma once
#include <string>

namespace ge {

/// Fonts for the characters a font lacks (a Chinese name in a Latin font), found through
/// fontconfig among the installed fonts. Answers are kept for the life of the process: a
/// character is looked up once, and a font found for one character of a block of 128 is
/// tried first for the others of that block, so that a name's characters come from one
/// font. Any thread (one lock inside).
class FontFallback {
 public:
  struct FontFile {
    std::string path;
    int index = 0;  // face in a collection (.ttc)
  };

  /// The installed font fontconfig ranks first for sans-serif text that holds the
  /// character. @return false (out untouched) when no installed font has it.
  static bool fontFor(char32_t codePoint, FontFile* out);

  /// The regular face fontconfig picks for a family name ("Arial" gives the installed
  /// stand-in), or false when fontconfig can only offer what it gives any unknown name.
  /// Answers are kept per name.
  static bool fontForFamily(const std::string& family, FontFile* out);

  /// Number of fontconfig searches made so far (the answers kept save the rest).
  static int TEST_searchCount();
};

}  // namespace ge
