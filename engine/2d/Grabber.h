#pragma once
#include "engine/base/Ref.h"

namespace ge {

class Texture2D;

/// A frame buffer that redirects drawing into a grid's texture. Main thread, GL current.
class Grabber : public Ref {
 public:
  Grabber();
  ~Grabber() override;

  /// Attaches the texture as colour attachment 0. @return false when the frame buffer is
  /// not complete with it.
  bool grab(Texture2D* texture);
  void beforeRender(Texture2D* texture);
  void afterRender(Texture2D* texture);

 private:
  unsigned int FBO_ = 0;
  int oldFBO_ = 0;
  float oldClearColor_[4] = {0, 0, 0, 0};
};

}  // namespace ge
