/*
 * Moves a text field's settings from layout XML into a TextFieldOptions table, and from such a
 * table onto a ge::ui::TextField. Writing collects attributes over start values, then stores the
 * strings and the common widget part ahead of the table that refers to them. Applying sets the
 * text properties, lets WidgetReader set the common ones and settles the size last, because the
 * size switches must be off before a size is given.
 */
#include "engine/editor-support/TextFieldReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/Label.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/TextField.h"

namespace studio {

namespace {

TextFieldReader* s_textFieldReader = nullptr;

// Font sizes of a file beyond this (or negative) would ask the text renderer for textures
// of gigabytes; they leave the field's size as it is.
constexpr int kMaxFontSize = 1000;

const fb::TextFieldOptions* asTextField(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::TextFieldOptions*>(table);
}

}  // namespace

void TextFieldReader::setFileFontSize(ge::ui::TextField* field, int size) {
  // Both ends are included: 0 and 1000 are set, while -1 and 1001 make no call, so the field keeps
  // the size it had.
  if (size >= 0 && size <= kMaxFontSize) field->setFontSize(size);
}

TextFieldReader* TextFieldReader::getInstance() {
  // A failed allocation gives null instead of an exception, and the next call tries again.
  if (!s_textFieldReader) s_textFieldReader = new (std::nothrow) TextFieldReader();
  return s_textFieldReader;
}

void TextFieldReader::destroyInstance() {
  delete s_textFieldReader;
  s_textFieldReader = nullptr;
}

ge::Ref* TextFieldReader::createInstance() {
  ge::ObjectFactory::TInfo("TextFieldReader", &TextFieldReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> TextFieldReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  using internal::xmlFlag;
  using internal::xmlInt;
  auto widgetOptions = WidgetReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  std::string placeHolder = "Text Field", text, fontName, passwordStyle = "*";
  int fontSize = 20, maxLength = 10;
  bool passwordEnabled = false, maxLengthEnabled = false, customSize = false;
  // Attributes may come in any order; an absent one keeps its start value. The length limit and
  // the mask text are stored even when their switches are off, because the switches are only
  // consulted when the table is applied.
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "PlaceHolderText") placeHolder = value;
    else if (key == "LabelText") text = value;
    else if (key == "FontSize") fontSize = xmlInt(value);
    else if (key == "FontName") fontName = value;
    else if (key == "MaxLengthEnable") maxLengthEnabled = xmlFlag(value);
    else if (key == "MaxLengthText") maxLength = xmlInt(value);
    else if (key == "PasswordEnable") passwordEnabled = xmlFlag(value);
    else if (key == "PasswordStyleText") passwordStyle = value;
    else if (key == "IsCustomSize") customSize = xmlFlag(value);
  }
  internal::Resource font;
  // Repeated FontResource elements fill one record: a later Path replaces the earlier one, and an
  // attribute the later element lacks keeps the value already read.
  for (auto* child = element->FirstChildElement("FontResource"); child;
       child = child->NextSiblingElement("FontResource")) {
    for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
      const std::string key = attr->Name();
      if (key == "Path") font.path = attr->Value();
      else if (key == "Plist") font.plist = attr->Value();
    }
  }
  // The resource and all strings must be complete before CreateTextFieldOptions, as FlatBuffers
  // cannot nest their construction inside an open table.
  auto fontOff = internal::writeResource(builder, font);
  auto fontNameOff = builder->CreateString(fontName);
  auto textOff = builder->CreateString(text);
  auto placeHolderOff = builder->CreateString(placeHolder);
  auto passwordOff = builder->CreateString(passwordStyle);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateTextFieldOptions(*builder,
                                 flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o), fontOff,
                                 fontNameOff, fontSize, textOff, placeHolderOff, passwordEnabled,
                                 passwordOff, maxLengthEnabled, maxLength, 0, 0, customSize)
          .o);
}

void TextFieldReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* field = dynamic_cast<ge::ui::TextField*>(node);
  if (!field || !table) return;
  const fb::TextFieldOptions* options = asTextField(table);
  field->setPlaceHolder(internal::text(options->placeHolder()));
  field->setString(internal::text(options->text()));
  setFileFontSize(field, options->fontSize());
  field->setFontName(internal::text(options->fontName()));
  field->setMaxLengthEnabled(options->maxLengthEnabled());
  // The limit is passed on only when its switch is on, so with the switch off the field keeps its
  // own limit. The password mask below follows the same rule.
  if (options->maxLengthEnabled()) field->setMaxLength(options->maxLength());
  field->setPasswordEnabled(options->passwordEnabled());
  if (options->passwordEnabled())
    field->setPasswordStyleText(internal::text(options->passwordStyleText()).c_str());
  // This runs after the font name was set, so an existing font file wins over the name. If the
  // file is not found, the name stays in force.
  if (const fb::ResourceData* font = options->fontResource()) {
    const std::string path = internal::text(font->path());
    ge::FileUtils* files = ge::FileUtils::getInstance();
    if (!path.empty() && files && files->fileExists(path)) field->setFontName(path);
  }
  const fb::WidgetOptions* common = options->widgetOptions();
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      field, reinterpret_cast<const flatbuffers::Table*>(common));
  // These switches repeat what the common options left, so the size below holds whatever ran
  // before. WidgetReader returns early on a null table, in which case nothing else would have set
  // them.
  field->setUnifySizeEnabled(false);
  field->ignoreContentAdaptWithSize(false);
  if (!field->isIgnoreContentAdaptWithSize()) {
    if (auto* label = dynamic_cast<ge::Label*>(field->getVirtualRenderer()))
      label->setLineBreakWithoutSpace(true);
    field->setContentSize(internal::sizeOf(common ? common->size() : nullptr));
  }
}

ge::Node* TextFieldReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::TextField* field = ge::ui::TextField::create();
  // With null options the field is returned as created, because setPropsWithFlatBuffers returns at
  // once.
  if (field) setPropsWithFlatBuffers(field, options);
  return field;
}

bool TextFieldReader::verifyOptions(flatbuffers::Verifier* verifier,
                                    const flatbuffers::Table* options) const {
  return options && asTextField(options)->Verify(*verifier);
}

}  // namespace studio
