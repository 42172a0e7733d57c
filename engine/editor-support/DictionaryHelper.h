#pragma once

#include <rapidjson/fwd.h>

namespace studio {

/// Reads members and elements of parsed JSON documents with the caller's default in
/// place of anything absent, null or of another type, so readers need no checks of
/// their own. Texts point into the caller's document.
/// Threads: stateless; the instance itself is made and destroyed on the main thread.
class DictionaryHelper {
 public:
  static DictionaryHelper* getInstance();
  static void destroyInstance();

  /// The member's value; a shared null value when the member is absent.
  const rapidjson::Value& getSubDictionary_json(const rapidjson::Value& root, const char* key);
  /// Element idx of the member's array; the null value when out of range or not an array.
  const rapidjson::Value& getSubDictionary_json(const rapidjson::Value& root, const char* key,
                                                int idx);
  /// Element idx of the value's array; the null value when out of range or not an array.
  const rapidjson::Value& getSubDictionary_json(const rapidjson::Value& root, int idx);
  const rapidjson::Value& getDictionaryFromArray_json(const rapidjson::Value& root, const char* key,
                                                      int idx);

  int getIntValue_json(const rapidjson::Value& root, const char* key, int def = 0);
  float getFloatValue_json(const rapidjson::Value& root, const char* key, float def = 0.0f);
  /// True only for a JSON true; false for any other present value; def when absent.
  bool getBooleanValue_json(const rapidjson::Value& root, const char* key, bool def = false);
  const char* getStringValue_json(const rapidjson::Value& root, const char* key,
                                  const char* def = nullptr);
  int getArrayCount_json(const rapidjson::Value& root, const char* key, int def = 0);

  int getIntValueFromArray_json(const rapidjson::Value& root, const char* arrayKey, int idx,
                                int def = 0);
  float getFloatValueFromArray_json(const rapidjson::Value& root, const char* arrayKey, int idx,
                                    float def = 0.0f);
  bool getBooleanValueFromArray_json(const rapidjson::Value& root, const char* arrayKey, int idx,
                                     bool def = false);
  const char* getStringValueFromArray_json(const rapidjson::Value& root, const char* arrayKey,
                                           int idx, const char* def = nullptr);

  bool checkObjectExist_json(const rapidjson::Value& root);
  /// True when root is an object with the member (also when the member is null).
  bool checkObjectExist_json(const rapidjson::Value& root, const char* key);
  bool checkObjectExist_json(const rapidjson::Value& root, int index);

 private:
  DictionaryHelper() = default;
};

}  // namespace studio
