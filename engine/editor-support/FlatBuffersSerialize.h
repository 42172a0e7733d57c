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
}  // namespace fb
}  // namespace studio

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

  flatbuffers::Offset<fb::NodeTree> createNodeTree(const tinyxml2::XMLElement* element,
                                                    const std::string& classType);
  flatbuffers::Offset<fb::NodeAction> createNodeAction(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::TimelineData> createTimeLine(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::AnimationInfo> createAnimationInfo(const tinyxml2::XMLElement* element);
  flatbuffers::Offset<fb::EasingData> createEasingData(const tinyxml2::XMLElement* element);

 private:
  FlatBuffersSerialize();
  ~FlatBuffersSerialize();

  // Converts the document into a new builder; false when it has no content element.
  bool convert(const std::string& xmlText, bool simulator);
  flatbuffers::Offset<flatbuffers::Table> createFrame(const tinyxml2::XMLElement* frame,
                                                       const std::string& property, int* slot);
  flatbuffers::Offset<flatbuffers::Table> createProjectNodeOptionsForSimulator(
      const tinyxml2::XMLElement* element);

  std::vector<flatbuffers::Offset<flatbuffers::String>> textures_;
  std::vector<flatbuffers::Offset<flatbuffers::String>> texturesPng_;
  bool isSimulator_ = false;
  flatbuffers::FlatBufferBuilder* builder_ = nullptr;  // owned
  std::string version_;  // the last one read; outlives a conversion
};

}  // namespace studio
