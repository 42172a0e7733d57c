/*
 * Stacks further image layers over the main slice: a second series and the label volumes of both
 * series. When the base class shows a slice it calls onPlaneChanged and then onLabelPlaneChanged
 * with the slice's world matrix, which is kept in plane_ and passed to followPlane for each layer.
 * setFusionData makes the fusion layer, while label layers are made when a plane is shown and
 * label data exists. The actor holds a reference to each layer until clear.
 */
#include "public/imageSDK/viewer/rzActorFusionImage.h"

#include "public/imageSDK/viewer/rzDataKey.h"
#include "public/imageSDK/viewer/rzImageData.h"

namespace rzImageSDK {

rzActorFusionImage* rzActorFusionImage::create() {
  rzActorFusionImage* actor = new rzActorFusionImage();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorFusionImage::~rzActorFusionImage() { rzActorFusionImage::clear(); }

bool rzActorFusionImage::init() {
  if (!rzActorImage::init()) return false;
  fusion_ = label_ = fusionLabel_ = nullptr;
  return true;
}

void rzActorFusionImage::clear() {
  rzActorImage::clear();
  plane_ = ge::Mat4::IDENTITY;
  planeShown_ = false;
  for (rzActorImage** layer : {&fusion_, &label_, &fusionLabel_}) {
    if (*layer) (*layer)->release();
    *layer = nullptr;
  }
}

void rzActorFusionImage::setImageData(rzImageData* data) {
  // No plane of the old data is one of the new data's; showing one of those marks it again.
  if (data != data_) planeShown_ = false;
  rzActorImage::setImageData(data);
}

void rzActorFusionImage::setRenderWindow(rzRenderWindowBase* window) {
  rzActorImage::setRenderWindow(window);
  // Reaches the layers that exist already; makeLayer gives the window to later ones.
  for (rzActorImage* layer : {fusion_, fusionLabel_, label_})
    if (layer) layer->setRenderWindow(window);
}

rzActorImage* rzActorFusionImage::makeLayer(bool label, rzImageData* data) {
  rzActorImage* layer = rzActorImage::create();
  if (!layer) return nullptr;
  layer->retain();
  layer->convertToProcessorNode();
  // The role comes before the data: setImageData shows a slice at once, and only a marked layer
  // keeps quiet about it. It also comes after the node conversion, so alpha is set on the node
  // that stays.
  if (label)
    layer->makeLabelLayer();
  else
    layer->makeFusionLayer();
  layer->setImageData(data);
  if (window_ && !layer->getRenderWindow()) layer->setRenderWindow(window_);
  return layer;
}

void rzActorFusionImage::setFusionData(rzImageData* data) {
  if (!data) return;
  convertToProcessorNode();
  if (!fusion_) {
    fusion_ = makeLayer(false, data);
    if (!fusion_) return;
  } else {
    fusion_->setImageData(data);
  }
  // 256 RGB triples with red alone filled: entry 200 starts at red[600] and is (200, 0, 0). The
  // ramp is set on each call, so own colours must be given after the data.
  unsigned char red[768] = {};
  for (int k = 0; k < 256; ++k) red[3 * k] = static_cast<unsigned char>(k);
  fusion_->setClutColors(red);
  // Drawn over a main slice already shown, the layer is cut where that slice lies: at its own
  // middle slice it would show another place of the body than the slice under it.
  if (planeShown_) followPlane(fusion_, plane_);
}

rzImageData* rzActorFusionImage::getFusionData() const {
  return fusion_ ? fusion_->getImageData() : nullptr;
}

void rzActorFusionImage::setFusionClutColors(const unsigned char* rgb) {
  if (fusion_) fusion_->setClutColors(rgb);
}

void rzActorFusionImage::setFusionWindow(int width, int centre) {
  if (fusion_) fusion_->setWindow(width, centre);
}

void rzActorFusionImage::setFusionWindowF(float width, float centre) {
  if (fusion_) fusion_->setWindowF(width, centre);
}

// Compares the plane's normal with the three axes of the layer's own data, which may lie
// differently from the main series.
void rzActorFusionImage::followPlane(rzActorImage* layer, const ge::Mat4& matrix) {
  rzImageData* data = layer ? layer->getImageData() : nullptr;
  if (!data) return;
  const ge::Vec3 n(matrix.m + 8);
  const ge::Mat4& m = data->getMatrix();
  bool orthogonal = false;
  for (int a = 0; a < 3; ++a) {
    const float angle = ge::Vec3::angle(n, ge::Vec3(m.m + 4 * a));
    // Angles are in radians, and one near pi is the same axis reversed. A tilt of one degree
    // (0.0175) already counts as oblique.
    orthogonal = orthogonal || angle < 0.0001f || angle > 3.1415f;
  }
  if (orthogonal)
    layer->setPlane(matrix);
  else
    layer->setObliquePlane(matrix);
}

void rzActorFusionImage::setLabelHighlight(int index) {
  if (label_) label_->setLabelHighlight(index);
}

void rzActorFusionImage::onPlaneChanged(const ge::Mat4& matrix) {
  plane_ = matrix;
  planeShown_ = true;
  followPlane(fusion_, matrix);
}

void rzActorFusionImage::onLabelPlaneChanged(const ge::Mat4& matrix) {
  plane_ = matrix;
  planeShown_ = true;
  bool madeMain = false;
  // Checked at each plane, so labels attached to the series later still get their layer.
  if (!label_ && data_ && data_->getLabelData()) {
    convertToProcessorNode();
    if (fusion_) fusion_->convertToProcessorNode();
    label_ = makeLayer(true, data_->getLabelData());
    madeMain = label_ != nullptr;
  }
  rzImageData* fusionData = getFusionData();
  if (!fusionLabel_ && fusionData && fusionData->getLabelData())
    fusionLabel_ = makeLayer(true, fusionData->getLabelData());
  if (madeMain && fusionLabel_) fusionLabel_->convertToProcessorNode();
  // A layer that was not made is null here, and followPlane skips it.
  followPlane(label_, matrix);
  followPlane(fusionLabel_, matrix);
}

uint64_t rzActorFusionImage::getDataKey() const { return makeDataKey(data_, getFusionData()); }

void rzActorFusionImage::onLabelDataChanged(int objectId) {
  rzImageData* fusionData = getFusionData();
  for (rzImageData* owner : {data_, fusionData}) {
    rzImageData* labels = owner ? owner->getLabelData() : nullptr;
    if (labels && labels->getObjectID() == objectId) {
      labels->markModified();
      // Cuts at the plane last shown, and makes the layer first if these labels have none yet.
      onLabelPlaneChanged(plane_);
      return;
    }
  }
}

}  // namespace rzImageSDK
