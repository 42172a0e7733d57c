/*
 * Writes an image widget's XML into an ImageViewOptions table and applies such a table to an
 * ImageView. The options common to widgets are left to the shared WidgetReader in both directions
 * and sit in the table as a nested WidgetOptions; this reader adds the texture and the nine-slice
 * data. When applying, the content size comes last, so it stands over whatever the texture and the
 * common options set.
 */
#include "engine/editor-support/ImageViewReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/ImageView.h"

namespace studio {

namespace {

ImageViewReader* s_imageViewReader = nullptr;

const fb::ImageViewOptions* asImageView(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::ImageViewOptions*>(table);
}

}  // namespace

// Creates the reader on first use; null when the allocation fails, and the next call then tries
// again.
ImageViewReader* ImageViewReader::getInstance() {
  if (!s_imageViewReader) s_imageViewReader = new (std::nothrow) ImageViewReader();
  return s_imageViewReader;
}

void ImageViewReader::destroyInstance() {
  delete s_imageViewReader;
  // Cleared so that a later getInstance builds a new reader instead of returning the deleted one.
  s_imageViewReader = nullptr;
}

ge::Ref* ImageViewReader::createInstance() {
  ge::ObjectFactory::TInfo("ImageViewReader", &ImageViewReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> ImageViewReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // This goes to the plain WidgetReader instance, whose own version runs, not this override. It
  // must finish before the ImageViewOptions table is started, since FlatBuffers tables cannot be
  // built inside one another.
  auto widgetOptions = WidgetReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  internal::NineSlice nine;
  // Attributes come before the children, because a Size child counts only if nine-slice is already
  // known to be on.
  internal::readNineSliceAttributes(element, &nine);
  internal::Resource file;
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (name == "Size") internal::readNineSliceSize(child, &nine);
    else if (name == "FileData") internal::readResource(child, &file);
  }
  auto fileOff = internal::writeResource(builder, file);
  // These are FlatBuffers structs, stored inline in the table, so they are passed by address and
  // need no offset of their own.
  const fb::CapInsets insets(nine.x, nine.y, nine.width, nine.height);
  const fb::SizeData size(nine.sizeWidth, nine.sizeHeight);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateImageViewOptions(*builder,
                                 flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o),
                                 fileOff, &insets, &size, nine.enabled)
          .o);
}

void ImageViewReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* image = dynamic_cast<ge::ui::ImageView*>(node);
  if (!image || !table) return;
  const fb::ImageViewOptions* options = asImageView(table);
  const fb::ResourceData* file = options->fileNameData();
  // Without an available resource the image keeps its current texture, and the rest of the options
  // still apply.
  if (internal::resourceAvailable(file)) {
    image->loadTexture(internal::text(file->path()),
                       static_cast<ge::ui::Widget::TextureResType>(file->resourceType()));
  }
  image->setScale9Enabled(options->scale9Enabled());
  const fb::WidgetOptions* common = options->widgetOptions();
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      image, reinterpret_cast<const flatbuffers::Table*>(common));
  // With a widget size of 100x40 and a nine-slice size of 200x80, the image ends at 200x80 when
  // nine-slice is on and at 100x40 when it is off.
  if (options->scale9Enabled()) {
    image->setUnifySizeEnabled(false);
    image->ignoreContentAdaptWithSize(false);
    image->setContentSize(internal::sizeOf(options->scale9Size()));
    image->setCapInsets(internal::rectOf(options->capInsets()));
  } else {
    image->setContentSize(internal::sizeOf(common ? common->size() : nullptr));
  }
}

ge::Node* ImageViewReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::ImageView* image = ge::ui::ImageView::create();
  if (image) setPropsWithFlatBuffers(image, options);
  return image;
}

bool ImageViewReader::verifyOptions(flatbuffers::Verifier* verifier,
                                    const flatbuffers::Table* options) const {
  return options && asImageView(options)->Verify(*verifier);
}

}  // namespace studio
