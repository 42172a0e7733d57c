/*
 * Shared helpers behind the node readers, working in two directions. On the way in, XML attributes
 * and children are gathered into plain values and then written to a FlatBuffers builder, with
 * children finished before their parent table. On the way out, tables are turned into layout
 * components, extension data, skybox brushes and answers on whether a resource can be used.
 * Resource reading also reports sprite sheets to the running converter, which makes it more than a
 * pure parse.
 */
#include "engine/editor-support/ReaderInternal.h"

#include <cstring>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/2d/Node.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/LayoutComponent.h"

namespace studio {
namespace internal {

using ge::ui::LayoutComponent;

// Gathers everything into locals first, since attributes and children may come in any order, and
// then writes strings, nested table and outer table in the order FlatBuffers demands. Without
// withCallbacks the two callback fields are neither read nor stored.
flatbuffers::Offset<fb::WidgetOptions> writeWidgetOptions(const tinyxml2::XMLElement* element,
                                                          flatbuffers::FlatBufferBuilder* builder,
                                                          bool withCallbacks) {
  std::string name, frameEvent, customProperty, callBackType, callBackName;
  std::string horizontalEdge, verticalEdge;
  // The initial values below are what absent XML ends up as in the table. They are stored
  // explicitly for the structs: an element without Size yields a 0 by 0 size that NodeReader
  // applies, and one without Scale yields 1, which it skips.
  int actionTag = 0, zOrder = 0, tag = 0;
  float skewX = 0, skewY = 0;
  bool visible = true, flipX = false, flipY = false, touch = false;
  uint8_t alpha = 255;
  bool posXPercent = false, posYPercent = false, widthPercent = false, heightPercent = false;
  bool stretchW = false, stretchH = false;
  float left = 0, right = 0, top = 0, bottom = 0;
  // The anchor starts at (0, 0), not at the centre, so an element that omits it is anchored at its
  // corner.
  float posX = 0, posY = 0, scaleX = 1, scaleY = 1, anchorX = 0, anchorY = 0;
  uint8_t a = 255, r = 255, g = 255, b = 255;
  float width = 0, height = 0;
  float prePosX = 0, prePosY = 0, preSizeX = 0, preSizeY = 0;

  // Attributes of the node element itself; keys that are not listed are skipped without notice.
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "Name") name = value;
    else if (key == "ActionTag") actionTag = static_cast<int>(std::atol(value));
    else if (key == "RotationSkewX") skewX = xmlFloat(value);
    else if (key == "RotationSkewY") skewY = xmlFloat(value);
    else if (key == "FlipX") flipX = xmlFlag(value);
    else if (key == "FlipY") flipY = xmlFlag(value);
    else if (key == "ZOrder") zOrder = xmlInt(value);
    else if (key == "VisibleForFrame") visible = xmlFlag(value);
    else if (key == "Alpha") alpha = static_cast<uint8_t>(xmlInt(value));
    else if (key == "Tag") tag = xmlInt(value);
    else if (key == "TouchEnable") touch = xmlFlag(value);
    else if (key == "UserData") customProperty = value;
    else if (key == "FrameEvent") frameEvent = value;
    else if (withCallbacks && key == "CallBackType") callBackType = value;
    else if (withCallbacks && key == "CallBackName") callBackName = value;
    else if (key == "PositionPercentXEnabled") posXPercent = xmlFlag(value);
    else if (key == "PositionPercentYEnabled") posYPercent = xmlFlag(value);
    else if (key == "PercentWidthEnabled") widthPercent = xmlFlag(value);
    else if (key == "PercentHeightEnabled") heightPercent = xmlFlag(value);
    else if (key == "StretchWidthEnable") stretchW = xmlFlag(value);
    else if (key == "StretchHeightEnable") stretchH = xmlFlag(value);
    else if (key == "HorizontalEdge") horizontalEdge = value;
    else if (key == "VerticalEdge") verticalEdge = value;
    else if (key == "LeftMargin") left = xmlFloat(value);
    else if (key == "RightMargin") right = xmlFloat(value);
    else if (key == "TopMargin") top = xmlFloat(value);
    else if (key == "BottomMargin") bottom = xmlFloat(value);
    // "Rotation" and "Visible" are known and have no effect.
  }

  // Each child element holds one group of values. A group that appears twice overwrites the
  // earlier one attribute by attribute.
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string kind = child->Name();
    for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
      const std::string key = attr->Name();
      const float f = xmlFloat(attr->Value());
      // The cast keeps the low eight bits, so a channel written as 300 becomes 44. Both readings
      // are made for each attribute and the matching branch takes the one it needs.
      const auto byte = static_cast<uint8_t>(xmlInt(attr->Value()));
      if (kind == "Position") {
        if (key == "X") posX = f;
        else if (key == "Y") posY = f;
      } else if (kind == "Scale") {
        if (key == "ScaleX") scaleX = f;
        else if (key == "ScaleY") scaleY = f;
      } else if (kind == "AnchorPoint") {
        // The anchor is stored under the attribute names ScaleX and ScaleY in the XML, not X and
        // Y.
        if (key == "ScaleX") anchorX = f;
        else if (key == "ScaleY") anchorY = f;
      } else if (kind == "CColor") {
        if (key == "A") a = byte;
        else if (key == "R") r = byte;
        else if (key == "G") g = byte;
        else if (key == "B") b = byte;
      } else if (kind == "Size") {
        if (key == "X") width = f;
        else if (key == "Y") height = f;
      } else if (kind == "PrePosition") {
        // PrePosition and PreSize feed the percent values that applyLayoutComponent passes on;
        // they are separate from the absolute Position and Size above.
        if (key == "X") prePosX = f;
        else if (key == "Y") prePosY = f;
      } else if (kind == "PreSize") {
        if (key == "X") preSizeX = f;
        else if (key == "Y") preSizeY = f;
      }
    }
  }

  // Strings and the layout table have to be complete before CreateWidgetOptions opens the outer
  // table.
  auto hEdge = builder->CreateString(horizontalEdge);
  auto vEdge = builder->CreateString(verticalEdge);
  auto component = fb::CreateLayoutComponentOptions(
      *builder, posXPercent, posYPercent, prePosX, prePosY, widthPercent, heightPercent,
      preSizeX, preSizeY, stretchW, stretchH, hEdge, vEdge, left, right, top, bottom);
  auto nameOff = builder->CreateString(name);
  auto eventOff = builder->CreateString(frameEvent);
  auto propertyOff = builder->CreateString(customProperty);
  // Default offsets are null, and the generated create function leaves null offsets out, so
  // without callbacks the table has no such fields.
  flatbuffers::Offset<flatbuffers::String> typeOff, callbackOff;
  if (withCallbacks) {
    typeOff = builder->CreateString(callBackType);
    callbackOff = builder->CreateString(callBackName);
  }
  // Structs are stored inline in the table, so passing the addresses of these locals is enough.
  const fb::RotationSkewData skew(skewX, skewY);
  const fb::ColorData color(a, r, g, b);
  const fb::PositionData position(posX, posY);
  const fb::ScaleData scale(scaleX, scaleY);
  const fb::AnchorPointData anchor(anchorX, anchorY);
  const fb::SizeData size(width, height);
  return fb::CreateWidgetOptions(*builder, nameOff, actionTag, &skew, zOrder, visible, alpha,
                                 tag, &position, &scale, &anchor, &color, &size, flipX, flipY,
                                 false, touch, eventOff, propertyOff, typeOff, callbackOff,
                                 component);
}

// Binds a layout component to the node and copies the stored settings to it. Both early returns
// come before any setter, and a table without layout data does not bind a component at all.
void applyLayoutComponent(ge::Node* node, const fb::WidgetOptions* options) {
  const fb::LayoutComponentOptions* lc = options->layoutComponent();
  if (!lc) return;
  LayoutComponent* layout = LayoutComponent::bindLayoutComponent(node);
  if (!layout) return;
  const std::string hEdge = text(lc->horizontalEdge());
  const std::string vEdge = text(lc->verticalEdge());
  // Absent or unknown edge names stay None. BothEdge, a node held at both sides, maps to Center on
  // either axis.
  auto horizontal = LayoutComponent::HorizontalEdge::None;
  if (hEdge == "LeftEdge") horizontal = LayoutComponent::HorizontalEdge::Left;
  else if (hEdge == "RightEdge") horizontal = LayoutComponent::HorizontalEdge::Right;
  else if (hEdge == "BothEdge") horizontal = LayoutComponent::HorizontalEdge::Center;
  auto vertical = LayoutComponent::VerticalEdge::None;
  if (vEdge == "BottomEdge") vertical = LayoutComponent::VerticalEdge::Bottom;
  else if (vEdge == "TopEdge") vertical = LayoutComponent::VerticalEdge::Top;
  else if (vEdge == "BothEdge") vertical = LayoutComponent::VerticalEdge::Center;

  // The setters switch one another off: keep this order.
  layout->setPositionPercentXEnabled(lc->positionXPercentEnabled());
  layout->setPositionPercentYEnabled(lc->positionYPercentEnabled());
  // Percent values are passed even when their flag is off; the flags set beforehand decide whether
  // they take effect.
  layout->setPositionPercentX(lc->positionXPercent());
  layout->setPositionPercentY(lc->positionYPercent());
  layout->setPercentWidthEnabled(lc->sizeXPercentEnabled());
  layout->setPercentHeightEnabled(lc->sizeYPercentEnabled());
  layout->setPercentWidth(lc->sizeXPercent());
  layout->setPercentHeight(lc->sizeYPercent());
  layout->setStretchWidthEnabled(lc->stretchHorizontalEnabled());
  layout->setStretchHeightEnabled(lc->stretchVerticalEnabled());
  layout->setHorizontalEdge(horizontal);
  layout->setVerticalEdge(vertical);
  layout->setTopMargin(lc->topMargin());
  layout->setBottomMargin(lc->bottomMargin());
  layout->setLeftMargin(lc->leftMargin());
  layout->setRightMargin(lc->rightMargin());
}

// Attaches the action tag and the custom property, which the XML calls UserData, as a component of
// the node.
void attachExtensionData(ge::Node* node, const fb::WidgetOptions* options) {
  ComExtensionData* data = ComExtensionData::create();
  if (!node || !data) return;
  data->setCustomProperty(text(options->customProperty()));
  data->setActionTag(options->actionTag());
  // The node may already carry such a component, for instance a nested root to which the outer
  // node's options are applied afterwards. Removing it first makes the later options win and keeps
  // a single component under this name.
  if (node->getComponent(ComExtensionData::kName)) node->removeComponent(ComExtensionData::kName);
  node->addComponent(data);
}

// Must run before readNineSliceSize, which relies on the enabled flag found here.
void readNineSliceAttributes(const tinyxml2::XMLElement* element, NineSlice* nine) {
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    // The flag only ever turns on: a value that was true before the call stays true even if the
    // attribute says otherwise.
    if (key == "Scale9Enable") nine->enabled = nine->enabled || xmlFlag(attr->Value());
    else if (key == "Scale9OriginX") nine->x = xmlFloat(attr->Value());
    else if (key == "Scale9OriginY") nine->y = xmlFloat(attr->Value());
    else if (key == "Scale9Width") nine->width = xmlFloat(attr->Value());
    else if (key == "Scale9Height") nine->height = xmlFloat(attr->Value());
  }
}

void readNineSliceSize(const tinyxml2::XMLElement* size, NineSlice* nine) {
  // Without nine-slice the size fields keep what they held, so the caller sees no size from this
  // element.
  if (!nine->enabled) return;
  for (auto* attr = size->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "X") nine->sizeWidth = xmlFloat(attr->Value());
    else if (key == "Y") nine->sizeHeight = xmlFloat(attr->Value());
  }
}

// Maps a type word to the stored number, asking the converter when there is one. The fallback
// gives 0, a plain file, for Normal and Default, and 1, a sprite frame, for any other word.
int resourceType(const std::string& word) {
  if (FlatBuffersSerialize* converter = FlatBuffersSerialize::getInstance())
    return converter->getResourceType(word);
  return word == "Normal" || word == "Default" ? 0 : 1;
}

// Fills the outputs only from what the element contains, so the caller's starting values serve as
// the defaults. With a single Src attribute, for example, *dst keeps its earlier value.
void readFileAndBlend(const tinyxml2::XMLElement* element, Resource* file, int* src, int* dst,
                      const std::function<int(const std::string&)>& typeOf) {
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (name == "FileData") {
      // The caller's typeOf decides how the Type word is read; ParticleReader uses this to force
      // 0.
      readResource(child, file, typeOf);
    } else if (name == "BlendFunc") {
      for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
        const std::string key = attr->Name();
        if (key == "Src") *src = xmlInt(attr->Value());
        else if (key == "Dst") *dst = xmlInt(attr->Value());
      }
    }
  }
}

namespace {
// The attributes over *resource; *ownSheet gets the element's "Plist" (empty without one).
void readResourceAttributes(const tinyxml2::XMLElement* element, Resource* resource,
                            const std::function<int(const std::string&)>& typeOf,
                            std::string* ownSheet) {
  // Attributes that are missing leave the resource's earlier values in place, which is why the
  // sheet named by this very element is reported separately.
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "Path") {
      resource->path = attr->Value();
    } else if (key == "Type") {
      resource->type = typeOf(attr->Value());
    } else if (key == "Plist") {
      resource->plist = attr->Value();
      *ownSheet = attr->Value();
    }
  }
}

void listSheet(const Resource& resource, const std::string& sheet) {
  // Only sprite frames come from a sheet; a plain file has none to report.
  if (resource.type != 1) return;
  if (FlatBuffersSerialize* converter = FlatBuffersSerialize::getInstance())
    converter->addSpriteSheet(sheet);
}
}  // namespace

// Lists the sheet the resource ends up with, including one it already held before the call.
// Listing waits until all attributes are read, because Type and Plist may come in either order and
// both are needed.
void readResource(const tinyxml2::XMLElement* element, Resource* resource,
                  const std::function<int(const std::string&)>& typeOf) {
  std::string own;
  readResourceAttributes(element, resource, typeOf, &own);
  listSheet(*resource, resource->plist);
}

// Differs from readResource in the sheet it lists: if the resource starts with a.plist and the
// element has no Plist, readResource lists a.plist while this one does not.
void readResourceWithOwnSheet(const tinyxml2::XMLElement* element, Resource* resource) {
  std::string own;
  readResourceAttributes(element, resource, resourceType, &own);
  listSheet(*resource, own);
}

// Creates a complete table, so it must be called before the builder of the enclosing table is
// opened.
flatbuffers::Offset<fb::ResourceData> writeResource(flatbuffers::FlatBufferBuilder* builder,
                                                    const Resource& resource) {
  auto path = builder->CreateString(resource.path);
  auto plist = builder->CreateString(resource.plist);
  return fb::CreateResourceData(*builder, path, plist, resource.type);
}

// Takes a child element if it names a face, and tells the caller by its result whether it did, so
// other children can be tried elsewhere.
bool SkyBoxFaces::read(const tinyxml2::XMLElement* element) {
  // The order is a contract: the index of a name is its index in faces, in the written offsets and
  // in the arguments of createSkyboxBrush.
  static const char* const kNames[kCount] = {"LeftImage", "RightImage",   "UpImage",
                                             "DownImage", "ForwardImage", "BackImage"};
  for (int i = 0; i < kCount; ++i) {
    if (std::strcmp(element->Name(), kNames[i]) == 0) {
      readResource(element, &faces[i]);
      return true;
    }
  }
  return false;
}

// Faces that were not in the XML are written too, with their initial values, so each slot of out
// receives a valid offset.
void SkyBoxFaces::write(flatbuffers::FlatBufferBuilder* builder,
                        flatbuffers::Offset<fb::ResourceData> out[kCount]) const {
  for (int i = 0; i < kCount; ++i) out[i] = writeResource(builder, faces[i]);
}

// Builds the brush from all six faces or returns null; one absent entry, empty path or missing
// file is enough to give up.
ge::CameraBackgroundSkyBoxBrush* skyBoxOf(const fb::ResourceData* const faces[SkyBoxFaces::kCount]) {
  std::string paths[SkyBoxFaces::kCount];
  ge::FileUtils* files = ge::FileUtils::getInstance();
  for (int i = 0; i < SkyBoxFaces::kCount; ++i) {
    paths[i] = resourcePath(faces[i]);
    if (paths[i].empty() || !files->fileExists(paths[i])) return nullptr;
  }
  return ge::CameraBackgroundBrush::createSkyboxBrush(paths[0], paths[1], paths[2], paths[3],
                                                      paths[4], paths[5]);
}

// Answers whether a resource can be used right now, without loading anything.
bool resourceAvailable(const fb::ResourceData* data) {
  if (!data) return false;
  const std::string path = text(data->path());
  if (path.empty()) return false;
  // For type 0 the path is a file, looked up through the file utilities.
  if (data->resourceType() == 0) {
    ge::FileUtils* files = ge::FileUtils::getInstance();
    return files && files->fileExists(path);
  }
  // For type 1 the path is a frame name, so the answer depends on its sheet being in the cache
  // already.
  if (data->resourceType() == 1) {
    ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance();
    return cache && cache->getSpriteFrameByName(path) != nullptr;
  }
  // Types other than 0 and 1 count as unavailable.
  return false;
}

bool verifyWidgetOptions(flatbuffers::Verifier* verifier, const flatbuffers::Table* options) {
  // A null table is refused before the cast pointer is used.
  return options && asWidgetOptions(options)->Verify(*verifier);
}

// Channels missing from the element keep those of start: from (255, 10, 20, 30) in a, r, g, b
// order, an element with only R 200 gives (255, 200, 20, 30).
fb::ColorData readXmlColor(const tinyxml2::XMLElement* element, fb::ColorData start) {
  uint8_t a = start.a(), r = start.r(), g = start.g(), b = start.b();
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const auto byte = static_cast<uint8_t>(xmlInt(attr->Value()));
    if (key == "A") a = byte;
    else if (key == "R") r = byte;
    else if (key == "G") g = byte;
    else if (key == "B") b = byte;
  }
  return fb::ColorData(a, r, g, b);
}

// Stores one attribute if it belongs to a text effect. False means the key was not recognised and
// nothing changed, so the caller can go on to its own keys.
bool XmlTextEffects::readAttribute(const std::string& key, const char* value) {
  if (key == "OutlineEnabled") outline = xmlFlag(value);
  else if (key == "OutlineSize") outlineSize = xmlInt(value);
  else if (key == "ShadowEnabled") shadow = xmlFlag(value);
  else if (key == "ShadowOffsetX") shadowX = xmlFloat(value);
  else if (key == "ShadowOffsetY") shadowY = xmlFloat(value);
  else if (key == "ShadowBlurRadius") blurRadius = xmlInt(value);
  else return false;
  return true;
}

// Counterpart of readAttribute for child elements, with the same meaning of the result. The
// current colour is the starting point, so a partial element changes just the channels it names.
bool XmlTextEffects::readChild(const tinyxml2::XMLElement* child) {
  const std::string name = child->Name();
  if (name == "OutlineColor") outlineColor = readXmlColor(child, outlineColor);
  else if (name == "ShadowColor") shadowColor = readXmlColor(child, shadowColor);
  else return false;
  return true;
}

}  // namespace internal
}  // namespace studio
