/*
 * Stores a loading bar's image, percent and direction from XML in a LoadingBarOptions table, and
 * sets a bar from such a table. Direction travels as a number, 0 or 1, and is turned into the
 * widget's enum only when applied. The bar's own values go first and the shared widget options
 * last, through the WidgetReader instance.
 */
#include "engine/editor-support/LoadingBarReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/LoadingBar.h"

namespace studio {

using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(LoadingBarReader)

namespace {
// Nothing is checked here: a table of another type would be read with the wrong field layout.
const fb::LoadingBarOptions* asBar(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::LoadingBarOptions*>(table);
}
}  // namespace

flatbuffers::Offset<flatbuffers::Table> LoadingBarReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);
  // These values are stored when the attributes are absent: growth from the left and 80 percent.
  int direction = 0, percent = 80;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    // An exact match is needed for 0. "Right_To_Left", but also a misspelt or empty value, gives
    // 1, which setPropsWithFlatBuffers turns into Direction::RIGHT.
    if (key == "ProgressType") direction = std::string(attr->Value()) == "Left_To_Right" ? 0 : 1;
    else if (key == "ProgressInfo") percent = xmlInt(attr->Value());
  }
  // Several ImageFileData children are read in document order into this same resource, so one
  // image is written at most.
  internal::Resource image;
  for (auto* child = element->FirstChildElement("ImageFileData"); child;
       child = child->NextSiblingElement("ImageFileData"))
    internal::readResourceWithOwnSheet(child, &image);
  auto imageOff = internal::writeResource(builder, image);
  // The generated function wants a typed offset and the interface returns an untyped one;
  // rewrapping the raw number in .o changes the type only, not the position in the buffer.
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateLoadingBarOptions(
          *builder, flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o), imageOff, percent,
          direction)
          .o);
}

void LoadingBarReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* bar = dynamic_cast<ge::ui::LoadingBar*>(node);
  if (!bar || !table) return;
  const fb::LoadingBarOptions* options = asBar(table);
  const fb::ResourceData* image = options->textureData();
  // An unavailable image skips the load, while direction, percent and common options are still
  // applied.
  if (internal::resourceAvailable(image))
    bar->loadTexture(internal::resourcePath(image),
                     static_cast<ge::ui::Widget::TextureResType>(internal::resourceTypeOf(image)));
  // Codes other than 1 grow from the left.
  bar->setDirection(options->direction() == 1 ? ge::ui::LoadingBar::Direction::RIGHT
                                              : ge::ui::LoadingBar::Direction::LEFT);
  bar->setPercent(static_cast<float>(options->percent()));
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      bar, reinterpret_cast<const flatbuffers::Table*>(options->widgetOptions()));
}

ge::Node* LoadingBarReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::LoadingBar* bar = ge::ui::LoadingBar::create();
  // Null options still yield a bar, with the settings create() gave it, because
  // setPropsWithFlatBuffers returns early.
  if (bar) setPropsWithFlatBuffers(bar, options);
  return bar;
}

bool LoadingBarReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asBar(options)->Verify(*verifier);
}

}  // namespace studio
