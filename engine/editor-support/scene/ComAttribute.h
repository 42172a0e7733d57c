#pragma once

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "engine/2d/Component.h"
#include "engine/base/Value.h"

namespace studio {

/// A key-value store on a scene node, optionally backed by a JSON file: the values set
/// here win over the file's members. Threads: main thread only.
class ComAttribute : public ge::Component {
 public:
  static ComAttribute* create();
  static ge::Ref* createInstance();
  static constexpr const char* kComponentName = "GEComAttribute";

  bool init() override { return true; }
  /// A record with a file (resource type 0) whose JSON parses.
  bool serialize(void* source) override;

  void setInt(const std::string& key, int value);
  void setFloat(const std::string& key, float value);
  void setBool(const std::string& key, bool value);
  void setString(const std::string& key, const std::string& value);
  int getInt(const std::string& key, int def = 0) const;
  float getFloat(const std::string& key, float def = 0.0f) const;
  bool getBool(const std::string& key, bool def = false) const;
  /// A member that is there but holds no text gives the default.
  std::string getString(const std::string& key, const std::string& def = "") const;

  /// Reads and parses a JSON file into the document; false on a parse error.
  bool parse(const std::string& jsonFile);

 protected:
  ComAttribute();

 private:
  const rapidjson::Value* jsonMember(const std::string& key) const;

  ge::ValueMap dict_;
  rapidjson::Document doc_;
};

}  // namespace studio
