/*
 * Converts character-map texts from XML to a FlatBuffers table and sets up TextAtlas widgets from
 * it. WidgetReader supplies the shared widget part in both directions. On loading, the text and
 * its map are set first, the common options next, and the switch to content-based sizing last.
 */
#include "engine/editor-support/TextAtlasReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/TextBMFont.h"

namespace studio {

using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(TextAtlasReader)

namespace {
const fb::TextAtlasOptions* asAtlas(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::TextAtlasOptions*>(table);
}
}  // namespace

flatbuffers::Offset<flatbuffers::Table> TextAtlasReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);
  // These digits are the text when the element has no LabelText; the cell size stays 0 x 0 unless
  // CharWidth and CharHeight are given.
  std::string text = "0123456789", startChar;
  int itemWidth = 0, itemHeight = 0;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "LabelText") text = attr->Value();
    else if (key == "CharWidth") itemWidth = xmlInt(attr->Value());
    else if (key == "CharHeight") itemHeight = xmlInt(attr->Value());
    else if (key == "StartChar") startChar = attr->Value();
  }
  // The map is always a plain file: its "Type" is not read.
  internal::Resource map;
  // The loop visits children of this name and reads them into the same map, so repeated elements
  // share one Resource.
  for (auto* child = element->FirstChildElement("LabelAtlasFileImage_CNB"); child;
       child = child->NextSiblingElement("LabelAtlasFileImage_CNB"))
    internal::readResource(child, &map, internal::plainFile);

  // The map and both strings are written before CreateTextAtlasOptions opens its table, as
  // FlatBuffers does not allow nested building.
  auto mapOff = internal::writeResource(builder, map);
  auto textOff = builder->CreateString(text);
  auto startOff = builder->CreateString(startChar);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateTextAtlasOptions(*builder,
                                 flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o), mapOff,
                                 textOff, startOff, itemWidth, itemHeight)
          .o);
}

void TextAtlasReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* atlas = dynamic_cast<ge::ui::TextAtlas*>(node);
  if (!atlas || !table) return;
  const fb::TextAtlasOptions* options = asAtlas(table);

  const std::string path = internal::resourcePath(options->charMapFileData());
  ge::FileUtils* files = ge::FileUtils::getInstance();
  // The map must be a plain file (type 0) that exists. Otherwise setProperty is skipped as a
  // whole, so the text, cell size and start character are not applied either, while the common
  // widget options still are.
  if (internal::resourceTypeOf(options->charMapFileData()) == 0 && !path.empty() && files &&
      files->fileExists(path)) {
    atlas->setProperty(internal::text(options->stringValue()), path, options->itemWidth(),
                       options->itemHeight(), internal::text(options->startCharMap()));
  }
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      atlas, reinterpret_cast<const flatbuffers::Table*>(options->widgetOptions()));
  // Comes after the common options so that it overrides a sizing mode or fixed size they may have
  // set; the widget then takes its size from the text.
  atlas->ignoreContentAdaptWithSize(true);
}

ge::Node* TextAtlasReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::TextAtlas* atlas = ge::ui::TextAtlas::create();
  // A null table leaves the widget as created, without even the content-based sizing set above.
  if (atlas) setPropsWithFlatBuffers(atlas, options);
  return atlas;
}

bool TextAtlasReader::verifyOptions(flatbuffers::Verifier* verifier,
                                    const flatbuffers::Table* options) const {
  // Checks that the table is well formed within its buffer. Whether the map file exists is tested
  // later, when the properties are applied.
  return options && asAtlas(options)->Verify(*verifier);
}

}  // namespace studio
