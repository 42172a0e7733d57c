#include "public/kyui/UIJson.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/JsonParse.h"

namespace KyUI {

namespace {

using rapidjson::Document;
using rapidjson::Value;

// Texts come from peers too: parsed without recursion, and one nested deeper than
// ge::kJsonDepthLimit is not JSON, which bounds the walks below.
bool parseObject(const std::string& text, Document& doc) {
  return ge::parseJson(doc, text) && doc.IsObject();
}

// The document of the text, or an empty object when the text is not a JSON object.
void openForWriting(const std::string& text, Document& doc) {
  if (!parseObject(text, doc)) doc.SetObject();
}

// Every document here comes from the bounded parse (or has values placed within the bound),
// so the writer's walk of it is bounded too.
std::string toText(const Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool sameKey(const Value& name, const std::string& key) {
  return name.GetStringLength() == key.size() &&
         key.compare(0, key.size(), name.GetString(), name.GetStringLength()) == 0;
}

// The value of the first member named key, depth first in document order; *depth (when
// given) gets the nesting of the object that holds it (the root object is 1). Nothing
// deeper than the parse bound is searched.
Value* findMember(Value& value, const std::string& key, unsigned* depth = nullptr,
                  unsigned level = 1) {
  if (level > ge::kJsonDepthLimit) return nullptr;
  if (value.IsObject()) {
    for (auto& member : value.GetObject()) {
      if (sameKey(member.name, key)) {
        if (depth != nullptr) *depth = level;
        return &member.value;
      }
      if (Value* found = findMember(member.value, key, depth, level + 1)) return found;
    }
  } else if (value.IsArray()) {
    for (auto& element : value.GetArray()) {
      if (Value* found = findMember(element, key, depth, level + 1)) return found;
    }
  }
  return nullptr;
}

bool readValue(const std::string& text, const std::string& key, std::string* out) {
  Document doc;
  if (!parseObject(text, doc)) return false;
  const Value* value = findMember(doc, key);
  if (value == nullptr) return false;
  *out = value->IsString() ? std::string(value->GetString(), value->GetStringLength())
                           : toText(*value);
  return true;
}

Value makeString(const std::string& s, Document& doc) {
  return Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), doc.GetAllocator());
}

void putMember(Document& doc, const std::string& key, Value& value, bool replace) {
  if (replace) {
    if (Value* existing = findMember(doc, key)) {
      *existing = value;  // moves
      return;
    }
  }
  doc.AddMember(makeString(key, doc), value, doc.GetAllocator());
}

// The value as parsed JSON when it is of an accepted kind and fits, placed in an object of
// nesting `level`, within the parse bound (so the text written stays readable); else as
// a JSON string.
Value parseValue(const std::string& text, Document& doc, bool objectsOnly, unsigned level) {
  Document parsed(&doc.GetAllocator());
  const unsigned room = level < ge::kJsonDepthLimit ? ge::kJsonDepthLimit - level : 0;
  if (room > 0 && ge::parseJson(parsed, text.data(), text.size(), room) &&
      (!objectsOnly || parsed.IsObject())) {
    Value value;
    value.CopyFrom(parsed, doc.GetAllocator());
    return value;
  }
  return makeString(text, doc);
}

// The index-th object element of the array, or null.
Value* objectAt(Value& array, int index) {
  int seen = 0;
  for (auto& element : array.GetArray()) {
    if (!element.IsObject()) continue;
    if (seen++ == index) return &element;
  }
  return nullptr;
}

// Where the pieces of a JSON text stand: the delimiters of every string, array and object,
// and of every member (its colon, its value and the separator after it), found by one run
// of the parser over the text. Positions are byte indices into the text.
struct JsonSpan {
  int open = 0, close = 0;  // the two delimiters, both inclusive
};

struct MemberSpan {
  std::string key;
  int keyClose = 0;
  int colon = 0;
  JsonSpan value;               // first and last character of the value
  bool stringValue = false;
  int separator = 0;        // the ',' or '}' after the value
};

struct ArraySpan {
  JsonSpan span;
  std::vector<JsonSpan> objects;  // its elements that are objects, in order
};

struct JsonLayout {
  std::vector<JsonSpan> strings;  // keys and values, in document order
  std::vector<ArraySpan> arrays;
  std::vector<JsonSpan> objects;
  std::vector<MemberSpan> members;  // in document order of their keys
};

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class LayoutHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LayoutHandler> {
 public:
  LayoutHandler(const std::string& text, const rapidjson::MemoryStream& stream, JsonLayout* out)
      : text_(text), stream_(stream), out_(out) {}

  bool Default() { return scalar(false); }
  bool String(const char*, rapidjson::SizeType, bool) {
    const JsonSpan s = justRead();
    out_->strings.push_back(s);
    return valueDone(s, true);
  }
  bool Key(const char* key, rapidjson::SizeType length, bool) {
    const JsonSpan s = justRead();
    out_->strings.push_back(s);
    MemberSpan m;
    m.key.assign(key, length);
    m.keyClose = s.close;
    m.colon = skipSpace(s.close + 1);
    frames_.back().pendingMember = static_cast<int>(out_->members.size());
    out_->members.push_back(std::move(m));
    return true;
  }
  bool StartObject() { return start(false); }
  bool EndObject(rapidjson::SizeType) { return end(); }
  bool StartArray() { return start(true); }
  bool EndArray(rapidjson::SizeType) { return end(); }

 private:
  struct Frame {
    bool array;
    int index;              // into out_->arrays or out_->objects
    int open;
    int pendingMember = -1; // the member whose value comes next (objects)
  };

  int tell() const { return static_cast<int>(stream_.Tell()); }
  int skipSpace(int at) const {
    while (at < static_cast<int>(text_.size()) && isJsonBlank(text_[at])) ++at;
    return at;
  }
  // Only spaces, ':' and ',' stand between the end of the last event and the next value.
  int valueStart() const {
    int at = lastEnd_;
    while (at < static_cast<int>(text_.size()) &&
           (isJsonBlank(text_[at]) || text_[at] == ':' || text_[at] == ','))
      ++at;
    return at;
  }
  JsonSpan justRead() {
    JsonSpan s{valueStart(), tell() - 1};
    lastEnd_ = tell();
    return s;
  }
  bool scalar(bool isString) { return valueDone(justRead(), isString); }
  bool valueDone(const JsonSpan& value, bool isString) {
    if (frames_.empty()) return true;
    Frame& parent = frames_.back();
    if (parent.array) return true;
    if (parent.pendingMember < 0) return true;
    MemberSpan& m = out_->members[static_cast<size_t>(parent.pendingMember)];
    m.value = value;
    m.stringValue = isString;
    m.separator = skipSpace(value.close + 1);
    parent.pendingMember = -1;
    return true;
  }
  // The parser reports a bracket or brace before it takes it: its place is found in the
  // text, after what was read last.
  bool start(bool array) {
    const int open = valueStart();
    lastEnd_ = open + 1;
    Frame f{array, 0, open};
    if (array) {
      f.index = static_cast<int>(out_->arrays.size());
      out_->arrays.push_back(ArraySpan{{open, open}, {}});
    } else {
      f.index = static_cast<int>(out_->objects.size());
      out_->objects.push_back(JsonSpan{open, open});
    }
    frames_.push_back(f);
    return true;
  }
  bool end() {
    const Frame f = frames_.back();
    frames_.pop_back();
    const JsonSpan s{f.open, skipSpace(lastEnd_)};
    lastEnd_ = s.close + 1;
    if (f.array) {
      out_->arrays[static_cast<size_t>(f.index)].span = s;
    } else {
      out_->objects[static_cast<size_t>(f.index)] = s;
      if (!frames_.empty() && frames_.back().array)
        out_->arrays[static_cast<size_t>(frames_.back().index)].objects.push_back(s);
    }
    return valueDone(s, false);
  }

  const std::string& text_;
  const rapidjson::MemoryStream& stream_;
  JsonLayout* out_;
  std::vector<Frame> frames_;
  int lastEnd_ = 0;
};

// False when the text is not one JSON value (or too long for int positions).
bool parseLayout(const std::string& text, JsonLayout* layout) {
  if (text.size() >= static_cast<size_t>(INT_MAX)) return false;
  rapidjson::MemoryStream stream(text.data(), text.size());
  LayoutHandler handler(text, stream, layout);
  return ge::parseJsonStream(handler, stream);
}

const MemberSpan* firstMemberNamed(const JsonLayout& layout, const std::string& key) {
  for (const MemberSpan& m : layout.members)
    if (m.key == key) return &m;
  return nullptr;
}

// The value span of a member: the quotes of a string, else its colon and separator.
JsonSpan memberValueSpan(const MemberSpan& m) {
  return m.stringValue ? m.value : JsonSpan{m.colon, m.separator};
}

bool giveSpan(const JsonSpan& s, int& start, int& end) {
  start = s.open;
  end = s.close;
  return true;
}

template <class T, class OpenOf>
const T* firstPieceFrom(const std::vector<T>& items, int from, OpenOf openOf) {
  for (const T& item : items)
    if (openOf(item) >= from) return &item;
  return nullptr;
}

}  // namespace

std::string UIJson::getJsonString(const std::string& text, const std::string& key) {
  return getJsonString(text, key, std::string());
}

std::string UIJson::getJsonString(const std::string& text, const std::string& key,
                                  const std::string& defaultValue) {
  std::string value;
  return readValue(text, key, &value) ? value : defaultValue;
}

int UIJson::getJsonInt(const std::string& text, const std::string& key, int defaultValue) {
  std::string value;
  return readValue(text, key, &value) ? std::atoi(value.c_str()) : defaultValue;
}

float UIJson::getJsonFloat(const std::string& text, const std::string& key, float defaultValue) {
  std::string value;
  return readValue(text, key, &value) ? static_cast<float>(std::atof(value.c_str())) : defaultValue;
}

int UIJson::getJsonArraySize(const std::string& text, const std::string& key) {
  Document doc;
  if (!parseObject(text, doc)) return 0;
  auto member = doc.FindMember(makeString(key, doc));
  if (member == doc.MemberEnd() || !member->value.IsArray()) return 0;
  return static_cast<int>(member->value.Size());
}

void UIJson::setJsonValue(std::string& text, const std::string& key, const std::string& value,
                          bool replace) {
  Document doc;
  openForWriting(text, doc);
  Value v = makeString(value, doc);
  putMember(doc, key, v, replace);
  text = toText(doc);
}

void UIJson::setJsonString(std::string& text, const std::string& key, const std::string& value) {
  setJsonValue(text, key, value, true);
}

void UIJson::setJsonInt(std::string& text, const std::string& key, int value, bool replace) {
  setJsonValue(text, key, std::to_string(value), replace);
}

void UIJson::setJsonFloat(std::string& text, const std::string& key, float value, bool replace) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(value));
  setJsonValue(text, key, buffer, replace);
}

void UIJson::setJsonFloats(std::string& text, const char* const* keys, const float* values,
                           int count) {
  Document doc;
  openForWriting(text, doc);
  for (int i = 0; i < count; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(values[i]));
    Value v = makeString(buffer, doc);
    putMember(doc, keys[i], v, true);
  }
  text = toText(doc);
}

void UIJson::setJsonRawValue(std::string& text, const std::string& key, const std::string& value) {
  Document doc;
  openForWriting(text, doc);
  unsigned level = 1;  // the object that gets the member: the one holding the key, else the root
  if (findMember(doc, key, &level) == nullptr) level = 1;
  Value v = parseValue(value, doc, false, level);
  putMember(doc, key, v, true);
  text = toText(doc);
}

std::string UIJson::getJsonArrayItem(const std::string& text, const std::string& key, int index) {
  Document doc;
  if (!parseObject(text, doc)) return std::string();
  Value* array = findMember(doc, key);
  if (array == nullptr || !array->IsArray()) return std::string();
  const Value* item = objectAt(*array, index);
  return item != nullptr ? toText(*item) : std::string();
}

void UIJson::setJsonArrayItem(std::string& text, const std::string& key, int index,
                              const std::string& value) {
  Document doc;
  openForWriting(text, doc);
  unsigned level = 1;
  Value* array = findMember(doc, key, &level);
  if (array == nullptr || !array->IsArray()) level = 1;  // a new array goes in the root
  // The item sits in the array, one level below the object holding it.
  Value item = parseValue(value, doc, true, level + 1);
  if (array != nullptr && array->IsArray()) {
    if (Value* old = objectAt(*array, index)) {
      *old = item;
    } else {
      array->PushBack(item, doc.GetAllocator());
    }
  } else {
    Value fresh(rapidjson::kArrayType);
    fresh.PushBack(item, doc.GetAllocator());
    doc.AddMember(makeString(key, doc), fresh, doc.GetAllocator());
  }
  text = toText(doc);
}

bool UIJson::findJsonToken(const std::string& text, int kind, int from, int& start, int& end) {
  if (kind < 0 || kind > 4) return false;
  JsonLayout layout;
  if (!parseLayout(text, &layout)) return false;
  if (from < 0) from = 0;
  switch (kind) {
    case 0:
    case 3: {
      const MemberSpan* m =
          firstPieceFrom(layout.members, from, [](const MemberSpan& x) { return x.colon; });
      if (m == nullptr) return false;
      return giveSpan(kind == 0 ? memberValueSpan(*m) : JsonSpan{m->colon, m->separator}, start, end);
    }
    case 4: {
      const JsonSpan* s = firstPieceFrom(layout.strings, from, [](const JsonSpan& x) { return x.open; });
      return s != nullptr && giveSpan(*s, start, end);
    }
    case 1: {
      const ArraySpan* a =
          firstPieceFrom(layout.arrays, from, [](const ArraySpan& x) { return x.span.open; });
      return a != nullptr && giveSpan(a->span, start, end);
    }
    default: {
      const JsonSpan* o = firstPieceFrom(layout.objects, from, [](const JsonSpan& x) { return x.open; });
      return o != nullptr && giveSpan(*o, start, end);
    }
  }
}

bool UIJson::findJsonValue(const std::string& text, const std::string& key, int& start, int& end) {
  JsonLayout layout;
  if (!parseLayout(text, &layout)) return false;
  const MemberSpan* m = firstMemberNamed(layout, key);
  return m != nullptr && giveSpan(memberValueSpan(*m), start, end);
}

namespace {

const ArraySpan* arrayValueOf(const JsonLayout& layout, const std::string& key) {
  const MemberSpan* m = firstMemberNamed(layout, key);
  if (m == nullptr) return nullptr;
  for (const ArraySpan& a : layout.arrays)
    if (a.span.open == m->value.open) return &a;
  return nullptr;  // the member's value is not an array
}

}  // namespace

bool UIJson::findJsonArray(const std::string& text, const std::string& key, int& start, int& end) {
  JsonLayout layout;
  if (!parseLayout(text, &layout)) return false;
  const ArraySpan* a = arrayValueOf(layout, key);
  return a != nullptr && giveSpan(a->span, start, end);
}

bool UIJson::findJsonArrayItem(const std::string& text, const std::string& key, int index,
                               int& start, int& end) {
  JsonLayout layout;
  if (!parseLayout(text, &layout)) return false;
  const ArraySpan* a = arrayValueOf(layout, key);
  if (a == nullptr || index < 0 || index >= static_cast<int>(a->objects.size())) return false;
  return giveSpan(a->objects[static_cast<size_t>(index)], start, end);
}

}  // namespace KyUI
