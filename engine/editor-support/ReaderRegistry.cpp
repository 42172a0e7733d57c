#include "engine/editor-support/ReaderRegistry.h"

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/SingleNodeReader.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/editor-support/TextFieldReader.h"

namespace studio {

void registerReaders() {
  using ge::ObjectFactory;
  ObjectFactory::TInfo("NodeReader", &NodeReader::createInstance);

  // Panels.
  ObjectFactory::TInfo("LayoutReader", &LayoutReader::createInstance);

  // Sprites, single nodes and the image view, check box, text field, scroll view and list
  // view widgets.
  ObjectFactory::TInfo("SpriteReader", &SpriteReader::createInstance);
  ObjectFactory::TInfo("SingleNodeReader", &SingleNodeReader::createInstance);
  ObjectFactory::TInfo("ImageViewReader", &ImageViewReader::createInstance);
  ObjectFactory::TInfo("CheckBoxReader", &CheckBoxReader::createInstance);
  ObjectFactory::TInfo("TextFieldReader", &TextFieldReader::createInstance);
  ObjectFactory::TInfo("ScrollViewReader", &ScrollViewReader::createInstance);
  ObjectFactory::TInfo("ListViewReader", &ListViewReader::createInstance);

  // The component every layout node carries, made by name.
  ObjectFactory::TInfo(ComExtensionData::kName, &ComExtensionData::createInstance);
}

}  // namespace studio
