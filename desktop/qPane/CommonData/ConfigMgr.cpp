/*
 * Looks up and replaces single entries in an ini-style text, and puts a per-thread object with
 * typed getters on top. A lookup loads the whole file again and scans it with parse_file, which
 * reports offsets into the text; the reader cuts the value out at these offsets, and the writer
 * splices the new value in at the same offsets before replacing the file. The manager itself holds
 * only the path, so a changed file shows up at the next read. SetProfilePath has to come first,
 * since an empty path makes reads and writes fail.
 */
#include "desktop/qPane/CommonData/ConfigMgr.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/qPane/CommonData/threadRegistry.h"
#include "engine/platform/AtomicFile.h"

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

size_t lineEnd(const std::string& text, size_t from) {
  while (from < text.size() && !isLineEnd(text[from])) ++from;
  return from;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whether the line starting at `p` is the header of a section.
bool headerAt(const std::string& text, size_t p) {
  // A '[' counts only at the start of the text or right after a line end, so "a=[x]" and an
  // indented "[x]" open no section.
  return p < text.size() && text[p] == '[' && (p == 0 || isLineEnd(text[p - 1]));
}

}  // namespace

bool parse_file(const std::string& section, const std::string& key, const std::string& text,
                ProfilePositions* out) {
  *out = ProfilePositions{};
  size_t p = 0;
  while (p < text.size()) {
    if (!headerAt(text, p)) {
      ++p;
      continue;
    }
    const size_t nameStart = p + 1;
    size_t close = text.find(']', nameStart);
    // With no ']' left, the name runs to the end of the text.
    if (close == std::string::npos) close = text.size();
    p = close < text.size() ? close + 1 : close;
    if (text.compare(nameStart, close - nameStart, section) != 0) continue;
    while (p < text.size() && isSpace(text[p])) ++p;
    // Blank lines and indentation after the header are already skipped. For "[a]\nk=1\n" the body
    // starts at 4, the key spans 4 to 4, and the value starts at 6 and ends before 7.
    const size_t bodyStart = p;
    // Only the first section of this name is noted here. The scan goes on through later ones, and
    // if none holds the key, the writer inserts it into the first.
    if (out->sectionStart < 0) {
      out->sectionStart = static_cast<int>(nameStart);
      out->bodyStart = static_cast<int>(p);
    }
    // Lines of the body, up to the next header.
    while (p < text.size() && !headerAt(text, p)) {
      const size_t end = lineEnd(text, p);
      if (text[p] != ';') {
        const size_t eq = text.find('=', p);
        // The search for '=' may run past this line or find nothing; both give a position not
        // below `end`, so the line is passed over. The first '=' splits the entry: "k=a=b" has the
        // value "a=b".
        if (eq < end && text.compare(p, eq - p, key) == 0) {
          out->sectionStart = static_cast<int>(nameStart);
          out->bodyStart = static_cast<int>(bodyStart);
          out->keyStart = static_cast<int>(p);
          out->keyEnd = static_cast<int>(eq) - 1;
          out->valueStart = static_cast<int>(eq) + 1;
          out->valueEnd = static_cast<int>(end);
          return true;
        }
      }
      // Steps over one line-end character. After CR LF the LF is then taken as an empty line,
      // which matches no key.
      p = end < text.size() ? end + 1 : end;
    }
  }
  return false;
}

bool load_ini_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data(MAX_INI_FILE_SIZE, '\0');
  in.read(&data[0], MAX_INI_FILE_SIZE);
  const std::streamsize n = in.gcount();
  // A full buffer means the file has at least 16384 bytes and its end may not have been reached;
  // 16383 bytes still pass.
  if (n >= MAX_INI_FILE_SIZE) {
    std::fprintf(stderr, "settings: %s is over %d bytes, not read\n", path.c_str(),
                 MAX_INI_FILE_SIZE - 1);
    return false;
  }
  data.resize(static_cast<size_t>(n));
  *text = std::move(data);
  return true;
}

bool read_profile_string(const std::string& section, const std::string& key,
                         std::string* value, const std::string& path) {
  std::string text;
  ProfilePositions at;
  if (path.empty() || !load_ini_file(path, &text) || !parse_file(section, key, text, &at))
    return false;
  *value = text.substr(at.valueStart, at.valueEnd - at.valueStart);
  return true;
}

bool write_profile_string(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& path) {
  const auto hasAny = [](const std::string& s, const char* chars) {
    return s.find_first_of(chars) != std::string::npos;
  };
  // Refuses what parse_file could not read back as the same entry: a key starting with '[' or ';'
  // would turn into a header or a comment, and a line end would split the entry.
  if (section.empty() || key.empty() || path.empty() || hasAny(section, "\r\n]") ||
      hasAny(key, "\r\n=") || key[0] == '[' || key[0] == ';' || hasAny(value, "\r\n"))
    return false;
  std::string text;
  {
    // A file that opens but is refused must stop the write, or its contents would be replaced by
    // this one entry.
    std::ifstream probe(path, std::ios::binary);
    if (probe && !load_ini_file(path, &text)) return false;  // present but refused
  }
  ProfilePositions at;
  std::string result;
  if (parse_file(section, key, text, &at)) {
    result = text.substr(0, at.valueStart) + value + text.substr(at.valueEnd);
  } else if (at.bodyStart >= 0) {
    // The new entry becomes the first line of the body, so "[a]\nk=1\n" with j=2 turns into
    // "[a]\nj=2\nk=1\n".
    result = text.substr(0, at.bodyStart) + key + "=" + value + "\n" + text.substr(at.bodyStart);
  } else {
    // The extra line feed makes the new header start a line even when the old text does not end
    // with one; headerAt would miss it otherwise.
    result = text.empty() ? "" : text + "\n";
    result += "[" + section + "]\n" + key + "=" + value + "\n";
  }
  // A larger result could be written but load_ini_file would then refuse it, so the old file is
  // kept.
  if (result.size() >= static_cast<size_t>(MAX_INI_FILE_SIZE)) return false;
  return ge::writeFileAtomically(path, result.data(), result.size());
}

CConfigMgr* CConfigMgr::GetInstance() {
  auto* mgr = static_cast<CConfigMgr*>(thread_registry_get(kRegConfigMgr));
  if (!mgr) {
    // The registry stores just the pointer, so the manager lives until ReleaseInstance deletes it.
    mgr = new CConfigMgr;
    if (!thread_registry_set(kRegConfigMgr, mgr)) {
      // A full registry: a manager that is not bound would be made anew on every call.
      static thread_local CConfigMgr unbound;
      delete mgr;
      return &unbound;
    }
  }
  return mgr;
}

void CConfigMgr::ReleaseInstance() {
  auto* mgr = static_cast<CConfigMgr*>(thread_registry_get(kRegConfigMgr));
  // The thread-local fallback of GetInstance is never bound, so the call ends here for it and no
  // delete reaches it.
  if (!mgr) return;
  thread_registry_set(kRegConfigMgr, nullptr);
  delete mgr;
}

void CConfigMgr::SetProfilePath(const char* path) {
  if (path) profilePath_ = path;
}

bool CConfigMgr::read(const char* section, const char* key, size_t limit,
                      std::string* value) const {
  // Section and key become std::string here and must not be null.
  if (!read_profile_string(section, key, value, profilePath_)) return false;
  if (value->size() > limit) value->resize(limit);
  return true;
}

int CConfigMgr::GetInt(const char* section, const char* key, int defaultValue) const {
  std::string v;
  return read(section, key, 31, &v) ? std::atoi(v.c_str()) : defaultValue;
}

bool CConfigMgr::GetBool(const char* section, const char* key, bool defaultValue) const {
  std::string v;
  // Words count as false because atoi makes 0 of them: "1" gives true, "true" and "-1" give false.
  return read(section, key, 31, &v) ? std::atoi(v.c_str()) > 0 : defaultValue;
}

float CConfigMgr::GetFloat(const char* section, const char* key, float defaultValue) const {
  std::string v;
  return read(section, key, 31, &v) ? static_cast<float>(std::atof(v.c_str())) : defaultValue;
}

double CConfigMgr::GetDouble(const char* section, const char* key, double defaultValue) const {
  std::string v;
  return read(section, key, 31, &v) ? std::atof(v.c_str()) : defaultValue;
}

unsigned CConfigMgr::GetPackedColor(const char* section, const char* key,
                                    unsigned defaultColor) const {
  std::string v;
  if (!read(section, key, 255, &v)) return defaultColor;
  int rgb[3] = {static_cast<int>((defaultColor >> 16) & 0xFF),
                static_cast<int>((defaultColor >> 8) & 0xFF), static_cast<int>(defaultColor & 0xFF)};
  std::istringstream parts(v);
  std::string part;
  // Parts that are absent leave the default's component in place: "10,20" over 0x0000FF gives 10,
  // 20, 255, packed as 0x0A14FF. An empty part between commas counts as 0.
  for (int i = 0; i < 3 && std::getline(parts, part, ','); ++i) rgb[i] = std::atoi(part.c_str());
  return static_cast<unsigned>((rgb[0] * 256 + rgb[1]) * 256 + rgb[2]);
}

std::string CConfigMgr::GetString(const char* section, const char* key) const {
  std::string v;
  return read(section, key, 255, &v) ? v : std::string();
}

bool CConfigMgr::HasEntry(const char* section, const char* key) const {
  std::string v;
  // The limit of 0 drops the text, as only the lookup's result matters; an entry with an empty
  // value still counts as present.
  return read(section, key, 0, &v);
}

bool CConfigMgr::WriteString(const char* section, const char* key, const char* value) const {
  return value && write_profile_string(section, key, value, profilePath_);
}

bool CConfigMgr::WriteInt(const char* section, const char* key, int value) const {
  return write_profile_string(section, key, std::to_string(value), profilePath_);
}
