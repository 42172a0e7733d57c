#pragma once
#include <cstdint>

#include "engine/math/Rect.h"
#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {

class rzImageData;

/// What a view shows; the 2D viewer's overlay names kinds 0 to 6 "Slice", "Axial",
/// "Sagittal", "Coronal", "Oblique", "VR", "MIP". 0 to 4 are shown by a series browser of 2D
/// tiles, 5 and 6 by a volume viewer; 1 to 3 form the multi-planar group, 1 to 4 the
/// resliced group.
enum ViewKind : int32_t {
  kViewNative = 0,
  kViewAxial = 1,
  kViewSagittal = 2,
  kViewCoronal = 3,
  kViewOblique = 4,
  kViewVR = 5,
  kViewMIP = 6,
  kViewNone = 7,
};

/// The interface of every viewer a multi-viewer holds (series browser, 2D viewer, volume
/// viewer), mixed into engine nodes: the view kind and linked flag the multi-viewer routes
/// by, and the operations by which it attaches data and keeps the viewer alive. Every
/// operation is empty here; implementations forward retain and release to their node.
///
/// Main thread only.
class rzViewer {
 public:
  virtual ~rzViewer() = default;

  virtual void setViewKind(int) {}
  virtual void retain() {}
  virtual void release() {}
  virtual void setImageData(rzImageData*) {}
  virtual rzImageData* getImageData() const { return nullptr; }
  virtual void setFusionData(rzImageData*) {}
  virtual rzImageData* getFusionData() const { return nullptr; }
  virtual void setVisible(bool) {}

  int getViewKind() const { return viewKind_; }
  /// The view takes part in window/level, slice and orientation synchronisation.
  void setLinked(bool linked) { linked_ = linked; }
  bool isLinked() const { return linked_; }

 protected:
  int viewKind_ = kViewNone;
  bool linked_ = true;
};

/// The multi-viewer's slot of one view: its rectangle in the multi-viewer, its data and
/// its fusion data (one reference each) and its viewer (through the viewer's retain and
/// release).
///
/// Main thread only.
class KeyViewProperty : public rzObject {
 public:
  /// Autoreleased; null when init fails.
  static KeyViewProperty* create();
  ~KeyViewProperty() override;

  bool init() override;
  /// Releases both data objects and the viewer.
  void clear() override;

  void setViewer(rzViewer* viewer);
  rzViewer* getViewer() const { return viewer_; }
  /// Nothing for the object already held; otherwise the viewer gets it.
  void setImageData(rzImageData* data);
  rzImageData* getImageData() const { return image_; }
  void setFusionData(rzImageData* data);
  rzImageData* getFusionData() const { return fusion_; }
  /// The viewer's kind, kViewNone without a viewer.
  int getViewKind() const;
  /// Forwarded to the viewer, when one is set.
  void setViewKind(int kind);
  /// The viewer's linked flag (a viewer must be set).
  void setLinked(bool linked) { viewer_->setLinked(linked); }
  bool getLinked() const { return viewer_->isLinked(); }
  bool hasFusion() const { return image_ && fusion_; }
  /// The key of the data pair (makeDataKey): 64 bits, so no two pairs share one.
  uint64_t getDataKey() const;
  static uint64_t makeDataKey(const rzImageData* image, const rzImageData* fusion);

  ge::Rect rect;

 protected:
  KeyViewProperty() = default;

  rzImageData* image_ = nullptr;   // retained
  rzImageData* fusion_ = nullptr;  // retained
  rzViewer* viewer_ = nullptr;     // retained through the viewer
};

}  // namespace rzImageSDK
