/*
 * Packs a text's layout attributes and child elements into a TextOptions table, and applies such a
 * table to a ge::ui::Text. Outline and shadow values gather in one XmlTextEffects, which is
 * offered each attribute and child before the reader's own checks. Applying goes from font and
 * area through alignment, effects and string to the common options. The node colour is saved
 * around that last step, and the size handling follows it because WidgetReader changes the size
 * switch.
 */
#include "engine/editor-support/TextReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Text.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(TextReader)

namespace {

const fb::TextOptions* asText(const flatbuffers::Table* table) {
  // The cast checks nothing; verifyOptions is what establishes that the bytes really form a
  // TextOptions table.
  return reinterpret_cast<const fb::TextOptions*>(table);
}

// Alignment names of a layout source; any other text keeps the current code.
int alignment(const std::string& value, const char* const names[3], int current) {
  // The index in names is the stored code, so the order of the arrays must match the enum values
  // that setPropsWithFlatBuffers casts to. "HT_Right" gives 2; an unlisted name leaves the code
  // read so far, which starts at 0.
  for (int i = 0; i < 3; ++i) {
    if (value == names[i]) return i;
  }
  return current;
}

// A file's alignment code; codes outside the three known read as the first.
int code(int value) { return value >= 0 && value <= 2 ? value : 0; }

}  // namespace

flatbuffers::Offset<flatbuffers::Table> TextReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  static const char* const kHorizontal[3] = {"HT_Left", "HT_Center", "HT_Right"};
  static const char* const kVertical[3] = {"VT_Top", "VT_Center", "VT_Bottom"};
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);

  bool touchScale = false, customSize = false;
  std::string fontName, text = "Text Label";
  int fontSize = 20, areaWidth = 0, areaHeight = 0, hAlign = 0, vAlign = 0;
  internal::XmlTextEffects effects;
  internal::Resource font;

  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    // A true result means the effects have used this attribute, so the chain below never sees it.
    if (effects.readAttribute(key, value)) continue;
    if (key == "TouchScaleChangeAble") touchScale = xmlFlag(value);
    else if (key == "LabelText") text = value;
    else if (key == "FontSize") fontSize = xmlInt(value);
    else if (key == "FontName") fontName = value;
    else if (key == "AreaWidth") areaWidth = xmlInt(value);
    else if (key == "AreaHeight") areaHeight = xmlInt(value);
    else if (key == "HorizontalAlignmentType") hAlign = alignment(value, kHorizontal, hAlign);
    else if (key == "VerticalAlignmentType") vAlign = alignment(value, kVertical, vAlign);
    else if (key == "IsCustomSize") customSize = xmlFlag(value);
  }

  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (effects.readChild(child)) continue;
    if (std::string(child->Name()) == "FontResource")
      internal::readResource(child, &font, internal::plainFile);
  }

  // Strings and resources go into the buffer before the table that points at them, since
  // FlatBuffers forbids building them while a table is open. The two effect colours are passed by
  // address because they are structs stored inside the table.
  auto fontOff = internal::writeResource(builder, font);
  auto fontNameOff = builder->CreateString(fontName);
  auto textOff = builder->CreateString(text);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateTextOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o),
                            fontOff, fontNameOff, fontSize, textOff, areaWidth, areaHeight, hAlign,
                            vAlign, touchScale, customSize, effects.outline,
                            &effects.outlineColor, effects.outlineSize, effects.shadow,
                            &effects.shadowColor, effects.shadowX, effects.shadowY,
                            effects.blurRadius)
          .o);
}

void TextReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* label = dynamic_cast<ge::ui::Text*>(node);
  if (!label || !table) return;
  const fb::TextOptions* options = asText(table);

  label->setTouchScaleChangeEnabled(options->touchScaleEnable());
  label->setFontSize(static_cast<float>(options->fontSize()));
  const ge::Size area(static_cast<float>(options->areaWidth()),
                      static_cast<float>(options->areaHeight()));
  // Only an area that is zero both ways is left out; 200 by 0 is still set.
  if (!area.equals(ge::Size::ZERO)) label->setTextAreaSize(area);

  const std::string fontFile = internal::resourcePath(options->fontResource());
  ge::FileUtils* files = ge::FileUtils::getInstance();
  // The file and the name share one setter, so exactly one of them is used. A file that is missing
  // falls back to the name, even if that is empty.
  if (!fontFile.empty() && files && files->fileExists(fontFile))
    label->setFontName(fontFile);
  else
    label->setFontName(internal::text(options->fontName()));

  label->setTextHorizontalAlignment(static_cast<ge::TextHAlignment>(code(options->hAlignment())));
  label->setTextVerticalAlignment(static_cast<ge::TextVAlignment>(code(options->vAlignment())));
  internal::applyTextEffects(label, options);
  label->setString(internal::text(options->text()));

  // The common colour is the text's own; the node keeps the colour it had.
  const fb::WidgetOptions* common = options->widgetOptions();
  const ge::Color3B nodeColor = label->getColor();
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      label, reinterpret_cast<const flatbuffers::Table*>(common));
  label->setColor(nodeColor);
  // WidgetReader hands only red, green and blue to setColor, while the text colour also takes the
  // alpha: (255, 0, 0, 128) gives half-transparent red text. Without a colour in the table the
  // text keeps the one it had.
  if (common && common->color()) {
    const auto* c = common->color();
    label->setTextColor(ge::Color4B(c->r(), c->g(), c->b(), c->a()));
  }

  label->setUnifySizeEnabled(false);
  // WidgetReader left this switch off, so it is decided again here: without a custom size the
  // label measures its text, and with one the table's size is set once the switch is off.
  label->ignoreContentAdaptWithSize(!options->customSizeEnabled());
  if (!label->isIgnoreContentAdaptWithSize() && common && common->size())
    label->setContentSize(ge::Size(common->size()->width(), common->size()->height()));
}

ge::Node* TextReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::Text* label = ge::ui::Text::create();
  // A failed creation returns null, and null options return the label with its defaults.
  if (label) setPropsWithFlatBuffers(label, options);
  return label;
}

bool TextReader::verifyOptions(flatbuffers::Verifier* verifier,
                               const flatbuffers::Table* options) const {
  return options && asText(options)->Verify(*verifier);
}

}  // namespace studio
