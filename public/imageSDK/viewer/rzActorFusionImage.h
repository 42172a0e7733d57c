#pragma once
#include <cstdint>

#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzActorImage.h"

namespace rzImageSDK {

/// The image actor every render window uses: alone it is an rzActorImage; it can draw over
/// its slice a second series (the fusion layer, opacity growing with the windowed value)
/// and the label volumes of both series. Each layer cuts its own data along the main
/// slice's plane in world space: orthogonal planes reformat, others reslice. With a layer
/// present every slice node is a processor node (RGBA textures blended in order).
///
/// Main thread only.
class rzActorFusionImage : public rzActorImage {
 public:
  /// Autoreleased; null when init fails.
  static rzActorFusionImage* create();
  ~rzActorFusionImage() override;

  bool init() override;
  void clear() override;
  /// The base's; new data forgets the plane shown of the data before.
  void setImageData(rzImageData* data) override;
  void setRenderWindow(rzRenderWindowBase* window) override;
  /// Passed to the main label layer.
  void setLabelHighlight(int index) override;
  void onPlaneChanged(const ge::Mat4& matrix) override;
  void onLabelPlaneChanged(const ge::Mat4& matrix) override;
  /// Marks the label volume with this object id modified and cuts it again.
  void onLabelDataChanged(int objectId) override;

  /// Shows the series over the main slice with the red ramp; null is ignored.
  void setFusionData(rzImageData* data);
  rzImageData* getFusionData() const;
  /// The shown pair's key (makeDataKey of the image and fusion data).
  uint64_t getDataKey() const;
  void setFusionClutColors(const unsigned char* rgb);
  void setFusionWindow(int width, int centre);
  void setFusionWindowF(float width, float centre);
  rzActorImage* getFusionLayer() const { return fusion_; }
  rzActorImage* getLabelLayer() const { return label_; }
  rzActorImage* getFusionLabelLayer() const { return fusionLabel_; }

 protected:
  rzActorFusionImage() = default;
  /// A processor-node layer of this actor's window showing `data`.
  rzActorImage* makeLayer(bool label, rzImageData* data);
  static void followPlane(rzActorImage* layer, const ge::Mat4& matrix);

  rzActorImage* fusion_ = nullptr;
  rzActorImage* label_ = nullptr;
  rzActorImage* fusionLabel_ = nullptr;
  ge::Mat4 plane_;
  bool planeShown_ = false;  // a main plane has been shown (plane_ is one)
};

}  // namespace rzImageSDK
