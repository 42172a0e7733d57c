#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ge {

class Mat4;
class Quaternion;
class Vec2;
class Vec3;
class Vec4;

/// One namespace of a hierarchical property file (the ".material" format): a name, an
/// optional id and parent id, name/value pairs, variables and sub-namespaces. Not
/// reference counted: whoever creates the root deletes it, and deleting a namespace
/// deletes its sub-namespaces. One thread at a time.
class Properties {
 public:
  enum class Type { NONE = 0, STRING = 1, NUMBER = 2, VECTOR2 = 3, VECTOR3 = 4, VECTOR4 = 5, MATRIX = 6 };

  /// Longest variable name a file may define.
  static constexpr size_t kMaxVariableName = 255;

  /// Reads url = "file[#id/id/...]". @return the root (or a clone of the selected
  /// namespace) for the caller to delete; null for an empty url, a namespace path that
  /// cannot be followed, an inheritance cycle or a variable name over 255 characters. A
  /// missing file reads as an empty one.
  static Properties* create(const std::string& url);
  /// Parses text directly (for tests and callers that hold the bytes).
  static Properties* createFromText(const std::string& text);

  ~Properties();
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  /// Next sub-namespace, or null at the end (then starts over).
  Properties* getNextNamespace();
  /// Name of the next property, or null at the end (then starts over).
  const char* getNextProperty();
  void rewind();
  /// Depth first among the sub-namespaces: by id, or by name when searchNames.
  Properties* findNamespace(const char* id, bool searchNames = false, bool recurse = true) const;
  const char* getNamespace() const { return namespace_.c_str(); }
  const char* getId() const { return id_.c_str(); }
  const char* getParentId() const { return parentID_.c_str(); }
  bool exists(const char* name) const;

  /// name null means the current property of getNextProperty.
  const char* getString(const char* name = nullptr, const char* defaultValue = nullptr) const;
  bool setString(const char* name, const char* value);
  Type getType(const char* name = nullptr) const;
  bool getBool(const char* name = nullptr, bool defaultValue = false) const;
  int getInt(const char* name = nullptr) const;
  float getFloat(const char* name = nullptr) const;
  long getLong(const char* name = nullptr) const;
  bool getMat4(const char* name, Mat4* out) const;
  bool getVec2(const char* name, Vec2* out) const;
  bool getVec3(const char* name, Vec3* out) const;
  bool getVec4(const char* name, Vec4* out) const;
  bool getQuaternionFromAxisAngle(const char* name, Quaternion* out) const;
  bool getColor(const char* name, Vec3* out) const;
  bool getColor(const char* name, Vec4* out) const;
  bool getPath(const char* name, std::string* path) const;
  const char* getVariable(const char* name, const char* defaultValue = nullptr) const;
  void setVariable(const char* name, const char* value);

  static bool parseVec2(const char* str, Vec2* out);
  static bool parseVec3(const char* str, Vec3* out);
  static bool parseVec4(const char* str, Vec4* out);
  static bool parseAxisAngle(const char* str, Quaternion* out);
  static bool parseColor(const char* str, Vec3* out);
  static bool parseColor(const char* str, Vec4* out);

 private:
  struct Reader {
    const char* data;
    size_t size;
    size_t pos;
    bool error;
  };

  Properties();
  Properties(Reader* reader, const std::string& name, const std::string& id,
             const std::string& parentID, Properties* parent);

  void readProperties();
  void resolveInheritance(const char* id, std::vector<Properties*>* active, bool* cycle);
  void mergeWith(Properties* overrides);
  Properties* clone() const;
  Properties* deepCopy() const;
  void reparentSubNamespaces();
  void setDirectoryPath(const std::string& path) { dirPath_ = path; }
  const std::string* findValue(const char* name) const;
  const char* resolveValue(const std::string& value) const;

  Reader* reader_ = nullptr;  // only while parsing
  std::string namespace_;
  std::string id_;
  std::string parentID_;
  std::vector<std::pair<std::string, std::string>> properties_;
  size_t propertiesItr_ = SIZE_MAX;  // before the first
  std::vector<Properties*> namespaces_;
  std::vector<Properties*> replaced_;  // sub-namespaces inheritance replaced, still owned
  size_t namespacesItr_ = SIZE_MAX;
  std::vector<std::pair<std::string, std::string>>* variables_ = nullptr;
  std::string dirPath_;
  Properties* parent_ = nullptr;
};

}  // namespace ge
