/*
 * Converts a layout written as XML into a FlatBuffers binary, either saved as a .gsb file or left
 * in the builder for the caller. convert finds the content element and walks its parts: nodes go
 * recursively through readers looked up by name, animation through timelines down to single
 * frames. They share one builder_, and sprite sheets met on the way gather in textures_ until the
 * root table is written. FlatBuffers tables can't be nested while being built, so strings, vectors
 * and child tables have to be finished before the table that refers to them is started.
 */
#include "engine/editor-support/FlatBuffersSerialize.h"

#include <new>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/base/Data.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Ref.h"
#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/GameMapReader.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/PageViewReader.h"
#include "engine/editor-support/ParticleReader.h"
#include "engine/editor-support/ProjectNodeReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/SingleNodeReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/platform/FileUtils.h"

namespace studio {

using flatbuffers::Offset;
using internal::xmlFlag;
using internal::xmlFloat;
using internal::xmlInt;

namespace {

FlatBuffersSerialize* s_instance = nullptr;
constexpr size_t kInitialBuilderSize = 1024;

std::string attribute(const tinyxml2::XMLElement* e, const char* name, const char* def = "") {
  // tinyxml2 returns null for a missing attribute, and a std::string can't be built from null. An
  // attribute that is present but empty stays empty and doesn't take def.
  const char* value = e->Attribute(name);
  return value ? value : def;
}

// "Tween" is on unless the attribute says otherwise.
bool tween(const tinyxml2::XMLElement* e) {
  const char* value = e->Attribute("Tween");
  return !value || xmlFlag(value);
}

// Slots of TimelineFrame by the timeline's property; -1 for a property with no frames.
int frameSlot(const std::string& property) {
  // The number is both the field's position in TimelineFrame and the case in createFrame, so these
  // have to change together. Properties with the same frame layout share a slot: "ZOrder" and
  // "Alpha" both give 5 and end in createIntFrame.
  if (property == "Position") return 0;
  if (property == "Scale" || property == "RotationSkew" || property == "AnchorPoint") return 1;
  if (property == "CColor") return 2;
  if (property == "FileData") return 3;
  if (property == "FrameEvent") return 4;
  if (property == "Alpha" || property == "ZOrder") return 5;
  if (property == "VisibleForFrame") return 6;
  if (property == "ActionValue") return 7;
  if (property == "BlendFunc") return 8;
  return -1;
}

}  // namespace

FlatBuffersSerialize* FlatBuffersSerialize::getInstance() {
  // The first call also registers the readers through the constructor. The result is null if the
  // allocation fails.
  if (!s_instance) s_instance = new (std::nothrow) FlatBuffersSerialize();
  return s_instance;
}

void FlatBuffersSerialize::purge() {
  // The destructor deletes the builder too, so a builder handed out by
  // createFlatBuffersWithXMLFileForSimulator dangles after this.
  delete s_instance;
  s_instance = nullptr;
}

// The readers of the 2D nodes and widgets; others are the loader's (registerReaders).
FlatBuffersSerialize::FlatBuffersSerialize() {
  using ge::ObjectFactory;
  // These strings are the keys nodeTree asks the factory for, built there as a class name plus
  // "Reader". A name that doesn't match leaves nodes of that class without options.
  ObjectFactory::TInfo("NodeReader", &NodeReader::createInstance);
  ObjectFactory::TInfo("SingleNodeReader", &SingleNodeReader::createInstance);
  ObjectFactory::TInfo("SpriteReader", &SpriteReader::createInstance);
  ObjectFactory::TInfo("ParticleReader", &ParticleReader::createInstance);
  ObjectFactory::TInfo("GameMapReader", &GameMapReader::createInstance);
  ObjectFactory::TInfo("ButtonReader", &ButtonReader::createInstance);
  ObjectFactory::TInfo("CheckBoxReader", &CheckBoxReader::createInstance);
  ObjectFactory::TInfo("ImageViewReader", &ImageViewReader::createInstance);
  ObjectFactory::TInfo("TextBMFontReader", &TextBMFontReader::createInstance);
  ObjectFactory::TInfo("TextReader", &TextReader::createInstance);
  ObjectFactory::TInfo("TextFieldReader", &TextFieldReader::createInstance);
  ObjectFactory::TInfo("TextAtlasReader", &TextAtlasReader::createInstance);
  ObjectFactory::TInfo("LoadingBarReader", &LoadingBarReader::createInstance);
  ObjectFactory::TInfo("SliderReader", &SliderReader::createInstance);
  ObjectFactory::TInfo("LayoutReader", &LayoutReader::createInstance);
  ObjectFactory::TInfo("ScrollViewReader", &ScrollViewReader::createInstance);
  ObjectFactory::TInfo("PageViewReader", &PageViewReader::createInstance);
  ObjectFactory::TInfo("ListViewReader", &ListViewReader::createInstance);
}

FlatBuffersSerialize::~FlatBuffersSerialize() { deleteFlatBufferBuilder(); }

void FlatBuffersSerialize::deleteFlatBufferBuilder() {
  delete builder_;
  // Null marks that no buffer exists; addSpriteSheet tests for it, and a second delete does
  // nothing.
  builder_ = nullptr;
}

int FlatBuffersSerialize::getResourceType(const std::string& type) const {
  // 0 is a plain file and 1 an image from a sprite sheet, whose plist createTextureFrame then
  // records. "MarkedSubImage" gives 1 until the first simulator call has set isSimulator_, and 0
  // from then on. An empty or unknown type gives 1.
  if (type == "Normal" || type == "Default") return 0;
  if (isSimulator_ && type == "MarkedSubImage") return 0;
  return 1;
}

std::string FlatBuffersSerialize::getGUIClassName(const std::string& name) {
  // Forwarded to the loader so that writing and loading name classes alike.
  return ge::LayoutLoader::getGUIClassName(name);
}

std::string FlatBuffersSerialize::getWidgetReaderClassName(ge::ui::Widget* widget) {
  return ge::LayoutLoader::getWidgetReaderClassName(widget);
}

void FlatBuffersSerialize::addSpriteSheet(const std::string& plist) {
  // The text is written into the buffer at once and only its offset is kept, which means something
  // in this builder alone. No table may be open at the time. Repeated plists are not filtered, so
  // a sheet added twice is listed twice.
  if (builder_) textures_.push_back(builder_->CreateString(plist));
}

// Returns an empty string on success and a message otherwise.
std::string FlatBuffersSerialize::serializeFlatBuffersWithXMLFile(const std::string& xmlFile,
                                                                  const std::string& outFile) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string inPath = files ? files->fullPathForFilename(xmlFile) : std::string();
  // Without a FileUtils instance inPath is empty, so the test ends before files is dereferenced.
  if (inPath.empty() || !files->fileExists(inPath)) return ".gsd file doesn not exists ";
  if (!convert(files->getStringFromFile(inPath), false)) return "no layout content";

  std::string outPath = files->fullPathForFilename(outFile);
  if (outPath.empty()) outPath = outFile;  // a new file: the name as given
  const size_t slash = outPath.rfind('/');
  // Only a dot after the last slash starts an extension: "out/menu.gsd" becomes "out/menu.gsb",
  // while "out.d/menu" keeps its folder name and becomes "out.d/menu.gsb".
  const size_t dot = outPath.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    outPath.erase(dot);
  outPath += ".gsb";
  ge::Data data;
  // The buffer may be read only once it is finished, which convert has done when it returns true.
  data.copy(builder_->GetBufferPointer(), static_cast<ssize_t>(builder_->GetSize()));
  const bool written = files->writeDataToFile(data, outPath);
  // The bytes belong to the builder, so it is deleted after the write.
  deleteFlatBufferBuilder();
  return written ? std::string() : "couldn't save files!";
}

// The returned builder still belongs to this object and must not be deleted by the caller. It
// lasts until the next successful conversion, deleteFlatBufferBuilder or purge. Null means
// failure.
flatbuffers::FlatBufferBuilder* FlatBuffersSerialize::createFlatBuffersWithXMLFileForSimulator(
    const std::string& xmlFile) {
  // Set for the simulator loaders before they convert, also when their file is missing,
  // and never cleared: later conversions of either form map "MarkedSubImage" to a file too.
  isSimulator_ = true;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string inPath = files ? files->fullPathForFilename(xmlFile) : std::string();
  if (inPath.empty() || !files->fileExists(inPath)) return nullptr;
  if (!convert(files->getStringFromFile(inPath), true)) return nullptr;
  return builder_;
}

// Each failure returns before the old builder is deleted, so a failed conversion leaves an earlier
// result in place. On success builder_ holds a finished buffer.
bool FlatBuffersSerialize::convert(const std::string& xmlText, bool simulator) {
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  // tinyxml2 reports an empty text as an error too, so it ends here.
  if (document.Parse(xmlText.data(), xmlText.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root) return false;

  // Find the content element: an attribute-less "Content", in document order.
  const tinyxml2::XMLElement* content = nullptr;
  const tinyxml2::XMLElement* e = root->FirstChildElement();
  while (e) {
    const std::string name = e->Name();
    if (name == "PropertyGroup") {
      // The file form always writes its own version; a source without one keeps the last.
      if (!simulator) version_ = "2.1.0.0";
      else if (const char* text = e->Attribute("Version")) version_ = text;
    } else if (name == "Content" && !e->FirstAttribute()) {
      content = e;
      break;
    }
    // Steps into the first child where there is one, otherwise on to the next sibling. With a
    // childless PropertyGroup followed by a "Content" that has attributes, the walk moves on to
    // that outer element and then into it, where the plain "Content" is found.
    e = e->FirstChildElement() ? e->FirstChildElement() : e->NextSiblingElement();
  }
  if (!content) return false;

  deleteFlatBufferBuilder();
  builder_ = new flatbuffers::FlatBufferBuilder(kInitialBuilderSize);
  // Offsets left in these lists would belong to the deleted builder and point at wrong bytes in
  // the new one.
  textures_.clear();
  texturesPng_.clear();

  // These stay null when their part is missing from the source, and FlatBuffers then leaves the
  // field out of the root table.
  Offset<fb::NodeTree> nodeTree;
  Offset<fb::NodeAction> action;
  std::vector<Offset<fb::AnimationInfo>> animations;
  std::string rootType = "NodeObjectData";  // until an "ObjectData" names its own
  for (const auto* part = content->FirstChildElement(); part; part = part->NextSiblingElement()) {
    const std::string name = part->Name();
    if (name == "Animation") {
      action = createNodeAction(part);
    } else if (name == "ObjectData") {
      if (const char* type = part->Attribute("ctype")) rootType = type;
      // Both game roots are stored as plain nodes: nodeTree cuts "NodeObjectData" down to "Node".
      if (rootType == "GameNodeObjectData" || rootType == "GameLayerObjectData")
        rootType = "NodeObjectData";
      nodeTree = simulator ? createNodeTreeForSimulator(part, rootType)
                           : createNodeTree(part, rootType);
    } else if (name == "AnimationList") {
      for (const auto* info = part->FirstChildElement(); info; info = info->NextSiblingElement())
        animations.push_back(createAnimationInfo(info));
    }
  }
  auto versionOff = builder_->CreateString(version_);
  // Texture frames add sheets while the parts are walked, so this vector can't be written before
  // the loop has ended.
  auto textures = builder_->CreateVector(textures_);
  auto texturesPng = builder_->CreateVector(texturesPng_);
  auto animationList = builder_->CreateVector(animations);
  builder_->Finish(fb::CreateLayoutBinary(*builder_, versionOff, textures, texturesPng, nodeTree,
                                          action, animationList));
  textures_.clear();
  texturesPng_.clear();
  return true;
}

Offset<fb::NodeTree> FlatBuffersSerialize::createNodeTree(const tinyxml2::XMLElement* element,
                                                          const std::string& classType) {
  return nodeTree(element, classType, false);
}

Offset<fb::NodeTree> FlatBuffersSerialize::createNodeTreeForSimulator(
    const tinyxml2::XMLElement* element, const std::string& classType) {
  return nodeTree(element, classType, true);
}

// Writes depth first, so the tables of the children are complete before their parent's is started.
// The simulator flag is handed down unchanged and makes a difference for project nodes only.
Offset<fb::NodeTree> FlatBuffersSerialize::nodeTree(const tinyxml2::XMLElement* element,
                                                    const std::string& classType,
                                                    bool simulator) {
  // "SpriteObjectData" gives "Sprite"; a type without "ObjectData" is used whole.
  const size_t cut = classType.find("ObjectData");
  const std::string className = cut == std::string::npos ? classType : classType.substr(0, cut);

  Offset<flatbuffers::Table> data;
  if (className == "ProjectNode") {
    data = simulator ? createProjectNodeOptionsForSimulator(element)
                     : ProjectNodeReader::getInstance()->createOptionsWithFlatBuffers(
                           element, builder_);
  } else {
    // Sound nodes have the sound component's reader, which sits above this library.
    const std::string readerName = className == "SimpleAudio"
                                       ? "ComAudioReader"
                                       : ge::LayoutLoader::getGUIClassName(className) + "Reader";
    ge::Ref* object = ge::ObjectFactory::getInstance()->createObject(readerName);
    // When no matching reader comes back, the cast gives null and the node is written without
    // options but keeps its class name and children.
    if (auto* reader = dynamic_cast<NodeReaderProtocol*>(object))
      data = reader->createOptionsWithFlatBuffers(element, builder_);
  }
  Offset<fb::Options> options;
  // The offset is merely relabelled as WidgetOptions, the type the field declares; the table
  // behind it is still the one the class's own reader wrote.
  if (!data.IsNull()) options = fb::CreateOptions(*builder_, Offset<fb::WidgetOptions>(data.o));

  std::vector<Offset<fb::NodeTree>> children;
  if (const auto* list = element->FirstChildElement("Children")) {
    // Children keep their document order, and one without a "ctype" is taken as a plain node.
    for (const auto* child = list->FirstChildElement(); child; child = child->NextSiblingElement())
      children.push_back(nodeTree(child, attribute(child, "ctype", "NodeObjectData"), simulator));
  }
  const std::string customClassName = attribute(element, "CustomClassName");
  auto classOff = builder_->CreateString(className);
  auto childrenOff = builder_->CreateVector(children);
  auto customOff = builder_->CreateString(customClassName);
  return fb::CreateNodeTree(*builder_, classOff, childrenOff, options, customOff);
}

Offset<flatbuffers::Table> FlatBuffersSerialize::createProjectNodeOptionsForSimulator(
    const tinyxml2::XMLElement* element) {
  // The common node options are a table of their own and so have to be written before the project
  // node's table is opened below.
  auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder_);
  const float speed = element->Attribute("InnerActionSpeed")
                          ? xmlFloat(element->Attribute("InnerActionSpeed"))
                          : 1.0f;
  std::string fileName;
  // The last "FileData" decides; with none, or one that has no "Path", the name is empty.
  for (const auto* f = element->FirstChildElement("FileData"); f;
       f = f->NextSiblingElement("FileData"))
    fileName = attribute(f, "Path");
  auto fileOff = builder_->CreateString(fileName);
  // This constructor opens the table, so from here to Finish nothing but fields may be added. That
  // is why the file name was written just before.
  fb::ProjectNodeOptionsBuilder table(*builder_);
  table.add_innerActionSpeed(speed);  // 1 when absent
  table.add_fileName(fileOff);
  table.add_nodeOptions(Offset<fb::WidgetOptions>(nodeOptions.o));
  return Offset<flatbuffers::Table>(table.Finish().o);
}

Offset<fb::NodeAction> FlatBuffersSerialize::createNodeAction(const tinyxml2::XMLElement* element) {
  const int duration = xmlInt(element->Attribute("Duration"));
  const float speed = xmlFloat(element->Attribute("Speed"));
  const std::string name = attribute(element, "ActivedAnimationName");
  std::vector<Offset<fb::TimelineData>> timelines;
  // Each child element becomes one timeline, including those whose property has no frames.
  for (const auto* t = element->FirstChildElement(); t; t = t->NextSiblingElement())
    timelines.push_back(createTimeLine(t));
  auto timelinesOff = builder_->CreateVector(timelines);
  auto nameOff = builder_->CreateString(name);
  return fb::CreateNodeAction(*builder_, duration, speed, timelinesOff, nameOff);
}

Offset<fb::TimelineData> FlatBuffersSerialize::createTimeLine(const tinyxml2::XMLElement* element) {
  const int actionTag = xmlInt(element->Attribute("ActionTag"));
  const std::string property = attribute(element, "Property");
  std::vector<Offset<fb::TimelineFrame>> frames;
  // Frames of a property nobody animates are left out.
  if (frameSlot(property) >= 0) {
    const int slot = frameSlot(property);
    for (const auto* f = element->FirstChildElement(); f; f = f->NextSiblingElement()) {
      auto frame = createFrame(f, slot);
      // The table is built by hand because the slot is known only at run time. The frame it refers
      // to is already finished, as nothing can be created between StartTable and EndTable.
      const auto start = builder_->StartTable();
      // A vtable begins with two 16-bit sizes, so the entry of field n lies at 4 + 2n: slot 0
      // gives 4, slot 3 gives 10 and slot 8 gives 20. One field is set in each TimelineFrame.
      builder_->AddOffset(static_cast<flatbuffers::voffset_t>(4 + 2 * slot), frame);
      frames.push_back(Offset<fb::TimelineFrame>(builder_->EndTable(start)));
    }
  }
  auto propertyOff = builder_->CreateString(property);
  auto framesOff = builder_->CreateVector(frames);
  return fb::CreateTimelineData(*builder_, propertyOff, actionTag, framesOff);
}

Offset<flatbuffers::Table> FlatBuffersSerialize::createFrame(const tinyxml2::XMLElement* f,
                                                            int slot) {
  // The frame makers return differently typed offsets; this drops the type so that one function
  // can return them all. The slot tells which table it is.
  auto table = [](auto offset) { return Offset<flatbuffers::Table>(offset.o); };
  switch (slot) {
    case 0: return table(createPointFrame(f));
    case 1: return table(createScaleFrame(f));
    case 2: return table(createColorFrame(f));
    case 3: return table(createTextureFrame(f));
    case 4: return table(createEventFrame(f));
    case 5: return table(createIntFrame(f));
    case 6: return table(createBoolFrame(f));
    case 7: return table(createInnerActionFrame(f));
    // Slot 8 lands here. createTimeLine has already kept -1 out.
    default: return table(createBlendFrame(f));
  }
}

// The key frame's easing, from its first child element whatever its name; none without one.
Offset<fb::EasingData> FlatBuffersSerialize::createFrameEasing(const tinyxml2::XMLElement* f) {
  const tinyxml2::XMLElement* e = f->FirstChildElement();
  return e ? createEasingData(e) : Offset<fb::EasingData>();
}

Offset<fb::PointFrame> FlatBuffersSerialize::createPointFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  // A struct is stored inside the frame table, so a local passed by address will do. The easing is
  // a table and had to be written first.
  const fb::PositionData p(xmlFloat(f->Attribute("X")), xmlFloat(f->Attribute("Y")));
  return fb::CreatePointFrame(*builder_, index, tw, &p, easing);
}

Offset<fb::ScaleFrame> FlatBuffersSerialize::createScaleFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  // Scale, skew and anchor point share this layout; what X and Y mean follows from the property
  // stored with the timeline.
  const fb::ScaleData scale(xmlFloat(f->Attribute("X")), xmlFloat(f->Attribute("Y")));
  return fb::CreateScaleFrame(*builder_, index, tw, &scale, easing);
}

Offset<fb::ColorFrame> FlatBuffersSerialize::createColorFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  uint8_t r = 0, g = 0, bl = 0;
  // Goes over each child, the easing element included, and takes the channels it finds. A later
  // child overrides an earlier one, and a channel named nowhere stays 0.
  for (const auto* c = f->FirstChildElement(); c; c = c->NextSiblingElement()) {
    // The cast keeps the low eight bits, so 300 would become 44.
    if (c->Attribute("R")) r = static_cast<uint8_t>(xmlInt(c->Attribute("R")));
    if (c->Attribute("G")) g = static_cast<uint8_t>(xmlInt(c->Attribute("G")));
    if (c->Attribute("B")) bl = static_cast<uint8_t>(xmlInt(c->Attribute("B")));
  }
  // The first component is fixed at 255, since the XML is read for R, G and B only.
  const fb::ColorData color(255, r, g, bl);
  return fb::CreateColorFrame(*builder_, index, tw, &color, easing);
}

Offset<fb::TextureFrame> FlatBuffersSerialize::createTextureFrame(const tinyxml2::XMLElement* f) {
  auto& b = *builder_;
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  std::string path, plist;
  int type = 0;
  for (const auto* c = f->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (c->Attribute("Path")) path = c->Attribute("Path");
    if (c->Attribute("Plist")) plist = c->Attribute("Plist");
    // Without a "Type" the resource stays 0, a plain file, whereas an unknown type gives 1 through
    // getResourceType.
    if (c->Attribute("Type")) type = getResourceType(c->Attribute("Type"));
    // Comes after the plist and the type of this child have been read, as it needs both.
    if (type == 1) addSpriteSheet(plist);
  }
  // Both strings are written while the arguments are evaluated, so they are complete before
  // CreateResourceData starts its table.
  auto resource = fb::CreateResourceData(b, b.CreateString(path), b.CreateString(plist), type);
  return fb::CreateTextureFrame(b, index, tw, resource, easing);
}

Offset<fb::EventFrame> FlatBuffersSerialize::createEventFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  // A missing "Value" is stored as an empty string.
  auto value = builder_->CreateString(attribute(f, "Value"));
  return fb::CreateEventFrame(*builder_, index, tw, value, easing);
}

Offset<fb::IntFrame> FlatBuffersSerialize::createIntFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  // Serves both "Alpha" and "ZOrder" timelines.
  return fb::CreateIntFrame(*builder_, index, tw, xmlInt(f->Attribute("Value")), easing);
}

Offset<fb::BoolFrame> FlatBuffersSerialize::createBoolFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  // A frame without a "Value" counts as true, so a "VisibleForFrame" key shows the node unless it
  // says otherwise.
  const bool value = !f->Attribute("Value") || xmlFlag(f->Attribute("Value"));
  return fb::CreateBoolFrame(*builder_, index, tw, value, easing);
}

Offset<fb::InnerActionFrame> FlatBuffersSerialize::createInnerActionFrame(
    const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  const Offset<fb::EasingData> easing = createFrameEasing(f);
  // Codes are 0 for looping, 1 for playing without a loop and 2 for a single frame. A missing or
  // unknown kind stays at 0.
  int type = 0;
  const std::string kind = attribute(f, "InnerActionType");
  if (kind == "LoopAction") type = 0;
  else if (kind == "NoLoopAction") type = 1;
  else if (kind == "SingleFrame") type = 2;
  // The attribute name has to match the XML letter for letter; any other spelling would read as an
  // empty name.
  auto name = builder_->CreateString(attribute(f, "CurrentAniamtionName"));
  return fb::CreateInnerActionFrame(*builder_, index, tw, type, name,
                                    xmlInt(f->Attribute("SingleFrameIndex")), easing);
}

Offset<fb::BlendFrame> FlatBuffersSerialize::createBlendFrame(const tinyxml2::XMLElement* f) {
  const int index = xmlInt(f->Attribute("FrameIndex"));
  const bool tw = tween(f);
  // Each factor has its own default: a frame that gives only "Src" still gets 771 for "Dst".
  const fb::BlendFuncData blend(f->Attribute("Src") ? xmlInt(f->Attribute("Src")) : 1,
                                f->Attribute("Dst") ? xmlInt(f->Attribute("Dst")) : 771);
  // No easing is passed, so that field stays unset in blend frames.
  return fb::CreateBlendFrame(*builder_, index, tw, &blend);
}

Offset<fb::EasingData> FlatBuffersSerialize::createEasingData(const tinyxml2::XMLElement* element) {
  // -1 marks an easing element without a "Type".
  const int type = element->Attribute("Type") ? xmlInt(element->Attribute("Type")) : -1;
  std::vector<fb::PositionData> points;
  // The points lie two levels down, as children of the first child element, whatever its name.
  // Without that element the vector is still written, but empty.
  if (const auto* list = element->FirstChildElement()) {
    for (const auto* p = list->FirstChildElement(); p; p = p->NextSiblingElement())
      points.emplace_back(xmlFloat(p->Attribute("X")), xmlFloat(p->Attribute("Y")));
  }
  // Points are structs, so the vector holds them inline and not as offsets to tables.
  auto pointsOff = builder_->CreateVectorOfStructs(points);
  return fb::CreateEasingData(*builder_, type, pointsOff);
}

Offset<fb::AnimationInfo> FlatBuffersSerialize::createAnimationInfo(
    const tinyxml2::XMLElement* element) {
  // The name has to be in the buffer before CreateAnimationInfo opens its table.
  auto name = builder_->CreateString(attribute(element, "Name"));
  return fb::CreateAnimationInfo(*builder_, name, xmlInt(element->Attribute("StartIndex")),
                                 xmlInt(element->Attribute("EndIndex")));
}

}  // namespace studio
