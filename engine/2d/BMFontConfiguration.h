#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"

namespace ge {

/// One character of a .fnt file.
struct BMFontDef {
  uint32_t charID = 0;
  Rect rect;  // in the page image, pixels, from the top-left corner
  int16_t xOffset = 0;
  int16_t yOffset = 0;
  int16_t xAdvance = 0;
};

struct BMFontPadding {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

/// The key of a kerning pair: first shifted left 16 bits, OR the low 16 bits of second,
/// in unsigned arithmetic (a first of 32768 or more sets the sign bit of the key). Text
/// lines mask second too: a negative one OR-ed whole would cover the bits of first.
constexpr int32_t kerningKey(uint32_t first, uint32_t second) {
  return static_cast<int32_t>((first << 16) | (second & 0xffffu));
}

/// The characters and kerning pairs of a bitmap-font description (.fnt, text or binary).
/// Main thread only.
class BMFontConfiguration : public Ref {
 public:
  /// Longest text line read (longer lines are cut) and longest page file name (a longer
  /// one is ignored).
  static constexpr size_t kMaxLine = 511;
  static constexpr size_t kMaxPageName = 255;

  /// @return an autoreleased configuration, or null when the file yields no characters
  ///   (missing, empty).
  static BMFontConfiguration* create(const std::string& fntFile);

  /// Both parsers fill this configuration. @return the character set, or null.
  std::set<unsigned int>* parseConfigFile(const std::string& controlFile);
  std::set<unsigned int>* parseBinaryConfigFile(const unsigned char* data, size_t size,
                                                const std::string& controlFile);
  /// Text form from bytes (the file name resolves the page image).
  std::set<unsigned int>* parseTextConfig(const std::string& contents,
                                          const std::string& controlFile);

  std::set<unsigned int>* getCharacterSet() const { return characterSet_; }
  std::string getDescription() const;

  std::unordered_map<uint32_t, BMFontDef> fontDefDictionary;
  int commonHeight = 0;
  BMFontPadding padding;
  std::string atlasName;
  std::unordered_map<int32_t, int32_t> kerningDictionary;

 protected:
  BMFontConfiguration();
  ~BMFontConfiguration() override;

 private:
  BMFontConfiguration(const BMFontConfiguration&) = delete;
  BMFontConfiguration& operator=(const BMFontConfiguration&) = delete;
  void parseCharacterDefinition(const std::string& line);
  void parseInfoArguments(const std::string& line);
  void parseCommonArguments(const std::string& line);
  void parseImageFileName(const std::string& line, const std::string& fntFile);
  void parseKerningEntry(const std::string& line);
  void addDefinition(const BMFontDef& def);

  std::set<unsigned int>* characterSet_;
};

/// The configuration of a .fnt file, parsed on first use and kept by file name.
/// @return null when the file cannot be read.
BMFontConfiguration* FNTConfigLoadFile(const std::string& fntFile);

}  // namespace ge
