#include "engine/editor-support/ReaderRegistry.h"

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/SingleNodeReader.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/editor-support/TextFieldReader.h"

namespace studio {

void registerReaders() {
  using ge::ObjectFactory;
  ObjectFactory::TInfo("NodeReader", &NodeReader::createInstance);

  // Panels.
  ObjectFactory::TInfo("LayoutReader", &LayoutReader::createInstance);

  // Sprites, single nodes and the image view, check box and text field widgets.
  ObjectFactory::TInfo("SpriteReader", &SpriteReader::createInstance);
  ObjectFactory::TInfo("SingleNodeReader", &SingleNodeReader::createInstance);
  ObjectFactory::TInfo("ImageViewReader", &ImageViewReader::createInstance);
  ObjectFactory::TInfo("CheckBoxReader", &CheckBoxReader::createInstance);
  ObjectFactory::TInfo("TextFieldReader", &TextFieldReader::createInstance);
}

}  // namespace studio
