/*
 * Answers which installed font file can draw a character or stand in for a family name, asking
 * fontconfig once per question. Both public lookups take s_mutex, make sure fontconfig is loaded,
 * consult their own map and search only when it has no entry. Results are indexes into one shared,
 * append-only font list, so the two kinds of lookup share entries. Failures are stored like
 * successes and are not searched again. The helpers take no lock themselves and rely on the caller
 * holding it.
 */
#include "engine/platform/FontFallback.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ge {
namespace {

std::mutex s_mutex;  // guards everything below and every fontconfig call of this file
int s_searches = 0;

// The static runs FcInit on the first call only; a failure is kept too, and the lookups then go on
// returning false.
bool initialised() {
  // The configuration stays loaded for the life of the process (the character sets kept
  // below hold references into its caches, so it is never finalised).
  static const bool ok = FcInit() == FcTrue;
  return ok;
}

struct Found {
  bool found = false;
  int font = -1;  // index into fonts()
};

struct KnownFont {
  FontFallback::FontFile file;
  FcCharSet* charset = nullptr;  // owned (a copy)
};

// The list is never deleted, so it stays usable while other statics are destroyed at exit. Entries
// must not be removed or reordered, because the maps store positions in it.
std::vector<KnownFont>& fonts() {
  static auto* list = new std::vector<KnownFont>();
  return *list;
}
std::unordered_map<char32_t, Found>& byCodePoint() {
  static auto* map = new std::unordered_map<char32_t, Found>();
  return *map;
}
std::unordered_map<char32_t, int>& byBlock() {  // block (code point / 128) -> font
  static auto* map = new std::unordered_map<char32_t, int>();
  return *map;
}
std::unordered_map<std::string, Found>& byFamily() {
  static auto* map = new std::unordered_map<std::string, Found>();
  return *map;
}

int remember(const FontFallback::FontFile& file, const FcCharSet* charset) {
  std::vector<KnownFont>& list = fonts();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].file.path != file.path || list[i].file.index != file.index) continue;
    // A font first met through its family name has no character set yet; it is filled in when a
    // character search reaches the same file and face.
    if (list[i].charset == nullptr && charset != nullptr)
      list[i].charset = FcCharSetCopy(const_cast<FcCharSet*>(charset));
    return static_cast<int>(i);
  }
  KnownFont known;
  known.file = file;
  // The caller's set belongs to a pattern that is soon destroyed, so the list needs a reference of
  // its own.
  known.charset = charset != nullptr ? FcCharSetCopy(const_cast<FcCharSet*>(charset)) : nullptr;
  list.push_back(known);
  return static_cast<int>(list.size() - 1);
}

bool fileOf(FcPattern* font, FontFallback::FontFile* out) {
  FcChar8* path = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch || path == nullptr) return false;
  // The string belongs to the pattern, so it is copied here before the caller destroys that
  // pattern.
  out->path = reinterpret_cast<const char*>(path);
  out->index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &out->index);
  return true;
}

FcPattern* regularPattern(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // The substitutions come after the wanted values are added: the configuration rules may extend
  // the family list, then the defaults fill what is still unset. Sorting and matching expect both
  // to have run.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

// The first font in fontconfig's order for sans-serif text that has the character.
Found search(char32_t codePoint) {
  Found found;
  ++s_searches;
  FcPattern* pattern = regularPattern("sans-serif");
  if (pattern == nullptr) return found;
  FcResult result = FcResultNoMatch;
  // FcFalse turns trimming off, so fonts that add no new characters to those ranked before them
  // stay in the list.
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (set == nullptr) return found;
  for (int i = 0; i < set->nfont && !found.found; ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
        !FcCharSetHasChar(charset, codePoint))
      continue;
    FcBool scalable = FcFalse;
    // Only a font that states it is not scalable is skipped; one without the property is accepted.
    if (FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable)
      continue;
    FontFallback::FontFile file;
    if (!fileOf(set->fonts[i], &file)) continue;
    found.found = true;
    found.font = remember(file, charset);
  }
  FcFontSetDestroy(set);
  return found;
}

// Also returns the family name fontconfig settled on, which may differ from the one asked for.
bool matchFamily(const std::string& family, FontFallback::FontFile* file, std::string* matched) {
  ++s_searches;
  FcPattern* pattern = regularPattern(family);
  if (pattern == nullptr) return false;
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* name = nullptr;
  const bool ok = FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch &&
                  fileOf(match, file);
  if (ok) *matched = reinterpret_cast<const char*>(name);
  FcPatternDestroy(match);
  return ok;
}

}  // namespace

bool FontFallback::fontFor(char32_t codePoint, FontFile* out) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (!initialised()) return false;
  auto known = byCodePoint().find(codePoint);
  if (known == byCodePoint().end()) {
    Found found;
    // A font already chosen for this block, when it has the character.
    auto block = byBlock().find(codePoint / 128);
    // U+4E2D is 20013, and 20013 / 128 gives block 156, shared by U+4E00 to U+4E7F.
    if (block != byBlock().end()) {
      // This reference must not be used after search, which can append to the list and move its
      // elements.
      const KnownFont& font = fonts()[static_cast<size_t>(block->second)];
      if (font.charset != nullptr && FcCharSetHasChar(font.charset, codePoint)) {
        found.found = true;
        found.font = block->second;
      }
    }
    if (!found.found) found = search(codePoint);
    // emplace leaves an existing entry alone, so the block keeps its first font even when one
    // character needed another.
    if (found.found) byBlock().emplace(codePoint / 128, found.font);
    known = byCodePoint().emplace(codePoint, found).first;
  }
  if (!known->second.found) return false;
  *out = fonts()[static_cast<size_t>(known->second.font)].file;
  return true;
}

bool FontFallback::fontForFamily(const std::string& family, FontFile* out) {
  if (family.empty()) return false;
  std::lock_guard<std::mutex> lock(s_mutex);
  if (!initialised()) return false;
  auto known = byFamily().find(family);
  if (known == byFamily().end()) {
    // fontconfig always offers some font. A request counts as found when it gets its own
    // family, or a stand-in that differs from what any unknown name gets (so "Helvetica"
    // finds Liberation Sans, and an unknown name fails and the caller falls back).
    Found found;
    FontFile file;
    std::string matched;
    if (matchFamily(family, &file, &matched)) {
      bool ok = strcasecmp(matched.c_str(), family.c_str()) == 0;
      if (!ok) {
        FontFile unknown;
        std::string unknownFamily;
        // The probe name shows what fontconfig gives for an unknown family; getting the same file
        // and face means the request was not really matched. If the probe itself finds nothing,
        // the match is accepted. This path costs a second search.
        ok = !matchFamily("zx-no-such-family-7f3a", &unknown, &unknownFamily) ||
             !(unknown.path == file.path && unknown.index == file.index);
      }
      if (ok) {
        found.found = true;
        found.font = remember(file, nullptr);
      }
    }
    // The key is the exact spelling, so "Arial" and "arial" are kept as separate answers.
    known = byFamily().emplace(family, found).first;
  }
  if (!known->second.found) return false;
  *out = fonts()[static_cast<size_t>(known->second.font)].file;
  return true;
}

int FontFallback::TEST_searchCount() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_searches;
}

}  // namespace ge
