/*
 * Shuts down the scene and widget loading code in one call by destroying its process-wide
 * instances one after another. The node and widget readers go first, followed by the layout
 * loader, the armature data, the scene reader, the action manager and the GUI reader. It keeps no
 * state of its own.
 */
#include "engine/editor-support/scene/StudioTearDown.h"

#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/GameMapReader.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/PageViewReader.h"
#include "engine/editor-support/Particle3DReader.h"
#include "engine/editor-support/ParticleReader.h"
#include "engine/editor-support/ProjectNodeReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/SingleNodeReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/Sprite3DReader.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/UserCameraReader.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureNodeReader.h"
#include "engine/editor-support/scene/ComAudioReader.h"
#include "engine/editor-support/scene/SceneReader.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"

namespace studio {

// Call it on the main thread with no load in progress, since a running load would go on using
// readers that are gone. A reader with a process-wide instance of its own needs a line here to be
// included.
void destroyStudio() {
  NodeReader::destroyInstance();
  SingleNodeReader::destroyInstance();
  SpriteReader::destroyInstance();
  ParticleReader::destroyInstance();
  GameMapReader::destroyInstance();
  ProjectNodeReader::destroyInstance();
  ComAudioReader::destroyInstance();

  WidgetReader::destroyInstance();
  ButtonReader::destroyInstance();
  CheckBoxReader::destroyInstance();
  ImageViewReader::destroyInstance();
  TextBMFontReader::destroyInstance();
  TextReader::destroyInstance();
  TextFieldReader::destroyInstance();
  TextAtlasReader::destroyInstance();
  LoadingBarReader::destroyInstance();
  SliderReader::destroyInstance();
  LayoutReader::destroyInstance();
  ScrollViewReader::destroyInstance();
  PageViewReader::destroyInstance();
  ListViewReader::destroyInstance();

  ::ArmatureNodeReader::destroyInstance();
  Node3DReader::destroyInstance();
  Sprite3DReader::destroyInstance();
  UserCameraReader::destroyInstance();
  Particle3DReader::destroyInstance();

  // From here on the calls reach the shared loaders and managers instead of readers for single
  // node types.
  ge::LayoutLoader::destroyInstance();
  ArmatureDataManager::destroyInstance();
  // This does more than delete the reader: it first releases the root of the last loaded scene,
  // then destroys the JSON accessor and the trigger manager and ends audio. Releasing the root can
  // destroy its nodes and components, so code that runs in their destructors still finds the
  // action manager and the GUI reader, which follow below.
  SceneReader::destroyInstance();
  ActionManagerEx::destroyInstance();
  GUIReader::destroyInstance();
}

}  // namespace studio
