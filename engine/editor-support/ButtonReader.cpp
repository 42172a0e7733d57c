/*
 * Converts a button's XML element to a ButtonOptions table and applies such a table to a button
 * widget. The writing side collects attributes first and child elements second, then writes the
 * nested data and finally the table that refers to it. The reading side sets images, title and
 * state, lets WidgetReader apply the common options, and sets the size after that.
 * createNodeWithFlatBuffers is the same path on a new button.
 */
#include "engine/editor-support/ButtonReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/Label.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlFloat;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(ButtonReader)

namespace {

const fb::ButtonOptions* asButton(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::ButtonOptions*>(table);
}

}  // namespace

flatbuffers::Offset<flatbuffers::Table> ButtonReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The class name in the call picks the base version; a plain call would enter this override
  // again without end. The common table must also be complete before the button table is started.
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);

  bool scale9 = false, displayState = true;
  float capX = 0, capY = 0, capW = 0, capH = 0, scale9W = 0, scale9H = 0;
  std::string title, fontName;
  int fontSize = 14;
  fb::ColorData textColor(255, 255, 255, 255);
  internal::XmlTextEffects effects;
  internal::Resource normal, pressed, disabled, font;

  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    // The text effects get the first look at each attribute and child element; what they accept
    // never reaches the chain below.
    if (effects.readAttribute(key, value)) continue;
    if (key == "Scale9Enable") {
      if (xmlFlag(value)) scale9 = true;
    } else if (key == "Scale9OriginX") capX = xmlFloat(value);
    else if (key == "Scale9OriginY") capY = xmlFloat(value);
    else if (key == "Scale9Width") capW = xmlFloat(value);
    else if (key == "Scale9Height") capH = xmlFloat(value);
    else if (key == "ButtonText") title = value;
    else if (key == "FontSize") fontSize = xmlInt(value);
    else if (key == "FontName") fontName = value;
    else if (key == "DisplayState") displayState = xmlFlag(value);
  }

  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (effects.readChild(child)) continue;
    const std::string name = child->Name();
    if (name == "Size") {
      // All attributes have been read by now, so scale9 is final here. Without 9-slice mode the
      // stored 9-slice size stays 0 by 0, and the reading side doesn't use it.
      if (!scale9) continue;
      scale9W = xmlFloat(child->Attribute("X"));
      scale9H = xmlFloat(child->Attribute("Y"));
    } else if (name == "TextColor") {
      const fb::ColorData c = internal::readXmlColor(child, textColor);
      // The first component is alpha and is fixed at 255, so an alpha value in the element has no
      // effect on the title colour.
      textColor = fb::ColorData(255, c.r(), c.g(), c.b());
    } else if (name == "NormalFileData") {
      internal::readResource(child, &normal);
    } else if (name == "PressedFileData") {
      internal::readResource(child, &pressed);
    } else if (name == "DisabledFileData") {
      internal::readResource(child, &disabled);
    } else if (name == "FontResource") {
      // The type is mapped, but a font adds no sprite sheet.
      internal::readResource(child, &font, internal::plainFile);
      if (const char* type = child->Attribute("Type")) font.type = internal::resourceType(type);
    }
  }

  // Strings and nested tables need their offsets before CreateButtonOptions starts the table.
  // Colours, insets and the size are structs, which are copied into the table itself and so go by
  // address.
  auto normalOff = internal::writeResource(builder, normal);
  auto pressedOff = internal::writeResource(builder, pressed);
  auto disabledOff = internal::writeResource(builder, disabled);
  auto fontOff = internal::writeResource(builder, font);
  auto titleOff = builder->CreateString(title);
  auto fontNameOff = builder->CreateString(fontName);
  const fb::CapInsets insets(capX, capY, capW, capH);
  const fb::SizeData scale9Size(scale9W, scale9H);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateButtonOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o),
                              normalOff, pressedOff, disabledOff, fontOff, titleOff, fontNameOff,
                              fontSize, &textColor, &insets, &scale9Size, scale9, displayState,
                              effects.outline, &effects.outlineColor, effects.outlineSize,
                              effects.shadow, &effects.shadowColor, effects.shadowX,
                              effects.shadowY, effects.blurRadius)
          .o);
}

void ButtonReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* button = dynamic_cast<ge::ui::Button*>(node);
  if (!button || !table) return;
  const fb::ButtonOptions* options = asButton(table);
  using Res = ge::ui::Widget::TextureResType;

  button->setScale9Enabled(options->scale9Enabled());
  // An image that isn't available is skipped, so the button keeps what it already shows for that
  // state. The generic apply parameter lets the three loaders share this test.
  auto load = [](const fb::ResourceData* r, auto apply) {
    if (internal::resourceAvailable(r))
      apply(internal::resourcePath(r), static_cast<Res>(internal::resourceTypeOf(r)));
  };
  load(options->normalData(),
       [button](const std::string& p, Res t) { button->loadTextureNormal(p, t); });
  load(options->pressedData(),
       [button](const std::string& p, Res t) { button->loadTexturePressed(p, t); });
  load(options->disabledData(),
       [button](const std::string& p, Res t) { button->loadTextureDisabled(p, t); });

  button->setTitleText(internal::text(options->text()));
  if (const auto* c = options->textColor()) button->setTitleColor(ge::Color3B(c->r(), c->g(), c->b()));
  button->setTitleFontSize(static_cast<float>(options->fontSize()));
  // The font name goes in first and the font file replaces it only when that file exists, so a
  // missing file falls back to the named font.
  button->setTitleFontName(internal::text(options->fontName()));
  const std::string fontFile = internal::resourcePath(options->fontResource());
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!fontFile.empty() && files && files->fileExists(fontFile)) button->setTitleFontName(fontFile);

  button->setBright(options->displayState());
  button->setEnabled(options->displayState());
  if (ge::Label* title = button->getTitleRenderer()) internal::applyTextEffects(title, options);

  // The common options come before the size below, so the size set here is the last one. In
  // 9-slice mode with a stored size of 120 by 40 and a widget size of 100 by 30, the final call
  // sets 120 by 40.
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      button, reinterpret_cast<const flatbuffers::Table*>(options->widgetOptions()));

  if (options->scale9Enabled()) {
    button->setUnifySizeEnabled(false);
    // Both automatic size modes are switched off before the explicit size is set.
    button->ignoreContentAdaptWithSize(false);
    if (const auto* c = options->capInsets())
      button->setCapInsets(ge::Rect(c->x(), c->y(), c->width(), c->height()));
    if (const auto* s = options->scale9Size())
      button->setContentSize(ge::Size(s->width(), s->height()));
  } else if (const auto* w = options->widgetOptions()) {
    if (const auto* s = w->size()) button->setContentSize(ge::Size(s->width(), s->height()));
  }
  // Bright is set a second time so that the display state also holds after the common options and
  // size calls above.
  button->setBright(options->displayState());
}

ge::Node* ButtonReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::Button* button = ge::ui::Button::create();
  // A null table still gives a button, with its default look; only a failed create returns null.
  if (button) setPropsWithFlatBuffers(button, options);
  return button;
}

bool ButtonReader::verifyOptions(flatbuffers::Verifier* verifier,
                                 const flatbuffers::Table* options) const {
  return options && asButton(options)->Verify(*verifier);
}

}  // namespace studio
