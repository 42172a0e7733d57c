/*
 * Converts between XML property lists and a tree of PlistNode values. Reading lets tinyxml2 build
 * a document, then parseNode turns its elements into nodes recursively; a false from any level
 * abandons the whole parse. Writing walks the tree with writeNode and appends text to one string.
 * A dictionary keeps its keys and children in two parallel lists, where the same index belongs
 * together, so entries are written in the order they were added.
 */
#include "engine/platform/PropertyList.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/Base64.h"

namespace ge {
namespace {

constexpr int kMaxDepth = 512;  // deeper nesting is refused rather than overflowing the stack

// Accepts one decimal number with optional white space around it. Empty text, trailing characters
// as in "12x" and values beyond 64 bits are refused.
bool parseInteger(const char* text, int64_t* value) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  if (!*text) return false;
  char* end = nullptr;
  // strtoll and strtoull set errno only on failure, so an old ERANGE would otherwise be taken for
  // theirs.
  errno = 0;
  // Negative text needs the signed call, which checks the signed range. Through the unsigned one,
  // 18446744073709551615 is accepted and stored as -1.
  if (text[0] == '-') {
    *value = std::strtoll(text, &end, 10);
  } else {
    // plistlib writes unsigned 64-bit values too; keep their bits.
    *value = static_cast<int64_t>(std::strtoull(text, &end, 10));
  }
  if (errno == ERANGE || end == text) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == '\0';
}

const char* textOf(const tinyxml2::XMLElement* e) {
  const char* text = e->GetText();
  // GetText gives null for an empty element such as <string/>, which is read here as empty text.
  return text ? text : "";
}

// On failure out may be partly filled, so parsePropertyList parses into a local node. The depth is
// 0 for the top value and grows by one for each enclosing container.
bool parseNode(const tinyxml2::XMLElement* e, PlistNode* out, int depth) {
  if (depth > kMaxDepth) return false;
  const char* name = e->Name();
  if (std::strcmp(name, "dict") == 0) {
    *out = PlistNode::makeDictionary();
    // Children come in pairs: k is the key and the element after it is the value. A missing key or
    // a key without a value fails the parse.
    for (const tinyxml2::XMLElement* k = e->FirstChildElement(); k;
         k = k->NextSiblingElement()) {
      if (std::strcmp(k->Name(), "key") != 0) return false;
      const tinyxml2::XMLElement* v = k->NextSiblingElement();
      if (!v) return false;
      PlistNode child;
      if (!parseNode(v, &child, depth + 1)) return false;
      // A repeated key replaces the earlier value but keeps its first position, because set works
      // that way.
      out->set(textOf(k), std::move(child));
      // Moves onto the value, so that the loop's own step reaches the next key.
      k = v;
    }
    return true;
  }
  if (std::strcmp(name, "array") == 0) {
    *out = PlistNode::makeArray();
    for (const tinyxml2::XMLElement* v = e->FirstChildElement(); v;
         v = v->NextSiblingElement()) {
      PlistNode child;
      if (!parseNode(v, &child, depth + 1)) return false;
      out->children.push_back(std::move(child));
    }
    return true;
  }
  if (std::strcmp(name, "string") == 0) {
    *out = PlistNode::makeString(textOf(e));
    return true;
  }
  if (std::strcmp(name, "integer") == 0) {
    int64_t v = 0;
    if (!parseInteger(textOf(e), &v)) return false;
    *out = PlistNode::makeInteger(v);
    return true;
  }
  if (std::strcmp(name, "real") == 0) {
    const char* text = textOf(e);
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // strtod leaves end at the start when it finds no number, which also covers an empty element.
    if (end == text) return false;
    *out = PlistNode::makeReal(v);
    return true;
  }
  if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
    *out = PlistNode::makeBoolean(name[0] == 't');
    return true;
  }
  if (std::strcmp(name, "data") == 0) {
    const char* text = textOf(e);
    unsigned char* bytes = nullptr;
    const int n = base64Decode(reinterpret_cast<const unsigned char*>(text),
                               static_cast<unsigned int>(std::strlen(text)), &bytes);
    // The null pointer, not the count, is what marks failed decoding here.
    if (!bytes) return false;
    *out = PlistNode::makeData(bytes, static_cast<size_t>(n));
    // makeData has copied the bytes into the node, so the decoder's buffer is released here.
    std::free(bytes);
    return true;
  }
  if (std::strcmp(name, "date") == 0) {
    // The date stays as its original text; it is neither checked nor converted, and writeNode puts
    // it back with escaping only.
    out->kind = PlistNode::Kind::Date;
    out->text = textOf(e);
    return true;
  }
  // An unknown element fails the parse instead of being skipped.
  return false;
}

// Quotes need no escaping because the text is placed only between tags, never inside an attribute.
void appendEscaped(std::string* out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '\r': *out += "&#13;"; break;  // a raw CR would read back as LF
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be mistaken for control characters. Byte 1 becomes "&#1;".
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          // Other control characters have no raw form in XML; keep them as references.
          *out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else {
          *out += c;
        }
    }
  }
}

// The shortest decimal text that reads back as the same value.
std::string realText(double v, bool single) {
  char buffer[64];
  // 17 significant digits are enough for any double, so the last round needs no fallback. One
  // third fails at 15 digits and passes at 16. A float 0.1 widened to double is
  // 0.10000000149011612, yet with single set "0.1" already matches.
  for (int digits = single ? 6 : 15; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    const double back = std::strtod(buffer, nullptr);
    // In single mode both sides are narrowed to float, so digits beyond float precision do not
    // count. NaN equals nothing, so it runs through all rounds.
    if (single ? static_cast<float>(back) == static_cast<float>(v) : back == v) break;
  }
  // plistlib and Apple's reader want a plain number; nan and inf are written as they are.
  return buffer;
}

// The depth only sets the number of leading tabs. Containers write their children one level
// deeper; each value ends with a newline.
void writeNode(std::string* out, const PlistNode& n, int depth) {
  const std::string indent(static_cast<size_t>(depth), '\t');
  *out += indent;
  switch (n.kind) {
    case PlistNode::Kind::Dictionary:
      if (n.keys.empty()) {
        *out += "<dict/>\n";
        return;
      }
      *out += "<dict>\n";
      for (size_t i = 0; i < n.keys.size(); ++i) {
        *out += indent + "\t<key>";
        appendEscaped(out, n.keys[i]);
        *out += "</key>\n";
        writeNode(out, n.children[i], depth + 1);
      }
      *out += indent + "</dict>\n";
      return;
    case PlistNode::Kind::Array:
      if (n.children.empty()) {
        *out += "<array/>\n";
        return;
      }
      *out += "<array>\n";
      for (const PlistNode& c : n.children) writeNode(out, c, depth + 1);
      *out += indent + "</array>\n";
      return;
    case PlistNode::Kind::String:
      *out += "<string>";
      appendEscaped(out, n.text);
      *out += "</string>\n";
      return;
    case PlistNode::Kind::Integer: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%" PRId64, n.integer);
      *out += "<integer>";
      *out += buffer;
      *out += "</integer>\n";
      return;
    }
    case PlistNode::Kind::Real:
      *out += "<real>" + realText(n.real, n.single) + "</real>\n";
      return;
    case PlistNode::Kind::Boolean:
      *out += n.boolean ? "<true/>\n" : "<false/>\n";
      return;
    case PlistNode::Kind::Data: {
      char* text = nullptr;
      base64Encode(reinterpret_cast<const unsigned char*>(n.text.data()),
                   static_cast<unsigned int>(n.text.size()), &text);
      *out += "<data>";
      // Without encoder output the element is written empty; free accepts the null pointer.
      if (text) *out += text;
      std::free(text);
      *out += "</data>\n";
      return;
    }
    case PlistNode::Kind::Date:
      *out += "<date>";
      appendEscaped(out, n.text);
      *out += "</date>\n";
      return;
  }
}

}  // namespace

PlistNode PlistNode::makeDictionary() {
  PlistNode n;
  n.kind = Kind::Dictionary;
  return n;
}

PlistNode PlistNode::makeArray() {
  PlistNode n;
  n.kind = Kind::Array;
  return n;
}

PlistNode PlistNode::makeString(std::string text) {
  PlistNode n;
  n.kind = Kind::String;
  n.text = std::move(text);
  return n;
}

PlistNode PlistNode::makeInteger(int64_t value) {
  PlistNode n;
  n.kind = Kind::Integer;
  n.integer = value;
  return n;
}

// The single flag does not change the stored value; it only lets realText settle for fewer digits.
PlistNode PlistNode::makeReal(double value, bool single) {
  PlistNode n;
  n.kind = Kind::Real;
  n.real = value;
  n.single = single;
  return n;
}

PlistNode PlistNode::makeBoolean(bool value) {
  PlistNode n;
  n.kind = Kind::Boolean;
  n.boolean = value;
  return n;
}

PlistNode PlistNode::makeData(const void* bytes, size_t size) {
  PlistNode n;
  n.kind = Kind::Data;
  // Data bytes share the text field, and the explicit size keeps embedded zeros. With size 0,
  // bytes is not touched and may be null.
  if (size) n.text.assign(static_cast<const char*>(bytes), size);
  return n;
}

// A linear search by key. The returned pointer leads into children, so adding or erasing entries
// can invalidate it.
const PlistNode* PlistNode::find(const std::string& key) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &children[i];
  return nullptr;
}

PlistNode* PlistNode::find(const std::string& key) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &children[i];
  return nullptr;
}

void PlistNode::set(const std::string& key, PlistNode value) {
  if (PlistNode* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  // Key and value are appended together to keep the two lists the same length.
  keys.push_back(key);
  children.push_back(std::move(value));
}

bool PlistNode::erase(const std::string& key) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      // Both lists lose the same index, so later entries stay paired and keep their order.
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// root is assigned only after the whole tree has parsed, so a failed call leaves the caller's node
// unchanged.
bool parsePropertyList(const char* bytes, size_t size, PlistNode* root) {
  if (!bytes || size == 0) return false;
  // Entities are decoded, and white space is preserved so that strings keep their leading and
  // trailing blanks. That is why parseInteger skips blanks itself.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(bytes, size) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* top = doc.RootElement();
  if (!top) return false;
  // The plist wrapper is optional, and only its first child element is read. An empty wrapper
  // leaves top null and fails below.
  if (std::strcmp(top->Name(), "plist") == 0) top = top->FirstChildElement();
  if (!top) return false;
  PlistNode result;
  if (!parseNode(top, &result, 0)) return false;
  *root = std::move(result);
  return true;
}

std::string writePropertyList(const PlistNode& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  // The top value starts at depth 0, so it is not indented inside the plist element.
  writeNode(&out, root, 0);
  out += "</plist>\n";
  return out;
}

}  // namespace ge
