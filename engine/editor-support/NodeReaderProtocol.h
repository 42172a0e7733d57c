#pragma once

namespace flatbuffers {
class FlatBufferBuilder;
class Table;
class Verifier;
template <typename T>
struct Offset;
}  // namespace flatbuffers
namespace tinyxml2 {
class XMLElement;
}
namespace ge {
class Component;
class Node;
}  // namespace ge

namespace studio {

/// How the layout loader and the XML converter drive the reader of one node class.
/// Readers are process-wide singletons used on the main thread only.
class NodeReaderProtocol {
 public:
  virtual ~NodeReaderProtocol() = default;

  /// Writes the class's options table for an XML node element into the builder.
  virtual flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) = 0;
  /// Applies the class's options table to an existing node.
  virtual void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) = 0;
  /// A new autoreleased node of the class with the table applied; null on failure.
  virtual ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) = 0;
  /// True when the options table (and everything it refers to) lies inside the verifier's
  /// buffer with the types of the class's table. The loader asks before it hands a table
  /// of a file to the reader.
  virtual bool verifyOptions(flatbuffers::Verifier* verifier,
                             const flatbuffers::Table* options) const = 0;
};

/// A reader whose stored nodes are plain nodes carrying a component it makes (the sound
/// nodes); the loader asks it for the component, then applies the table to the node.
class ComponentReaderProtocol {
 public:
  virtual ~ComponentReaderProtocol() = default;
  /// A new autoreleased component from the options table, or null.
  virtual ge::Component* createComponentWithFlatBuffers(const flatbuffers::Table* options) = 0;
};

}  // namespace studio
