/*
 * Builds a JSON object with RapidJSON's writer, member by member, so a name given twice is written
 * twice.
 */
#include "public/dcmtk/app/dcmJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace dcmSDK {

std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& m : members) {
    // Passing the length keeps names and values with embedded zero bytes whole.
    writer.Key(m.first.c_str(), static_cast<rapidjson::SizeType>(m.first.size()));
    writer.String(m.second.c_str(), static_cast<rapidjson::SizeType>(m.second.size()));
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace dcmSDK
