#pragma once
// Shared by the readers of this folder: the common options of every node on the XML and
// binary roads, and the text rules of layout sources.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "engine/editor-support/Layout_generated.h"
#include "engine/math/Color.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"

namespace tinyxml2 {
class XMLElement;
}
namespace ge {
class CameraBackgroundSkyBoxBrush;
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

/// An image (or font) named by a resource element of a layout source.
struct Resource {
  std::string path;
  std::string plist;
  int type = 0;  // 0 a file, 1 a sprite-frame name
};

/// The resource type word of the converter: "Normal" and "Default" (and, while converting
/// for the simulator, "MarkedSubImage") give 0, anything else 1.
int resourceType(const std::string& word);

/// Reads "Path", "Type" (through typeOf) and "Plist" of a resource element over *resource
/// (other attributes are ignored). A sprite-frame resource adds its sheet to the list the
/// converter writes, so the loader loads the sheet before it builds the nodes.
void readResource(const tinyxml2::XMLElement* element, Resource* resource,
                  const std::function<int(const std::string&)>& typeOf = resourceType);
/// readResource with the type word of the converter, except that the sheet listed for a
/// sprite-frame resource is the element's own "Plist" (empty when it has none), not the
/// one an earlier element of the same name left in *resource.
void readResourceWithOwnSheet(const tinyxml2::XMLElement* element, Resource* resource);
/// Reads the "FileData" child (through typeOf) and the "Src"/"Dst" of the "BlendFunc"
/// child of a node element; the blend stays as given where absent.
void readFileAndBlend(const tinyxml2::XMLElement* element, Resource* file, int* src, int* dst,
                      const std::function<int(const std::string&)>& typeOf = resourceType);
/// Writes a ResourceData table (both strings always written).
flatbuffers::Offset<fb::ResourceData> writeResource(flatbuffers::FlatBufferBuilder* builder,
                                                    const Resource& resource);
/// True when the resource can be shown now: type 0 names an existing file, type 1 a frame
/// in the sprite-frame cache. The sheet in plistFile is never loaded here.
bool resourceAvailable(const fb::ResourceData* data);

/// The six face images of a sky box, in the order left, right, up, down, forward, back.
struct SkyBoxFaces {
  static constexpr int kCount = 6;
  Resource faces[kCount];
  /// Reads a face element ("LeftImage" ... "BackImage"); false for any other element.
  bool read(const tinyxml2::XMLElement* element);
  /// Writes the six ResourceData tables into out, in face order.
  void write(flatbuffers::FlatBufferBuilder* builder,
             flatbuffers::Offset<fb::ResourceData> out[kCount]) const;
};
/// A sky box of the six face files (left, right, up, down, forward, back), autoreleased;
/// null when a face is absent or its file does not exist (tested in that order).
ge::CameraBackgroundSkyBoxBrush* skyBoxOf(const fb::ResourceData* const faces[SkyBoxFaces::kCount]);
/// The same from the six face fields of an options table.
template <class Options>
ge::CameraBackgroundSkyBoxBrush* skyBoxOfTable(const Options* options) {
  const fb::ResourceData* faces[SkyBoxFaces::kCount] = {
      options->leftFileData(), options->rightFileData(),   options->upFileData(),
      options->downFileData(), options->forwardFileData(), options->backFileData()};
  return skyBoxOf(faces);
}

/// The nine-slice settings of an image or background element.
struct NineSlice {
  bool enabled = false;
  float x = 0, y = 0, width = 0, height = 0;  // cap insets
  float sizeWidth = 0, sizeHeight = 0;        // content size while nine-slice is on
};
/// "Scale9Enable" ("True" switches on, any other text changes nothing) and the cap insets
/// "Scale9OriginX", "Scale9OriginY", "Scale9Width", "Scale9Height".
void readNineSliceAttributes(const tinyxml2::XMLElement* element, NineSlice* nine);
/// A "Size" child element: "X" and "Y" become the nine-slice size, only when nine-slice is
/// already on.
void readNineSliceSize(const tinyxml2::XMLElement* size, NineSlice* nine);

/// The panel and scroll values of a scroll or list view element.
struct ScrollSource {
  bool clip = false;
  int colorType = 0;
  uint8_t opacity = 255;
  NineSlice nine;
  fb::ColorData single{255, 0, 0, 0}, start{255, 0, 0, 0}, end{255, 0, 0, 0};
  float vectorX = 0, vectorY = -0.5f;
  Resource image;
  float innerWidth = 200, innerHeight = 300;
  int direction = 0;
  bool bounce = false;
};

/// A table's struct, zeros when absent.
inline ge::Size sizeOf(const fb::SizeData* s) {
  return s ? ge::Size(s->width(), s->height()) : ge::Size();
}
inline ge::Rect rectOf(const fb::CapInsets* r) {
  return r ? ge::Rect(r->x(), r->y(), r->width(), r->height()) : ge::Rect();
}

inline const fb::WidgetOptions* asWidgetOptions(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::WidgetOptions*>(table);
}

// Resources, colours and text effects of the control readers' options.

/// The type of a resource that is always a plain file: its "Type" is not read.
inline int plainFile(const std::string&) { return 0; }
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

inline std::string resourcePath(const fb::ResourceData* r) { return r ? text(r->path()) : ""; }
inline int resourceTypeOf(const fb::ResourceData* r) { return r ? r->resourceType() : 0; }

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
