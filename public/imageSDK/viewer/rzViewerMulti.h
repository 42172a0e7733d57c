#pragma once
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "public/kyui/KyNotificationKey.h"

namespace rzImageSDK {

class rzImageData;

/// The views of one viewing window, as its application manager lays them out.
///
/// This is the container's interface as the application manager drives it; the views
/// themselves (series browsers, volume viewers) come with the viewer layer, which builds on
/// this class. Here each added view is recorded with its kind, link flag, rectangle and data.
/// View kinds: 0 native 2D, 1 axial, 2 sagittal, 3 coronal, 4 oblique, 5 volume rendering,
/// 6 maximum-intensity projection.
///
/// Main thread only.
class rzViewerMulti : public ge::Ref, public KyUI::KyNotificationKey {
 public:
  struct View {
    int kind;
    bool linked;
    ge::Rect rect;        ///< in the multi-viewer's coordinates
    rzImageData* data;    ///< retained
    rzImageData* fusion;  ///< retained, or null
  };

  /// An empty multi-viewer. Autoreleased; null on failure.
  static rzViewerMulti* create();
  ~rzViewerMulti() override;

  /// Adds a view. Nothing without data, for kinds above 6, or for kinds 1 to 6 when the data
  /// (or the fusion data, when given) does not form a volume. The first view is active.
  void addSeries(int kind, bool linked, const ge::Rect& rect, rzImageData* data,
                 rzImageData* fusion);
  /// Removes every view.
  void removeAllSeries();
  const std::vector<View>& getViews() const { return views_; }
  /// The active view's kind; 0 without views.
  int getActiveViewKind() const;
  /// Every view shows phase `index` of its data (ignored outside its phase range).
  void setPhase(int index);

  void setContentSize(float width, float height);
  void setPosition(float x, float y);
  const ge::Rect& getFrame() const { return frame_; }
  void setLocalZOrder(int z) { zOrder_ = z; }
  int getLocalZOrder() const { return zOrder_; }
  /// The application manager that owns this multi-viewer (not retained).
  void setOwner(ge::Ref* owner) { owner_ = owner; }
  ge::Ref* getOwner() const { return owner_; }

 protected:
  rzViewerMulti() = default;

 private:
  std::vector<View> views_;
  ge::Rect frame_;
  int zOrder_ = 0;
  ge::Ref* owner_ = nullptr;
};

}  // namespace rzImageSDK
