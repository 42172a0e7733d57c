/*
 * Looks up values in parsed JSON and gives the caller's default, or a shared null value, when the
 * lookup or the type test fails. The typed readers work in two steps: found or element yields a
 * pointer to the value or null, and an as-converter turns that pointer into the result. Returned
 * references and strings point into the document or at the fallback, so they last no longer than
 * those do.
 */
#include "engine/editor-support/DictionaryHelper.h"

#include <new>

#include <rapidjson/document.h>

namespace studio {

namespace {

DictionaryHelper* s_instance = nullptr;
// Failed lookups return a reference to this value, so it has to outlive the calls.
const rapidjson::Value s_null;

// The member of an object, or null when absent, null or root is not an object.
const rapidjson::Value* found(const rapidjson::Value& root, const char* key) {
  // RapidJSON asserts that FindMember is called on an object, so the type test has to come first.
  if (!key || !root.IsObject()) return nullptr;
  auto it = root.FindMember(key);
  if (it == root.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

const rapidjson::Value* element(const rapidjson::Value& array, int idx) {
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (!array.IsArray() || idx < 0 || static_cast<rapidjson::SizeType>(idx) >= array.Size())
    return nullptr;
  const rapidjson::Value& v = array[static_cast<rapidjson::SizeType>(idx)];
  // A JSON null inside an array counts as missing, so the typed readers give their default for it.
  return v.IsNull() ? nullptr : &v;
}

const rapidjson::Value* element(const rapidjson::Value& root, const char* key, int idx) {
  const rapidjson::Value* array = found(root, key);
  return array ? element(*array, idx) : nullptr;
}

// Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3. A value such as 3000000000 doesn't
// fit and gives def. The integer -2147483648 has already returned through IsInt, so the exclusive
// lower bound doesn't reject it.
int asInt(const rapidjson::Value* v, int def) {
  if (!v || !v->IsNumber()) return def;
  if (v->IsInt()) return v->GetInt();
  const double d = v->GetDouble();
  // Out-of-range numbers would be undefined as int.
  return d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : def;
}
// An integer converts from its integer form (one rounding, also past 2^53), others from
// their double.
float asFloat(const rapidjson::Value* v, float def) {
  // Text is not parsed: the string "1.5" gives def.
  if (!v || !v->IsNumber()) return def;
  if (v->IsInt()) return static_cast<float>(v->GetInt());
  if (v->IsUint()) return static_cast<float>(v->GetUint());
  if (v->IsInt64()) return static_cast<float>(v->GetInt64());
  if (v->IsUint64()) return static_cast<float>(v->GetUint64());
  return static_cast<float>(v->GetDouble());
}
// The default covers a missing value only; a number 1 or the string "true" reads as false even
// when def is true.
bool asBool(const rapidjson::Value* v, bool def) { return v ? v->IsTrue() : def; }
const char* asString(const rapidjson::Value* v, const char* def) {
  return v && v->IsString() ? v->GetString() : def;
}

}  // namespace

// Made on first use without a lock. The result is null if the allocation fails.
DictionaryHelper* DictionaryHelper::getInstance() {
  if (!s_instance) s_instance = new (std::nothrow) DictionaryHelper();
  return s_instance;
}

// Pointers from earlier getInstance calls dangle after this; the next call makes a new instance.
void DictionaryHelper::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

const rapidjson::Value& DictionaryHelper::getSubDictionary_json(const rapidjson::Value& root,
                                                                const char* key) {
  // This doesn't use found: a member that is null is returned itself, which looks the same to
  // callers as the shared null value.
  if (!key || !root.IsObject()) return s_null;
  auto it = root.FindMember(key);
  return it == root.MemberEnd() ? s_null : it->value;
}

const rapidjson::Value& DictionaryHelper::getSubDictionary_json(const rapidjson::Value& root,
                                                                const char* key, int idx) {
  const rapidjson::Value* v = element(root, key, idx);
  return v ? *v : s_null;
}

const rapidjson::Value& DictionaryHelper::getSubDictionary_json(const rapidjson::Value& root,
                                                                int idx) {
  const rapidjson::Value* v = element(root, idx);
  return v ? *v : s_null;
}

const rapidjson::Value& DictionaryHelper::getDictionaryFromArray_json(const rapidjson::Value& root,
                                                                      const char* key, int idx) {
  return getSubDictionary_json(root, key, idx);
}

int DictionaryHelper::getIntValue_json(const rapidjson::Value& root, const char* key, int def) {
  return asInt(found(root, key), def);
}

float DictionaryHelper::getFloatValue_json(const rapidjson::Value& root, const char* key,
                                           float def) {
  return asFloat(found(root, key), def);
}

bool DictionaryHelper::getBooleanValue_json(const rapidjson::Value& root, const char* key,
                                            bool def) {
  return asBool(found(root, key), def);
}

const char* DictionaryHelper::getStringValue_json(const rapidjson::Value& root, const char* key,
                                                  const char* def) {
  return asString(found(root, key), def);
}

int DictionaryHelper::getArrayCount_json(const rapidjson::Value& root, const char* key, int def) {
  const rapidjson::Value* v = found(root, key);
  // An empty array gives 0; def is for a member that is missing or not an array.
  return v && v->IsArray() ? static_cast<int>(v->Size()) : def;
}

int DictionaryHelper::getIntValueFromArray_json(const rapidjson::Value& root, const char* arrayKey,
                                                int idx, int def) {
  return asInt(element(root, arrayKey, idx), def);
}

float DictionaryHelper::getFloatValueFromArray_json(const rapidjson::Value& root,
                                                    const char* arrayKey, int idx, float def) {
  return asFloat(element(root, arrayKey, idx), def);
}

bool DictionaryHelper::getBooleanValueFromArray_json(const rapidjson::Value& root,
                                                     const char* arrayKey, int idx, bool def) {
  return asBool(element(root, arrayKey, idx), def);
}

const char* DictionaryHelper::getStringValueFromArray_json(const rapidjson::Value& root,
                                                           const char* arrayKey, int idx,
                                                           const char* def) {
  return asString(element(root, arrayKey, idx), def);
}

// Meant for results of getSubDictionary_json, whose failed lookups yield a null value and so read
// as false here.
bool DictionaryHelper::checkObjectExist_json(const rapidjson::Value& root) {
  return !root.IsNull();
}

bool DictionaryHelper::checkObjectExist_json(const rapidjson::Value& root, const char* key) {
  // A member holding null passes this test, yet the typed readers still return their default for
  // it.
  return key && root.IsObject() && root.HasMember(key);
}

bool DictionaryHelper::checkObjectExist_json(const rapidjson::Value& root, int index) {
  // As with members, a null element within range counts as existing here, while element treats it
  // as missing.
  return root.IsArray() && index >= 0 && static_cast<rapidjson::SizeType>(index) < root.Size();
}

}  // namespace studio
