#pragma once
// The viewer library's settings: an ini-style profile read on every call.
#include <string>

/// The largest profile file and the largest profile a write may produce, in bytes.
constexpr int MAX_INI_FILE_SIZE = 16384;

/// Where a section and key were found in a profile text; -1 for what was not found.
struct ProfilePositions {
  int sectionStart = -1;  ///< first character of the section name
  int bodyStart = -1;     ///< first character of the section body
  int keyStart = -1;
  int keyEnd = -1;      ///< last character of the key
  int valueStart = -1;
  int valueEnd = -1;    ///< one past the last character of the value
};

/// Finds `key` in `section` of `text`. Lines end in LF or CR; a line starting with "["
/// opens a section, one starting with ";" is a comment; an entry is key=value with
/// nothing trimmed. Section and key names match whole. The first section of that name
/// holding the key wins. @return true when the key was found (all positions set); when
/// only the section was found, its start positions are set.
bool parse_file(const std::string& section, const std::string& key, const std::string& text,
                ProfilePositions* out);
/// Reads the whole file into `text`. @return false when it cannot be read or is longer
/// than MAX_INI_FILE_SIZE - 1 bytes (the file is then refused, not read in part).
bool load_ini_file(const std::string& path, std::string* text);
/// The value of section/key of the profile at `path`. @return false (value untouched)
/// when the file, section or key is missing or the file is refused.
bool read_profile_string(const std::string& section, const std::string& key,
                         std::string* value, const std::string& path);
/// Sets section/key to `value` in the profile at `path` (a missing file counts as empty),
/// replacing the file whole (a crash leaves the old or the new file). @return false, file
/// untouched, when the file is refused, the result would exceed MAX_INI_FILE_SIZE - 1
/// bytes, a name or the value holds a line end (or the section "]", the key "="), or
/// writing fails.
bool write_profile_string(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& path);

/// One settings manager per thread (registry id 33). Reads take a default that is
/// returned when the profile has no such entry; with no path set every read answers its
/// default. Threads: only the owning thread uses its manager.
class CConfigMgr {
 public:
  /// The calling thread's manager, made with an empty path on first use.
  static CConfigMgr* GetInstance();
  /// Unbinds and destroys the calling thread's manager (controller shutdown).
  static void ReleaseInstance();

  CConfigMgr() = default;
  virtual ~CConfigMgr() = default;

  /// Null is ignored.
  void SetProfilePath(const char* path);
  std::string GetProfilePath() const { return profilePath_; }

  /// Decimal text (C atoi); not a number gives 0.
  int GetInt(const char* section, const char* key, int defaultValue) const;
  /// GetInt > 0.
  bool GetBool(const char* section, const char* key, bool defaultValue) const;
  float GetFloat(const char* section, const char* key, float defaultValue) const;
  double GetDouble(const char* section, const char* key, double defaultValue) const;
  /// "r,g,b" as 0x00RRGGBB; missing parts keep the default's components.
  unsigned GetPackedColor(const char* section, const char* key, unsigned defaultColor) const;
  /// The value cut to 255 characters; empty when the entry is missing (see HasEntry).
  std::string GetString(const char* section, const char* key) const;
  bool HasEntry(const char* section, const char* key) const;
  bool WriteString(const char* section, const char* key, const char* value) const;
  bool WriteInt(const char* section, const char* key, int value) const;

 private:
  // The value cut to `limit` characters.
  bool read(const char* section, const char* key, size_t limit, std::string* value) const;

  std::string profilePath_;
};
