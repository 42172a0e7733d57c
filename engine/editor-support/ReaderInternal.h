#pragma once
// Shared by the readers of this folder: the common options of every node on the XML and
// binary roads, and the text rules of layout sources.

#include <cstdlib>
#include <cstring>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "engine/editor-support/Layout_generated.h"
#include "engine/math/Color.h"
#include "engine/math/Size.h"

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

/// Writes the WidgetOptions of a node element; the callback attributes are read only for
/// widgets.
flatbuffers::Offset<fb::WidgetOptions> writeWidgetOptions(const tinyxml2::XMLElement* element,
                                                          flatbuffers::FlatBufferBuilder* builder,
                                                          bool withCallbacks);

/// Applies the layoutComponent of the table, when there is one.
void applyLayoutComponent(ge::Node* node, const fb::WidgetOptions* options);

/// True when a WidgetOptions table lies inside the verifier's buffer.
bool verifyWidgetOptions(flatbuffers::Verifier* verifier, const flatbuffers::Table* options);

inline const fb::WidgetOptions* asWidgetOptions(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::WidgetOptions*>(table);
}

// Resources and colours of the widget readers' options.

/// A resource element of a layout source: "Path", "Plist" and "Type".
struct XmlResource {
  std::string path;
  std::string plist;
  int type = 0;
};
/// Reads a resource element. With mapType its "Type" goes through the converter's mapping
/// (else the type stays 0); with addSheet a resource of type 1 adds its plist name to the
/// converter's sprite-sheet list, when builder is the converter's own.
XmlResource readXmlResource(const tinyxml2::XMLElement* element, bool mapType, bool addSheet,
                            flatbuffers::FlatBufferBuilder* builder);
flatbuffers::Offset<fb::ResourceData> writeResource(flatbuffers::FlatBufferBuilder* builder,
                                                    const XmlResource& resource);
/// The "A", "R", "G" and "B" attributes of a colour element (low bytes) over start.
fb::ColorData readXmlColor(const tinyxml2::XMLElement* element, fb::ColorData start);

/// Outline and shadow of a title or text in a layout source: the attributes
/// "OutlineEnabled", "OutlineSize", "ShadowEnabled", "ShadowOffsetX", "ShadowOffsetY" and
/// "ShadowBlurRadius", and the colour elements "OutlineColor" and "ShadowColor".
struct XmlTextEffects {
  bool outline = false, shadow = false;
  int outlineSize = 1, blurRadius = 0;
  float shadowX = 2, shadowY = -2;
  fb::ColorData outlineColor{255, 0, 0, 0}, shadowColor{255, 0, 0, 0};
  /// False when the attribute is not one of the effects'.
  bool readAttribute(const std::string& key, const char* value);
  /// False when the element is not one of the effects' colours.
  bool readChild(const tinyxml2::XMLElement* child);
};

/// Applies a table's outline and shadow to a label or text; each needs its colour.
template <class Target, class Options>
void applyTextEffects(Target* target, const Options* options) {
  if (options->outlineEnabled() && options->outlineColor()) {
    const fb::ColorData* c = options->outlineColor();
    target->enableOutline(ge::Color4B(c->r(), c->g(), c->b(), c->a()), options->outlineSize());
  }
  if (options->shadowEnabled() && options->shadowColor()) {
    const fb::ColorData* c = options->shadowColor();
    target->enableShadow(ge::Color4B(c->r(), c->g(), c->b(), c->a()),
                         ge::Size(options->shadowOffsetX(), options->shadowOffsetY()),
                         options->shadowBlurRadius());
  }
}

/// True when a table's image can be loaded: type 0 and the file is found through the search
/// paths, or type 1 and the sprite-frame cache holds the frame. An empty path never is.
bool resourceAvailable(const fb::ResourceData* resource);
inline std::string resourcePath(const fb::ResourceData* r) { return r ? text(r->path()) : ""; }
inline int resourceType(const fb::ResourceData* r) { return r ? r->resourceType() : 0; }

/// Registers the readers of buttons, texts, bitmap-font and atlas texts, tile maps,
/// sliders, loading bars and page views with the object factory.
void registerControlReaders();

/// The process-wide instance of a reader class: getInstance (made on first use, null when
/// allocation fails), destroyInstance, and createInstance, the object-factory creator that
/// registers the class's name (a no-op once registered). Needs <new> and ObjectFactory.h.
#define ZX_STUDIO_READER_INSTANCE(Reader)                              \
  namespace {                                                           \
  Reader* s_##Reader = nullptr;                                         \
  }                                                                     \
  Reader* Reader::getInstance() {                                       \
    if (!s_##Reader) s_##Reader = new (std::nothrow) Reader();          \
    return s_##Reader;                                                  \
  }                                                                     \
  void Reader::destroyInstance() {                                      \
    delete s_##Reader;                                                  \
    s_##Reader = nullptr;                                               \
  }                                                                     \
  ge::Ref* Reader::createInstance() {                                   \
    ge::ObjectFactory::TInfo(#Reader, &Reader::createInstance);         \
    return getInstance();                                               \
  }

}  // namespace internal
}  // namespace studio
