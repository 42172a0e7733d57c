#pragma once
// Helpers of the reader tests: one node element of a layout source converted by the
// project's converter, its options table, and the node the loader builds from it.

#include <gtest/gtest.h>

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Node.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Layout_generated.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TempDir.h"

namespace zxtest {

/// A converted layout whose root node is one element.
struct ConvertedNode {
  std::string bytes;  // the binary layout
  const studio::fb::LayoutBinary* layout() const {
    return studio::fb::GetLayoutBinary(bytes.data());
  }
  /// The root node's options table as the given table type.
  template <typename T>
  const T* options() const {
    return reinterpret_cast<const T*>(layout()->nodeTree()->options()->data());
  }
  /// The sheets the layout lists for preloading.
  std::string sheets() const {
    std::string list;
    for (const auto* s : *layout()->textures()) list += (list.empty() ? "" : ",") + s->str();
    return list;
  }
  /// The node the loader builds (autoreleased), as T (null when it is not one).
  template <typename T>
  T* load() const {
    ge::Node* root = ge::LayoutLoader::getInstance()->createNode(dataOf(bytes));
    return dynamic_cast<T*>(root);
  }
};

/// Converts a layout source whose root node is the given element (an "ObjectData" with
/// its ctype) with the project's converter, through a file of dir. The loader is made
/// first, as the layout tool registers its readers: the converter alone knows only the 2D
/// nodes and widgets.
inline ConvertedNode convertNode(const TempDir& dir, const std::string& element) {
  ge::LayoutLoader::getInstance();
  const std::string source =
      "<GameFile><PropertyGroup Name=\"t\" Type=\"Layer\" Version=\"3.10.0.0\" />"
      "<Content ctype=\"GameProjectContent\"><Content>" +
      element + "</Content></Content></GameFile>";
  ConvertedNode node;
  EXPECT_TRUE(writeFile(dir.file("node.gsd"), source));
  EXPECT_EQ(studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(
                dir.file("node.gsd"), dir.file("node.gsb")),
            "")
      << element;
  EXPECT_TRUE(readFile(dir.file("node.gsb"), &node.bytes)) << element;
  return node;
}

/// The root of a buffer holding one finished table.
inline const flatbuffers::Table* tableOf(const flatbuffers::FlatBufferBuilder& builder) {
  return flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
}

}  // namespace zxtest
