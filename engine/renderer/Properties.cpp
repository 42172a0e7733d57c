/*
 * Parses text made of nested, brace-delimited namespaces into a tree of Properties and answers
 * typed lookups on it. Reading is recursive: a parent and its children share one Reader, so a
 * child leaves the position after its closing line and the parent goes on from there. Once the
 * whole text is read, inheritance is resolved by rebuilding derived namespaces from copies of
 * their parents. Values stay strings: the typed getters fetch them through getString, which
 * substitutes variables found up the parent chain, and parse them again on each call. Lookups with
 * a null name depend on the cursor that getNextProperty moves.
 */
#include "engine/renderer/Properties.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/base/Data.h"
#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace {

// A longer line is cut here and its remainder is read as a line of its own.
constexpr size_t kMaxLine = 2048;
// Deepest chain of parents resolved at once; far beyond any real material file.
constexpr size_t kMaxInheritanceDepth = 64;

// Gives an empty string for all-blank input, since e stops at b. The casts matter because isspace
// is undefined for negative char values.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The minimum of four characters demands a name of at least one, so "${}" is plain text. The whole
// string must be the reference; one embedded in other text is not recognised.
bool isVariableRef(const std::string& s) {
  return s.size() >= 4 && s[0] == '$' && s[1] == '{' && s.back() == '}';
}

// strtok over a copy: the next token of characters not in delims, after skipping leading
// delimiters; *pos moves past the delimiter that ended it.
bool nextToken(const std::string& s, size_t* pos, const char* delims, std::string* token) {
  // Runs of delimiters never produce empty tokens: "a//b" split on "/" gives a, then b. When
  // nothing is left *token is untouched, which readProperties relies on to keep a missing id or
  // parent id empty.
  size_t p = *pos;
  while (p < s.size() && std::strchr(delims, s[p])) ++p;
  if (p >= s.size()) {
    *pos = s.size();
    return false;
  }
  size_t e = p;
  while (e < s.size() && !std::strchr(delims, s[e])) ++e;
  *token = s.substr(p, e - p);
  *pos = e < s.size() ? e + 1 : e;
  return true;
}

// Accepts an optional minus, then a digit, then digits with at most one dot: "-1.5" passes, while
// ".5", "+1", "1e3" and "1.2.3" do not.
bool isNumeric(const char* s) {
  if (*s == '-') ++s;
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  bool dot = false;
  for (++s; *s; ++s) {
    if (*s == '.') {
      if (dot) return false;
      dot = true;
    } else if (!std::isdigit(static_cast<unsigned char>(*s))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Properties::Properties() = default;

// parent_ is set before reading starts, so variables met while parsing can already be looked up
// through the enclosing namespaces. The reader lives on the stack of createFromText, hence the
// pointer is dropped as soon as this namespace is read.
Properties::Properties(Reader* reader, const std::string& name, const std::string& id,
                       const std::string& parentID, Properties* parent)
    : reader_(reader), namespace_(name), id_(id), parentID_(parentID), parent_(parent) {
  readProperties();
  reader_ = nullptr;
  rewind();
}

// The replaced sub-namespaces go only now because copies inside namespaces_ may still name them as
// parents.
Properties::~Properties() {
  for (Properties* p : namespaces_) delete p;
  for (Properties* p : replaced_) delete p;
  delete variables_;
}

// Inheritance waits until the whole text is read, so a namespace may derive from one that appears
// later. Deleting the root on failure frees everything parsed so far.
Properties* Properties::createFromText(const std::string& text) {
  Reader reader{text.data(), text.size(), 0, false};
  auto* root = new Properties(&reader, "", "", "", nullptr);
  if (reader.error) {
    delete root;
    return nullptr;
  }
  std::vector<Properties*> active;
  bool cycle = false;
  root->resolveInheritance(nullptr, &active, &cycle);
  if (cycle) {
    delete root;
    return nullptr;
  }
  return root;
}

// For "a.material#m/t" the file is "a.material" and the path is m, then t. The path is followed
// after inheritance is resolved, so it can also lead into inherited sub-namespaces.
Properties* Properties::create(const std::string& url) {
  if (url.empty()) return nullptr;
  std::string file = url;
  std::vector<std::string> path;
  const size_t hash = url.rfind('#');
  if (hash != std::string::npos) {
    file = url.substr(0, hash);
    size_t pos = hash + 1;
    std::string id;
    while (nextToken(url, &pos, "/", &id)) path.push_back(id);
  }
  Data data = FileUtils::getInstance()->getDataFromFile(file);
  const std::string text(reinterpret_cast<const char*>(data.getBytes()),
                         data.isNull() ? 0 : static_cast<size_t>(data.getSize()));
  Properties* root = createFromText(text);
  if (!root) return nullptr;
  Properties* selected = root;
  // Each step looks only at direct children and takes the first with that id, unlike the recursive
  // search of findNamespace.
  for (const std::string& id : path) {
    Properties* found = nullptr;
    for (Properties* child : selected->namespaces_)
      if (child->id_ == id) {
        found = child;
        break;
      }
    if (!found) {
      delete root;
      return nullptr;
    }
    selected = found;
  }
  // The selected namespace belongs to the root and would be deleted with it, so the caller gets a
  // detached clone.
  if (selected != root) {
    selected = selected->clone();
    delete root;
  }
  selected->setDirectoryPath("");
  return selected;
}

// Reads one namespace's body, line by line, until its closing brace or the end of the text.
// Leading whitespace, blank lines included, is skipped first, so the prefix tests below see the
// first visible character.
void Properties::readProperties() {
  Reader& r = *reader_;
  bool inComment = false;
  for (;;) {
    while (r.pos < r.size && std::isspace(static_cast<unsigned char>(r.data[r.pos]))) ++r.pos;
    if (r.pos >= r.size) return;
    size_t end = r.pos;
    while (end < r.size && r.data[end] != '\n' && end - r.pos < kMaxLine) ++end;
    const std::string line(r.data + r.pos, end - r.pos);
    r.pos = end < r.size && r.data[end] == '\n' ? end + 1 : end;

    if (inComment) {
      const std::string t = trim(line);
      if (startsWith(line, "*/") || (t.size() >= 2 && t.compare(t.size() - 2, 2, "*/") == 0))
        inComment = false;
      continue;
    }
    if (startsWith(line, "/*")) {
      inComment = true;
      continue;
    }
    if (startsWith(line, "//")) continue;

    // The '=' test comes before the namespace test, so a brace inside a value does not open a
    // namespace.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      if (eq == 0 || eq + 1 == line.size()) return;
      const std::string name = trim(line.substr(0, eq));
      const std::string value = trim(line.substr(eq + 1));
      if (isVariableRef(name)) {
        // Strips "${" and "}": for "${ab}", five characters long, this takes two from index 2,
        // giving "ab".
        const std::string variable = name.substr(2, name.size() - 3);
        if (variable.size() > kMaxVariableName) {
          r.error = true;
          return;
        }
        setVariable(variable.c_str(), value.c_str());
      } else {
        properties_.emplace_back(name, value);
      }
      continue;
    }

    size_t pos = 0;
    std::string name;
    // A closing brace ends this namespace; returning hands control to the enclosing
    // readProperties, which carries on at r.pos.
    if (!nextToken(line, &pos, " \t\n{", &name) || name[0] == '}') return;
    std::string id, parentID;
    // For "pass p0 : base {" the name stops at the space, the id runs to the colon and the parent
    // id to the brace, giving "pass", "p0" and "base" once trimmed.
    if (nextToken(line, &pos, ":{", &id)) id = trim(id);
    if (line.find(':') != std::string::npos && nextToken(line, &pos, "{", &parentID))
      parentID = trim(parentID);

    const size_t brace = line.find('{');
    if (brace != std::string::npos) {
      const size_t close = line.find('}');
      const size_t lastNonSpace = line.find_last_not_of(" \t\r\n");
      // A namespace opened and closed on one line has no body to read. Recursing would consume the
      // lines that follow, which belong to this namespace.
      if (close != std::string::npos && close == lastNonSpace) {
        auto* child = new Properties();
        child->namespace_ = name;
        child->id_ = id;
        child->parentID_ = parentID;
        child->parent_ = this;
        namespaces_.push_back(child);
      } else {
        // The child is attached even when reading it failed, so that deleting the root frees it;
        // the error then unwinds through every enclosing level.
        namespaces_.push_back(new Properties(reader_, name, id, parentID, this));
        if (r.error) return;
      }
      continue;
    }
    // The opening brace may also stand after the header line, with only whitespace between. The
    // position moves past it so the child starts inside its body.
    size_t peek = r.pos;
    while (peek < r.size && std::isspace(static_cast<unsigned char>(r.data[peek]))) ++peek;
    if (peek < r.size && r.data[peek] == '{') {
      r.pos = peek + 1;
      namespaces_.push_back(new Properties(reader_, name, id, parentID, this));
      if (r.error) return;
      continue;
    }
    // With neither '=' nor a brace the line is a property separated by whitespace: "wrap REPEAT"
    // stores "REPEAT" under "wrap".
    properties_.emplace_back(name, id);
  }
}

// SIZE_MAX means before the first. Running off the end returns null once and restores that state,
// so the next call starts again at the first child.
Properties* Properties::getNextNamespace() {
  namespacesItr_ = namespacesItr_ == SIZE_MAX ? 0 : namespacesItr_ + 1;
  if (namespacesItr_ < namespaces_.size()) return namespaces_[namespacesItr_];
  namespacesItr_ = SIZE_MAX;
  return nullptr;
}

const char* Properties::getNextProperty() {
  propertiesItr_ = propertiesItr_ == SIZE_MAX ? 0 : propertiesItr_ + 1;
  if (propertiesItr_ < properties_.size()) return properties_[propertiesItr_].first.c_str();
  propertiesItr_ = SIZE_MAX;
  return nullptr;
}

void Properties::rewind() {
  propertiesItr_ = SIZE_MAX;
  namespacesItr_ = SIZE_MAX;
}

// A child is tested before its descendants, and those before its next sibling, so a match nested
// in an earlier child wins over a later direct child. This namespace itself is not tested.
Properties* Properties::findNamespace(const char* id, bool searchNames, bool recurse) const {
  if (!id) return nullptr;
  for (Properties* child : namespaces_) {
    const std::string& key = searchNames ? child->namespace_ : child->id_;
    if (key == id) return child;
    if (recurse)
      if (Properties* found = child->findNamespace(id, searchNames, true)) return found;
  }
  return nullptr;
}

bool Properties::exists(const char* name) const {
  if (!name) return false;
  for (const auto& p : properties_)
    if (p.first == name) return true;
  return false;
}

// Returns the raw stored text, with no variable substitution. Before the first getNextProperty
// call or after its end the cursor is SIZE_MAX, so a null name finds nothing.
const std::string* Properties::findValue(const char* name) const {
  if (!name) {
    if (propertiesItr_ < properties_.size()) return &properties_[propertiesItr_].second;
    return nullptr;
  }
  for (const auto& p : properties_)
    if (p.first == name) return &p.second;
  return nullptr;
}

// Substitutes once only: a variable whose own text is another reference is returned as it stands.
// The result is null when the variable is undefined.
const char* Properties::resolveValue(const std::string& value) const {
  if (isVariableRef(value)) return getVariable(value.substr(2, value.size() - 3).c_str());
  return value.c_str();
}

// A name written as "${x}" reads the variable directly instead of a property. The pointer refers
// to stored text or to the caller's default, so it must not be kept across changes to that value
// or the deletion of its owner.
const char* Properties::getString(const char* name, const char* defaultValue) const {
  if (name && isVariableRef(name)) {
    const std::string n(name);
    return getVariable(n.substr(2, n.size() - 3).c_str(), defaultValue);
  }
  const std::string* value = findValue(name);
  if (!value) return defaultValue;
  const char* resolved = resolveValue(*value);
  return resolved ? resolved : defaultValue;
}

// A named property is overwritten or, if absent, appended. With a null name the property under the
// cursor changes, and the call fails if there is none. A null value is stored as empty text.
bool Properties::setString(const char* name, const char* value) {
  const std::string v = value ? value : "";
  if (name) {
    for (auto& p : properties_)
      if (p.first == name) {
        p.second = v;
        return true;
      }
    properties_.emplace_back(name, v);
    return true;
  }
  if (propertiesItr_ >= properties_.size()) return false;
  properties_[propertiesItr_].second = v;
  return true;
}

// Judged by commas alone, apart from the number test: "1,2,3" has two and is VECTOR3, and so is
// "a,b,c". Sixteen matrix elements have fifteen commas.
Properties::Type Properties::getType(const char* name) const {
  const char* value = getString(name);
  if (!value) return Type::NONE;
  int commas = 0;
  for (const char* c = value; *c; ++c)
    if (*c == ',') ++commas;
  switch (commas) {
    case 0: return isNumeric(value) ? Type::NUMBER : Type::STRING;
    case 1: return Type::VECTOR2;
    case 2: return Type::VECTOR3;
    case 3: return Type::VECTOR4;
    case 15: return Type::MATRIX;
    default: return Type::STRING;
  }
}

// Only the exact text "true" is true. The default applies to a missing value, not to an
// unrecognised one.
bool Properties::getBool(const char* name, bool defaultValue) const {
  const char* value = getString(name);
  if (!value) return defaultValue;
  return std::strcmp(value, "true") == 0;
}

int Properties::getInt(const char* name) const {
  const char* value = getString(name);
  int out = 0;
  if (!value || std::sscanf(value, "%d", &out) != 1) return 0;
  return out;
}

float Properties::getFloat(const char* name) const {
  const char* value = getString(name);
  float out = 0.0f;
  if (!value || std::sscanf(value, "%f", &out) != 1) return 0.0f;
  return out;
}

long Properties::getLong(const char* name) const {
  const char* value = getString(name);
  long out = 0;
  if (!value || std::sscanf(value, "%ld", &out) != 1) return 0;
  return out;
}

// Parses into a local array first, so out receives either all sixteen values or a default Mat4,
// never a partial matrix. A null out just tests the format.
bool Properties::getMat4(const char* name, Mat4* out) const {
  const char* value = getString(name);
  float m[16];
  if (value && std::sscanf(value, "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f", &m[0],
                           &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9],
                           &m[10], &m[11], &m[12], &m[13], &m[14], &m[15]) == 16) {
    if (out) std::memcpy(out->m, m, sizeof(m));
    return true;
  }
  if (out) *out = Mat4();
  return false;
}

bool Properties::parseVec2(const char* str, Vec2* out) {
  float x, y;
  if (str && std::sscanf(str, "%f,%f", &x, &y) == 2) {
    if (out) out->set(x, y);
    return true;
  }
  if (out) out->set(0.0f, 0.0f);
  return false;
}

bool Properties::parseVec3(const char* str, Vec3* out) {
  float x, y, z;
  if (str && std::sscanf(str, "%f,%f,%f", &x, &y, &z) == 3) {
    if (out) out->set(x, y, z);
    return true;
  }
  if (out) out->set(0.0f, 0.0f, 0.0f);
  return false;
}

bool Properties::parseVec4(const char* str, Vec4* out) {
  float x, y, z, w;
  if (str && std::sscanf(str, "%f,%f,%f,%f", &x, &y, &z, &w) == 4) {
    if (out) *out = Vec4(x, y, z, w);
    return true;
  }
  if (out) *out = Vec4();
  return false;
}

// The text holds the axis and then the angle in degrees, while createFromAxisAngle is given
// radians: 90 becomes about 1.5708.
bool Properties::parseAxisAngle(const char* str, Quaternion* out) {
  float x, y, z, angle;
  if (str && std::sscanf(str, "%f,%f,%f,%f", &x, &y, &z, &angle) == 4) {
    if (out) Quaternion::createFromAxisAngle(Vec3(x, y, z), angle * 0.017453292f, out);
    return true;
  }
  if (out) *out = Quaternion();
  return false;
}

// Needs '#' and six more characters, red in the highest byte: "#ff8000" gives 1, 128/255 (about
// 0.502) and 0.
bool Properties::parseColor(const char* str, Vec3* out) {
  unsigned int color;
  if (str && std::strlen(str) == 7 && str[0] == '#' && std::sscanf(str + 1, "%x", &color) == 1) {
    if (out)
      out->set(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
               (color & 0xFF) / 255.0f);
    return true;
  }
  if (out) out->set(0.0f, 0.0f, 0.0f);
  return false;
}

// The eight-digit form puts alpha in the lowest byte, so red moves up to bits 24 to 31:
// "#ff000080" is red with alpha of about 0.502.
bool Properties::parseColor(const char* str, Vec4* out) {
  unsigned int color;
  if (str && std::strlen(str) == 9 && str[0] == '#' && std::sscanf(str + 1, "%x", &color) == 1) {
    if (out)
      *out = Vec4(((color >> 24) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f,
                  ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f);
    return true;
  }
  if (out) *out = Vec4();
  return false;
}

bool Properties::getVec2(const char* name, Vec2* out) const { return parseVec2(getString(name), out); }
bool Properties::getVec3(const char* name, Vec3* out) const { return parseVec3(getString(name), out); }
bool Properties::getVec4(const char* name, Vec4* out) const { return parseVec4(getString(name), out); }
bool Properties::getQuaternionFromAxisAngle(const char* name, Quaternion* out) const {
  return parseAxisAngle(getString(name), out);
}
bool Properties::getColor(const char* name, Vec3* out) const { return parseColor(getString(name), out); }
bool Properties::getColor(const char* name, Vec4* out) const { return parseColor(getString(name), out); }

// The value is tried as given first, then behind each directory from this namespace outwards.
// Directory and value are joined without a separator, so a directory must end with its own.
bool Properties::getPath(const char* name, std::string* path) const {
  const char* value = getString(name);
  if (!value) return false;
  FileUtils* files = FileUtils::getInstance();
  if (files->fileExists(value)) {
    if (path) *path = value;
    return true;
  }
  for (const Properties* p = this; p; p = p->parent_) {
    if (p->dirPath_.empty()) continue;
    const std::string candidate = p->dirPath_ + value;
    if (files->fileExists(candidate)) {
      if (path) *path = candidate;
      return true;
    }
  }
  return false;
}

// The definition nearest to this namespace wins, searching outwards to the root.
const char* Properties::getVariable(const char* name, const char* defaultValue) const {
  if (!name) return defaultValue;
  for (const Properties* p = this; p; p = p->parent_) {
    if (!p->variables_) continue;
    for (const auto& v : *p->variables_)
      if (v.first == name) return v.second.c_str();
  }
  return defaultValue;
}

// An existing definition anywhere up the chain is overwritten instead of shadowed. The loop does
// not stop at the first match, so with several the one nearest the root changes. Only an unknown
// name is added here.
void Properties::setVariable(const char* name, const char* value) {
  if (!name) return;
  std::pair<std::string, std::string>* outermost = nullptr;
  for (Properties* p = this; p; p = p->parent_) {
    if (!p->variables_) continue;
    for (auto& v : *p->variables_)
      if (v.first == name) outermost = &v;
  }
  if (outermost) {
    outermost->second = value ? value : "";
    return;
  }
  if (!variables_) variables_ = new std::vector<std::pair<std::string, std::string>>;
  variables_->emplace_back(name, value ? value : "");
}

// With an id it resolves that one namespace; with null, every direct child in turn. active holds
// the chain of derived namespaces being resolved: for a : b and b : a, resolving b finds a already
// in it and reports a cycle. A parent id that matches nothing is ignored.
void Properties::resolveInheritance(const char* id, std::vector<Properties*>* active,
                                    bool* cycle) {
  size_t index = 0;
  Properties* derived = id ? findNamespace(id, false, true)
                           : (namespaces_.empty() ? nullptr : namespaces_[0]);
  while (derived && !*cycle) {
    if (!derived->parentID_.empty()) {
      Properties* parent = findNamespace(derived->parentID_.c_str(), false, true);
      if (parent) {
        active->push_back(derived);
        for (Properties* a : *active)
          if (a == parent) *cycle = true;
        if (*cycle || active->size() > kMaxInheritanceDepth) {
          *cycle = true;
          return;
        }
        // The parent must be complete before it is copied, otherwise what it inherits itself would
        // be lost here.
        resolveInheritance(parent->id_.c_str(), active, cycle);
        active->pop_back();
        if (*cycle) return;
        Properties* overrides = derived->deepCopy();
        // Copies keep naming the replaced sub-namespaces as their parents: they stay
        // alive, out of the tree, until the derived namespace goes.
        derived->replaced_.insert(derived->replaced_.end(), derived->namespaces_.begin(),
                                  derived->namespaces_.end());
        derived->namespaces_.clear();
        // The namespace's own content is now held by overrides, so it can restart from the
        // parent's: parent a=1, b=2 with own b=3, c=4 ends as a=1, b=3, c=4.
        derived->properties_ = parent->properties_;
        for (Properties* p : parent->namespaces_) derived->namespaces_.push_back(p->deepCopy());
        derived->rewind();
        derived->mergeWith(overrides);
        delete overrides;
      }
    }
    // Sub-namespaces form chains of their own, hence the fresh list, and their parent ids are
    // looked up only inside derived.
    std::vector<Properties*> inner;
    derived->resolveInheritance(nullptr, &inner, cycle);
    if (id) return;
    ++index;
    derived = index < namespaces_.size() ? namespaces_[index] : nullptr;
  }
}

// Values are stored with their variables substituted, and one that resolves to nothing becomes
// empty. Sub-namespaces merge recursively when both name and id match; others are copied in,
// because the caller deletes overrides afterwards.
void Properties::mergeWith(Properties* overrides) {
  for (const auto& p : overrides->properties_) {
    const char* value = overrides->getString(p.first.c_str());
    setString(p.first.c_str(), value ? value : "");
  }
  for (Properties* o : overrides->namespaces_) {
    bool merged = false;
    for (Properties* t : namespaces_) {
      if (t->namespace_ == o->namespace_ && t->id_ == o->id_) {
        t->mergeWith(o);
        merged = true;
      }
    }
    if (!merged) namespaces_.push_back(o->deepCopy());
  }
  rewind();
}

// Every copy keeps the parent pointer of the namespace it copies, at each depth.
Properties* Properties::deepCopy() const {
  auto* copy = new Properties();
  copy->namespace_ = namespace_;
  copy->id_ = id_;
  copy->parentID_ = parentID_;
  copy->properties_ = properties_;
  copy->dirPath_ = dirPath_;
  copy->parent_ = parent_;
  for (const Properties* p : namespaces_) copy->namespaces_.push_back(p->deepCopy());
  return copy;
}

// The clone stands alone: it and its sub-namespaces, at every depth, have their parents
// inside it, so it outlives the tree it came from.
Properties* Properties::clone() const {
  Properties* copy = deepCopy();
  copy->parent_ = nullptr;
  copy->reparentSubNamespaces();
  return copy;
}

// Needed after deepCopy, whose copies still point into the old tree; variable and path lookups
// climb these pointers.
void Properties::reparentSubNamespaces() {
  for (Properties* p : namespaces_) {
    p->parent_ = this;
    p->reparentSubNamespaces();
  }
}

}  // namespace ge
