/*
 * Builds the text of a JSON payload one member at a time, each number printed through a 64-byte
 * buffer; an empty list returns an empty string.
 */
#include "public/imageSDK/viewer/rzMessages.h"

#include <cstdio>

#include "public/kyui/UIJson.h"

namespace rzImageSDK {

std::string numbersJson(std::initializer_list<std::pair<const char*, double>> members,
                        const char* format) {
  std::string text;
  char value[64];
  for (const auto& member : members) {
    // Adding zero turns -0 into 0, so no "-0.0000" goes out.
    std::snprintf(value, sizeof value, format, member.second + 0.0);
    KyUI::UIJson::setJsonValue(text, member.first, value, false);
  }
  return text;
}

}  // namespace rzImageSDK
