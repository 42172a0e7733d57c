#pragma once

#include <string>
#include <vector>

namespace flatbuffers {
class FlatBufferBuilder;
template <typename T>
struct Offset;
struct String;
class Table;
}  // namespace flatbuffers
namespace tinyxml2 {
class XMLElement;
}
namespace studio {
namespace fb {
struct NodeTree;
struct NodeAction;
struct TimelineData;
struct AnimationInfo;
struct EasingData;
struct PointFrame;
struct ScaleFrame;
struct ColorFrame;
struct TextureFrame;
struct EventFrame;
struct IntFrame;
struct BoolFrame;
struct InnerActionFrame;
struct BlendFrame;
}  // namespace fb
}  // namespace studio
namespace ge {
namespace ui {
class Widget;
}
}  // namespace ge

namespace studio {

/// Converts XML layout sources (".gsd") into binary layouts: the node tree through each
/// class's reader, the timeline action and the named animation ranges.
/// Threads: one thread at a time (one process-wide instance, one builder).
class FlatBuffersSerialize {
 public:
  static FlatBuffersSerialize* getInstance();
  static void purge();

  FlatBuffersSerialize(const FlatBuffersSerialize&) = delete;
  FlatBuffersSerialize& operator=(const FlatBuffersSerialize&) = delete;

  /// Writes outFile with its extension replaced by ".gsb". Returns the empty text on
  /// success, ".gsd file doesn not exists " when the source is missing, "couldn't save
  /// files!" when the output cannot be written, and "no layout content" when the source
  /// has no content element (nothing is written then).
  std::string serializeFlatBuffersWithXMLFile(const std::string& xmlFile,
                                              const std::string& outFile);
  /// Converts in memory; the builder stays with the converter until
  /// deleteFlatBufferBuilder. Null for a missing or empty source. The version written is
  /// the source's "PropertyGroup" "Version" (the file form writes "2.1.0.0"); a source
  /// without one keeps the version of the conversion before.
  flatbuffers::FlatBufferBuilder* createFlatBuffersWithXMLFileForSimulator(
      const std::string& xmlFile);
  void deleteFlatBufferBuilder();

  /// "Normal" and "Default" (and, for the simulator, "MarkedSubImage") are files (0);
  /// anything else a frame of a sprite sheet (1).
  int getResourceType(const std::string& type) const;
  /// Adds a sprite sheet to the list the layout loads before it builds nodes.
  void addSpriteSheet(const std::string& plist);
  flatbuffers::FlatBufferBuilder* builder() const { return builder_; }

  /// The reader's class name for a legacy one ("Panel" is "Layout", ...); others unchanged.
  static std::string getGUIClassName(const std::string& name);
  /// The reader name for the most derived widget class the widget is ("ButtonReader" ...,
  /// "WidgetReader" for any other widget); empty for none.
  static std::string getWidgetReaderClassName(ge::ui::Widget* widget);

  // The element converters write into the current builder (a conversion is running).
  flatbuffers::Offset<fb::NodeTree> createNodeTree(const tinyxml2::XMLElement* element,
                                                    const std::string& classType);
  /// As createNodeTree; nested layouts keep their source's file name and speed.
  flatbuffers::Offset<fb::NodeTree> createNodeTreeForSimulator(
      const tinyxml2::XMLElement* element, const std::string& classType);
  /// The nested-layout options of the in-memory form: the speed is written even when 1.
  flatbuffers::Offset<flatbuffers::Table> createProjectNodeOptionsForSimulator(
      const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::NodeAction> createNodeAction(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::TimelineData> createTimeLine(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::AnimationInfo> createAnimationInfo(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::EasingData> createEasingData(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::PointFrame> createPointFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::ScaleFrame> createScaleFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::ColorFrame> createColorFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::TextureFrame> createTextureFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::EventFrame> createEventFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::IntFrame> createIntFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::BoolFrame> createBoolFrame(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::InnerActionFrame> createInnerActionFrame(
      const tinyxml2::XMLElement* element);
  /// No easing data.
  flatbuffers::Offset<fb::BlendFrame> createBlendFrame(const tinyxml2::XMLElement* element);

 private:
  // A key frame's easing data, or none when the frame has no child element.
  flatbuffers::Offset<fb::EasingData> createFrameEasing(const tinyxml2::XMLElement* frame);
  FlatBuffersSerialize();
  ~FlatBuffersSerialize();

  // Converts the document into a new builder; false when it has no content element.
  bool convert(const std::string& xmlText, bool simulator);
  flatbuffers::Offset<flatbuffers::Table> createFrame(const tinyxml2::XMLElement* frame,
                                                       int slot);
  flatbuffers::Offset<fb::NodeTree> nodeTree(const tinyxml2::XMLElement* element,
                                             const std::string& classType, bool simulator);

  std::vector<flatbuffers::Offset<flatbuffers::String>> textures_;
  std::vector<flatbuffers::Offset<flatbuffers::String>> texturesPng_;
  bool isSimulator_ = false;
  flatbuffers::FlatBufferBuilder* builder_ = nullptr;  // owned
  std::string version_;  // the last one read; outlives a conversion
};

}  // namespace studio
