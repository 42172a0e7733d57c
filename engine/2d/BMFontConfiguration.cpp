/*
 * Reads bitmap font descriptions, in text or binary form, into glyph definitions, kerning amounts,
 * padding, line height and the path of the atlas image. FNTConfigLoadFile is the cached way in: it
 * keeps one retained configuration per file name until purgeFNTConfigurations drops them.
 * parseConfigFile picks the reader by the first bytes, and both readers store glyphs through
 * addDefinition, which relies on the character set they create beforehand. A null set means
 * failure; a readable file without any glyph still gives an empty set.
 */
#include "engine/2d/BMFontConfiguration.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/base/Data.h"
#include "engine/base/Log.h"
#include "engine/base/StringUtils.h"
#include "engine/platform/FileUtils.h"

namespace ge {

namespace {

// Returns a reference to the pointer itself, so that loading can create the table and purging can
// delete it and set it back to null.
std::unordered_map<std::string, BMFontConfiguration*>*& configurations() {
  static std::unordered_map<std::string, BMFontConfiguration*>* map = nullptr;
  return map;
}

// Finds key after position `from`; npos past the line.
size_t after(const std::string& line, const char* key, size_t from) {
  // A failed search hands npos on to the next one, so after one missing key the rest of the chain
  // finds nothing and leaves its outputs alone. In "id=65 x=3" the key "x=" gives position 8, just
  // past the equals sign.
  if (from == std::string::npos) return std::string::npos;
  const size_t at = line.find(key, from);
  return at == std::string::npos ? at : at + std::strlen(key);
}

template <typename T>
size_t readNumber(const std::string& line, const char* key, size_t from, const char* fmt, T* out) {
  // fmt has to match the type of out, as sscanf cannot check it. A missing key or an unreadable
  // number leaves *out as it was, and the result lets the next search start behind this key.
  const size_t at = after(line, key, from);
  if (at != std::string::npos) std::sscanf(line.c_str() + at, fmt, out);
  return at;
}

// Values are put together byte by byte, so neither the host's byte order nor alignment matters:
// the bytes 0x2C, 0x01 give 300.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  // Each byte is widened before the shift; a top byte of 128 or more would otherwise be shifted
  // into the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

BMFontConfiguration* FNTConfigLoadFile(const std::string& fntFile) {
  auto*& map = configurations();
  if (map == nullptr) {
    map = new std::unordered_map<std::string, BMFontConfiguration*>();
    map->max_load_factor(1.0f);
  }
  auto it = map->find(fntFile);
  if (it != map->end() && it->second != nullptr) return it->second;
  BMFontConfiguration* config = BMFontConfiguration::create(fntFile);
  // A failure is not stored, so the next call for the same name tries the file again.
  if (config == nullptr) return nullptr;
  // The table takes its own reference, because create returns an autoreleased object. Callers get
  // a borrowed pointer and must retain it to keep it beyond a purge.
  config->retain();
  if (it != map->end() && it->second != nullptr) it->second->release();
  (*map)[fntFile] = config;
  return config;
}

void purgeFNTConfigurations() {
  auto*& map = configurations();
  if (map == nullptr) return;
  // Drops just the table's references; a configuration retained elsewhere lives on.
  for (auto& item : *map)
    if (item.second != nullptr) item.second->release();
  delete map;
  map = nullptr;
}

BMFontConfiguration::BMFontConfiguration() : characterSet_(nullptr) {}

// The set returned by the parse methods belongs to this object, so callers must not delete it.
BMFontConfiguration::~BMFontConfiguration() { delete characterSet_; }

BMFontConfiguration* BMFontConfiguration::create(const std::string& fntFile) {
  auto* config = new BMFontConfiguration();
  if (config->parseConfigFile(fntFile) == nullptr) {
    config->release();
    return nullptr;
  }
  config->autorelease();
  return config;
}

std::string BMFontConfiguration::getDescription() const {
  return StringUtils::format("<BMFontConfiguration = %08zX | Glphys:%d Kernings:%d | Image = %s>",
                             reinterpret_cast<size_t>(this),
                             static_cast<int>(fontDefDictionary.size()),
                             static_cast<int>(kerningDictionary.size()), atlasName.c_str());
}

std::set<unsigned int>* BMFontConfiguration::parseConfigFile(const std::string& controlFile) {
  Data data = FileUtils::getInstance()->getDataFromFile(controlFile);
  if (data.isNull() || data.getSize() == 0) return nullptr;
  const unsigned char* bytes = data.getBytes();
  const auto size = static_cast<size_t>(data.getSize());
  // The binary form starts with the letters BMF; anything else is taken as text unless its first
  // byte is 0.
  if (size >= 3 && std::memcmp(bytes, "BMF", 3) == 0)
    return parseBinaryConfigFile(bytes, size, controlFile);
  if (bytes[0] == 0) return nullptr;
  return parseTextConfig(std::string(reinterpret_cast<const char*>(bytes), size), controlFile);
}

std::set<unsigned int>* BMFontConfiguration::parseTextConfig(const std::string& contents,
                                                             const std::string& controlFile) {
  delete characterSet_;
  // Must exist before the first line is read, since addDefinition inserts into it without a check.
  characterSet_ = new std::set<unsigned int>();
  size_t start = 0;
  for (;;) {
    const size_t end = contents.find('\n', start);
    if (end == std::string::npos) break;  // a last piece without a line feed is not read
    // Lines are read up to kMaxLine bytes; the rest of a longer line is dropped.
    std::string line = contents.substr(start, std::min(end - start, kMaxLine));
    start = end + 1;
    // Cut at the first NUL, so that the string searches and sscanf, which stops there, see the
    // same text.
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    // Lines are told apart by their first characters, and the order counts: a "chars count" line
    // also starts with "char" and would be read as a glyph if that test came first.
    if (line.compare(0, 9, "info face") == 0) {
      parseInfoArguments(line);
    } else if (line.compare(0, 17, "common lineHeight") == 0) {
      parseCommonArguments(line);
    } else if (line.compare(0, 7, "page id") == 0) {
      parseImageFileName(line, controlFile);
    } else if (line.compare(0, 7, "chars c") == 0) {
      // character count
    } else if (line.compare(0, 4, "char") == 0) {
      parseCharacterDefinition(line);
    } else if (line.compare(0, 13, "kerning first") == 0) {
      parseKerningEntry(line);
    }
  }
  return characterSet_;
}

void BMFontConfiguration::parseInfoArguments(const std::string& line) {
  const size_t at = after(line, "padding=", 0);
  if (at == std::string::npos) return;
  // The order is top, right, bottom, left: "padding=1,2,3,4" sets right to 2 and left to 4. With
  // fewer numbers the remaining sides keep their values.
  std::sscanf(line.c_str() + at, "%d,%d,%d,%d", &padding.top, &padding.right, &padding.bottom,
              &padding.left);
}

void BMFontConfiguration::parseCommonArguments(const std::string& line) {
  int ignored = 0;
  // Of this line just the line height is kept; the other values are read into a throwaway
  // variable.
  size_t at = readNumber(line, "lineHeight=", 0, "%d", &commonHeight);
  at = readNumber(line, "scaleW=", at, "%d", &ignored);
  at = readNumber(line, "scaleH=", at, "%d", &ignored);
  readNumber(line, "pages=", at, "%d", &ignored);
}

void BMFontConfiguration::parseImageFileName(const std::string& line, const std::string& fntFile) {
  int pageId = 0;
  std::sscanf(line.c_str(), "page id=%d", &pageId);
  const size_t open = line.find('"');
  if (open == std::string::npos) return;
  const size_t close = line.find('"', open + 1);
  // The name is what stands between the quotes, or the rest of the line when the closing quote is
  // absent.
  std::string name = line.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                      : close - open - 1);
  if (name.empty()) return;
  if (name.size() > kMaxPageName) {
    log("bitmap font %s: page file name of %zu bytes ignored", fntFile.c_str(), name.size());
    return;
  }
  // The name is resolved relative to the font file. Each accepted page line overwrites the last,
  // so one atlas path remains.
  atlasName = FileUtils::getInstance()->fullPathFromRelativeFile(name, fntFile);
}

void BMFontConfiguration::parseCharacterDefinition(const std::string& line) {
  BMFontDef def;
  unsigned int id = 0;
  // The keys must come in this order, as each search starts behind the one before. Without
  // "width=", for example, the height, offsets and advance also keep their initial values.
  size_t at = readNumber(line, "id=", 0, "%u", &id);
  def.charID = id;
  at = readNumber(line, "x=", at, "%f", &def.rect.origin.x);
  at = readNumber(line, "y=", at, "%f", &def.rect.origin.y);
  at = readNumber(line, "width=", at, "%f", &def.rect.size.width);
  at = readNumber(line, "height=", at, "%f", &def.rect.size.height);
  at = readNumber(line, "xoffset=", at, "%hd", &def.xOffset);
  at = readNumber(line, "yoffset=", at, "%hd", &def.yOffset);
  readNumber(line, "xadvance=", at, "%hd", &def.xAdvance);
  addDefinition(def);
}

void BMFontConfiguration::addDefinition(const BMFontDef& def) {
  // A repeated id replaces the earlier definition, and the set stays in step with the dictionary
  // because both are filled here.
  fontDefDictionary[def.charID] = def;
  characterSet_->insert(def.charID);
}

void BMFontConfiguration::parseKerningEntry(const std::string& line) {
  int first = 0, second = 0, amount = 0;
  size_t at = readNumber(line, "first=", 0, "%d", &first);
  at = readNumber(line, "second=", at, "%d", &second);
  readNumber(line, "amount=", at, "%d", &amount);
  // A repeated pair takes the later amount.
  kerningDictionary[kerningKey(static_cast<uint32_t>(first), static_cast<uint32_t>(second))] =
      amount;
}

std::set<unsigned int>* BMFontConfiguration::parseBinaryConfigFile(const unsigned char* data,
                                                                   size_t size,
                                                                   const std::string& controlFile) {
  delete characterSet_;
  characterSet_ = new std::set<unsigned int>();
  size_t pos = 4;  // "BMF" and the version
  // Each block has a 5-byte header, one byte of type and four of length, and is read only if the
  // whole header lies inside the data. Unknown types are skipped by their length.
  while (pos + 5 <= size) {
    const unsigned char type = data[pos];
    const uint32_t blockSize = le32(data + pos + 1);
    pos += 5;
    // A block that runs past the data is read as far as it lies inside, and ends the reading.
    const bool truncated = blockSize > size - pos;
    // avail bounds every read in the block, while blockSize is just what the header claims.
    const size_t avail = truncated ? size - pos : blockSize;
    const unsigned char* block = data + pos;
    // The paddings are bytes 7 to 10 of the block, so at least 11 bytes must be present.
    if (type == 1 && avail >= 11) {
      padding.top = block[7];
      padding.right = block[8];
      padding.bottom = block[9];
      padding.left = block[10];
    } else if (type == 2 && avail >= 2) {
      commonHeight = le16(block);
    } else if (type == 3) {
      const void* nul = std::memchr(block, 0, avail);
      const size_t len = nul != nullptr ? static_cast<const unsigned char*>(nul) - block : avail;
      // A name ends at its NUL or at the end of its block, never in the next block; one cut
      // off by the end of the data is not read.
      if (len > 0 && len <= kMaxPageName && (nul != nullptr || !truncated))
        atlasName = FileUtils::getInstance()->fullPathFromRelativeFile(
            std::string(reinterpret_cast<const char*>(block), len), controlFile);
    } else if (type == 4) {
      // Glyph records take 20 bytes and must lie whole in both the block and the data: a block of
      // 50 bytes holds 2, but 1 if the data ends after 30. Leftover bytes are ignored.
      for (size_t i = 0; i < blockSize / 20 && (i + 1) * 20 <= avail; ++i) {
        const unsigned char* r = block + i * 20;
        BMFontDef def;
        def.charID = le32(r);
        def.rect.origin.x = le16(r + 4);
        def.rect.origin.y = le16(r + 6);
        def.rect.size.width = le16(r + 8);
        def.rect.size.height = le16(r + 10);
        // Offsets and advance are signed, so the bytes 0xFF, 0xFF must become -1 and not 65535.
        def.xOffset = static_cast<int16_t>(le16(r + 12));
        def.yOffset = static_cast<int16_t>(le16(r + 14));
        def.xAdvance = static_cast<int16_t>(le16(r + 16));
        addDefinition(def);
      }
    } else if (type == 5) {
      // Kerning records take 10 bytes, two 32-bit character ids and a signed 16-bit amount, with
      // the same double limit as the glyphs.
      for (size_t i = 0; i < blockSize / 10 && (i + 1) * 10 <= avail; ++i) {
        const unsigned char* r = block + i * 10;
        const uint32_t first = le32(r);
        const uint32_t second = le32(r + 4);
        const auto amount = static_cast<int16_t>(le16(r + 8));
        kerningDictionary[kerningKey(first, second)] = amount;
      }
    }
    if (truncated) break;
    // The block is known to fit here, so pos cannot pass size and the subtraction above cannot
    // wrap.
    pos += blockSize;
  }
  return characterSet_;
}

}  // namespace ge
