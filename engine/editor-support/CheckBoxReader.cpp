/*
 * Converts a check box's XML element to a CheckBoxOptions table and applies such a table to a
 * check box widget. The five images are handled by position when written: the element name selects
 * a slot, and the slots are passed to the table in the same order. When reading, each image is
 * paired with the widget method that loads it; the states follow, and the common widget options
 * come last.
 */
#include "engine/editor-support/CheckBoxReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/CheckBox.h"

namespace studio {

namespace {

CheckBoxReader* s_checkBoxReader = nullptr;

const fb::CheckBoxOptions* asCheckBox(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::CheckBoxOptions*>(table);
}

// The image elements in the order of the table's fields 1 to 5.
constexpr const char* kImageElements[5] = {"NormalBackFileData", "PressedBackFileData",
                                           "NodeNormalFileData", "DisableBackFileData",
                                           "NodeDisableFileData"};

}  // namespace

CheckBoxReader* CheckBoxReader::getInstance() {
  if (!s_checkBoxReader) s_checkBoxReader = new (std::nothrow) CheckBoxReader();
  return s_checkBoxReader;
}

void CheckBoxReader::destroyInstance() {
  delete s_checkBoxReader;
  s_checkBoxReader = nullptr;
}

ge::Ref* CheckBoxReader::createInstance() {
  ge::ObjectFactory::TInfo("CheckBoxReader", &CheckBoxReader::createInstance);
  return getInstance();
}

// Writing asks this virtual method for the type of each image, so an override changes what ends up
// in the table.
int CheckBoxReader::getResourceType(const std::string& word) {
  return internal::resourceType(word);
}

flatbuffers::Offset<flatbuffers::Table> CheckBoxReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The common table is built to the end first, since the check box table only stores its offset.
  auto widgetOptions = WidgetReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  bool selected = false, display = true;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "CheckedState") selected = internal::xmlFlag(attr->Value());
    else if (key == "DisplayState") display = internal::xmlFlag(attr->Value());
  }
  internal::Resource images[5];
  const auto typeOf = [this](const std::string& word) { return getResourceType(word); };
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    for (int i = 0; i < 5; ++i) {
      // The index found here is also the index in offsets, so "NodeNormalFileData", at index 2,
      // becomes the third image argument of the table.
      if (name != kImageElements[i]) continue;
      images[i] = internal::Resource();  // a repeated element starts afresh
      internal::readResource(child, &images[i], typeOf);
    }
  }
  flatbuffers::Offset<fb::ResourceData> offsets[5];
  // All five resources are written before the table is started. Their offsets have the same type,
  // so the compiler wouldn't notice two of them swapped in the call below.
  for (int i = 0; i < 5; ++i) offsets[i] = internal::writeResource(builder, images[i]);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateCheckBoxOptions(*builder,
                                flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o),
                                offsets[0], offsets[1], offsets[2], offsets[3], offsets[4],
                                selected, display)
          .o);
}

void CheckBoxReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* box = dynamic_cast<ge::ui::CheckBox*>(node);
  if (!box || !table) return;
  using Loader = void (ge::ui::AbstractCheckButton::*)(const std::string&,
                                                      ge::ui::Widget::TextureResType);
  const fb::CheckBoxOptions* options = asCheckBox(table);
  // The images are loaded in the order of this list. Each row ties a field to its loader through a
  // member pointer, so another image needs only another row.
  const struct {
    const fb::ResourceData* data;
    Loader load;
  } images[] = {
      {options->backGroundBoxData(), &ge::ui::AbstractCheckButton::loadTextureBackGround},
      {options->backGroundBoxSelectedData(),
       &ge::ui::AbstractCheckButton::loadTextureBackGroundSelected},
      {options->frontCrossData(), &ge::ui::AbstractCheckButton::loadTextureFrontCross},
      {options->backGroundBoxDisabledData(),
       &ge::ui::AbstractCheckButton::loadTextureBackGroundDisabled},
      {options->frontCrossDisabledData(),
       &ge::ui::AbstractCheckButton::loadTextureFrontCrossDisabled},
  };
  for (const auto& image : images) {
    // This test must stay ahead of the load call, which reads the path and type through
    // image.data. A skipped image leaves the widget's current one in place.
    if (!internal::resourceAvailable(image.data)) continue;
    (box->*image.load)(internal::text(image.data->path()),
                       static_cast<ge::ui::Widget::TextureResType>(image.data->resourceType()));
  }
  box->setSelected(options->selectedState());
  // One stored flag drives both settings, so a box with a false display state is neither bright
  // nor enabled.
  box->setBright(options->displayState());
  box->setEnabled(options->displayState());
  // The common options are applied last, so where they touch the same property as the calls above,
  // their value stays.
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      box, reinterpret_cast<const flatbuffers::Table*>(options->widgetOptions()));
}

ge::Node* CheckBoxReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::CheckBox* box = ge::ui::CheckBox::create();
  // With a null table the new box is returned with its defaults; a failed create returns null.
  if (box) setPropsWithFlatBuffers(box, options);
  return box;
}

bool CheckBoxReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  // A missing table counts as invalid, although setPropsWithFlatBuffers accepts null and does
  // nothing.
  return options && asCheckBox(options)->Verify(*verifier);
}

}  // namespace studio
