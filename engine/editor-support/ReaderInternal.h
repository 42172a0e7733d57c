#pragma once
// Shared by the readers of this folder: the common options of every node on the XML and
// binary roads, and the text rules of layout sources.

#include <cstdlib>
#include <cstring>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "engine/editor-support/Layout_generated.h"

namespace tinyxml2 {
class XMLElement;
}
namespace ge {
class Node;
}

namespace studio {
namespace internal {

/// A flag of a layout source: true only for the exact text "True".
inline bool xmlFlag(const char* text) { return text && std::strcmp(text, "True") == 0; }
inline int xmlInt(const char* text) { return text ? std::atoi(text) : 0; }
inline float xmlFloat(const char* text) { return text ? static_cast<float>(std::atof(text)) : 0.f; }

/// A table's string, empty when absent.
inline std::string text(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

/// A stored speed; 1 when the table leaves it out (flatbuffers leaves out 0 too), so an
/// animation without one plays.
inline float speedOf(const flatbuffers::Table* table, flatbuffers::voffset_t field, float stored) {
  return table->CheckField(field) ? stored : 1.0f;
}

/// Writes the WidgetOptions of a node element; the callback attributes are read only for
/// widgets.
flatbuffers::Offset<fb::WidgetOptions> writeWidgetOptions(const tinyxml2::XMLElement* element,
                                                          flatbuffers::FlatBufferBuilder* builder,
                                                          bool withCallbacks);

/// Applies the layoutComponent of the table, when there is one.
void applyLayoutComponent(ge::Node* node, const fb::WidgetOptions* options);

/// Gives the node a fresh ComExtensionData with the options' custom property and action
/// tag, replacing the one it has.
void attachExtensionData(ge::Node* node, const fb::WidgetOptions* options);

/// True when a WidgetOptions table lies inside the verifier's buffer.
bool verifyWidgetOptions(flatbuffers::Verifier* verifier, const flatbuffers::Table* options);

inline const fb::WidgetOptions* asWidgetOptions(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::WidgetOptions*>(table);
}

}  // namespace internal
}  // namespace studio
