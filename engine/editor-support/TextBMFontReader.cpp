/*
 * Converts a bitmap-font text between layout XML, a TextBMFontOptions table and a
 * ge::ui::TextBMFont node. Both directions leave the common widget part to WidgetReader and add
 * only the font and the text themselves. A table from a file has to pass verifyOptions before it
 * is applied, because asBMFont merely reinterprets the pointer. When applying, the size switch
 * comes last, since the common options set it the other way.
 */
#include "engine/editor-support/TextBMFontReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/FontAtlasCache.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/math/Vec2.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/TextBMFont.h"

namespace studio {

ZX_STUDIO_READER_INSTANCE(TextBMFontReader)

namespace {
const fb::TextBMFontOptions* asBMFont(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::TextBMFontOptions*>(table);
}
}  // namespace

flatbuffers::Offset<flatbuffers::Table> TextBMFontReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);
  std::string text = "Fnt Text Label";
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    if (std::string(attr->Name()) == "LabelText") text = attr->Value();
  }
  // The font is always a plain file: its "Type" is not read.
  internal::Resource font;
  for (auto* child = element->FirstChildElement("LabelBMFontFile_CNB"); child;
       child = child->NextSiblingElement("LabelBMFontFile_CNB"))
    internal::readResource(child, &font, internal::plainFile);

  // FlatBuffers does not allow a string or table to be built while another table is open, so the
  // font and text offsets are finished before CreateTextBMFontOptions starts.
  auto fontOff = internal::writeResource(builder, font);
  auto textOff = builder->CreateString(text);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateTextBMFontOptions(
          *builder, flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o), fontOff, textOff)
          .o);
}

void TextBMFontReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* label = dynamic_cast<ge::ui::TextBMFont*>(node);
  if (!label || !table) return;
  const fb::TextBMFontOptions* options = asBMFont(table);

  const std::string path = internal::resourcePath(options->fileNameData());
  ge::FileUtils* files = ge::FileUtils::getInstance();
  // An empty path, a non-zero resource type or a file that does not exist skips only the font; the
  // text and the common options below are still applied.
  if (internal::resourceTypeOf(options->fileNameData()) == 0 && !path.empty() && files &&
      files->fileExists(path)) {
    // Only a font the atlas cache can read is set; the label takes its own reference.
    if (ge::FontAtlas* atlas = ge::FontAtlasCache::getFontAtlasFNT(path, ge::Vec2::ZERO)) {
      label->setFntFile(path);
      ge::FontAtlasCache::releaseFontAtlas(atlas);
    }
  }
  label->setString(internal::text(options->text()));
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      label, reinterpret_cast<const flatbuffers::Table*>(options->widgetOptions()));
  // WidgetReader has just called ignoreContentAdaptWithSize(false) and set the table's size.
  // Switching it back on lets the label measure itself by its text again.
  label->ignoreContentAdaptWithSize(true);
}

ge::Node* TextBMFontReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::TextBMFont* label = ge::ui::TextBMFont::create();
  if (label) setPropsWithFlatBuffers(label, options);
  return label;
}

bool TextBMFontReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asBMFont(options)->Verify(*verifier);
}

}  // namespace studio
