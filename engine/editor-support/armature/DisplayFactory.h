#pragma once

#include <string>

namespace ge {
class Node;
}

namespace studio {

class Bone;
class ColliderDetector;
class DecorativeDisplay;
class DisplayData;
class Skin;

/// Makes the node of a display record by kind and updates the shown display each frame
/// from the bone's transform.
/// Threads: main thread only.
class DisplayFactory {
 public:
  static void addDisplay(Bone* bone, DecorativeDisplay* decoDisplay, DisplayData* displayData);
  static void createDisplay(Bone* bone, DecorativeDisplay* decoDisplay);
  static void updateDisplay(Bone* bone, float dt, bool dirty);
  /// The outlines of the shown display moved with it into armature space.
  static void updateColliders(Bone* bone, ge::Node* display, ColliderDetector* detector);

  static void addSpriteDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                               DisplayData* displayData);
  /// A skin of the record's image, looked up as its base name followed by ".png".
  static void createSpriteDisplay(Bone* bone, DecorativeDisplay* decoDisplay);
  /// Anchor and outlines from the texture record of the image.
  static void initSpriteDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                const std::string& displayName, Skin* skin);

  static void addArmatureDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                 DisplayData* displayData);
  static void createArmatureDisplay(Bone* bone, DecorativeDisplay* decoDisplay);
  static void updateArmatureDisplay(Bone* bone, ge::Node* display, float dt);

  static void addParticleDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                 DisplayData* displayData);
  static void createParticleDisplay(Bone* bone, DecorativeDisplay* decoDisplay);
  static void updateParticleDisplay(Bone* bone, ge::Node* display, float dt);
};

}  // namespace studio
