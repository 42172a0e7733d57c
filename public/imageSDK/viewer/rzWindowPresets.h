#pragma once
#include <string>
#include <vector>

namespace rzImageSDK {

/// One built-in window/level preset.
struct rzWindowPreset {
  std::string name;
  float width;
  float level;
};

/// Empties the list and appends the built-in presets of a modality code (0 CT: nine body
/// windows; 1 PT: six count windows; any other code: eight doubling ratio windows).
void fillWindowPresets(int modality, std::vector<rzWindowPreset>* list);

}  // namespace rzImageSDK
