#include "engine/editor-support/ReaderRegistry.h"

#include <algorithm>
#include <vector>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/BoneNodeReader.h"
#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/GameNode3DReader.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/GameMapReader.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/PageViewReader.h"
#include "engine/editor-support/Particle3DReader.h"
#include "engine/editor-support/ParticleReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/SingleNodeReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/Sprite3DReader.h"
#include "engine/editor-support/UserCameraReader.h"

namespace studio {

namespace {

// Filled during static initialisation of the libraries above this one: made on first use.
std::vector<void (*)()>& registrations() {
  static std::vector<void (*)()> list;
  return list;
}

}  // namespace

void addReaderRegistration(void (*registration)()) {
  auto& list = registrations();
  if (registration && std::find(list.begin(), list.end(), registration) == list.end())
    list.push_back(registration);
}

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

  // Buttons, texts, bitmap-font and atlas texts, tile maps, sliders, loading bars and page
  // views.
  ObjectFactory::TInfo("GameMapReader", &GameMapReader::createInstance);
  ObjectFactory::TInfo("ButtonReader", &ButtonReader::createInstance);
  ObjectFactory::TInfo("TextBMFontReader", &TextBMFontReader::createInstance);
  ObjectFactory::TInfo("TextReader", &TextReader::createInstance);
  ObjectFactory::TInfo("TextAtlasReader", &TextAtlasReader::createInstance);
  ObjectFactory::TInfo("LoadingBarReader", &LoadingBarReader::createInstance);
  ObjectFactory::TInfo("SliderReader", &SliderReader::createInstance);
  ObjectFactory::TInfo("PageViewReader", &PageViewReader::createInstance);

  // 2D particle systems.
  ObjectFactory::TInfo("ParticleReader", &ParticleReader::createInstance);

  // Bones and skeletons of 2D skeleton layouts.
  ObjectFactory::TInfo("BoneNodeReader", &BoneNodeReader::createInstance);
  ObjectFactory::TInfo("SkeletonNodeReader", &SkeletonNodeReader::createInstance);

  // 3D nodes, the root of a 3D scene, its user cameras, models and particle systems.
  ObjectFactory::TInfo("Node3DReader", &Node3DReader::createInstance);
  ObjectFactory::TInfo("GameNode3DReader", &GameNode3DReader::createInstance);
  ObjectFactory::TInfo("UserCameraReader", &UserCameraReader::createInstance);
  ObjectFactory::TInfo("Sprite3DReader", &Sprite3DReader::createInstance);
  ObjectFactory::TInfo("Particle3DReader", &Particle3DReader::createInstance);

  for (void (*registration)() : registrations()) registration();
}

}  // namespace studio
