#include "public/kyui/UIJson.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>

namespace KyUI {

namespace {

using rapidjson::Document;
using rapidjson::Value;

bool parseObject(const std::string& text, Document& doc) {
  doc.Parse(text.data(), text.size());
  return !doc.HasParseError() && doc.IsObject();
}

// The document of the text, or an empty object when the text is not a JSON object.
void openForWriting(const std::string& text, Document& doc) {
  if (!parseObject(text, doc)) doc.SetObject();
}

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

// The value of the first member named key, depth first in document order.
Value* findMember(Value& value, const std::string& key) {
  if (value.IsObject()) {
    for (auto& member : value.GetObject()) {
      if (sameKey(member.name, key)) return &member.value;
      if (Value* found = findMember(member.value, key)) return found;
    }
  } else if (value.IsArray()) {
    for (auto& element : value.GetArray()) {
      if (Value* found = findMember(element, key)) return found;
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

// The value as parsed JSON when it is of an accepted kind, else as a JSON string.
Value parseValue(const std::string& text, Document& doc, bool objectsOnly) {
  Document parsed(&doc.GetAllocator());
  parsed.Parse(text.data(), text.size());
  if (!parsed.HasParseError() && (!objectsOnly || parsed.IsObject())) {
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

void UIJson::setJsonRawValue(std::string& text, const std::string& key, const std::string& value) {
  Document doc;
  openForWriting(text, doc);
  Value v = parseValue(value, doc, false);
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
  Value item = parseValue(value, doc, true);
  Value* array = findMember(doc, key);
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

}  // namespace KyUI
