#pragma once
// An image and an optional fusion image on top of each other in one vtkImageStack: one
// image actor per layer, the base as layer 0 and the fusion image as layer 1.
#include "desktop/qPane/qPane/CActorObject.h"

class CActorImage;
class vtkImageStack;

/// The stack prop's creation reference goes to the first GetProp's caller (who adds it to
/// a renderer and releases it); each layer's prop is owned by the stack.
/// Threads: the view's worker thread only.
class CActorImageStack : public CActorObject {
 public:
  CActorImageStack() = default;
  ~CActorImageStack() override;

  vtkProp* GetProp() override;
  /// A fresh base layer actor for `data`; null removes the layer.
  void SetData(CViewData* data) override;
  virtual CActorImage* GetFusionLayer() { return fusionLayer_; }
  virtual CActorImage* GetBaseLayer() { return baseLayer_; }
  /// A fresh fusion layer actor for `data`; null removes the layer.
  virtual void SetFusionData(CViewData* data);
  CViewData* GetFusionData() const { return fusionData_; }

 private:
  void SetLayer(CActorImage** layer, CViewData* data, int number);

  vtkImageStack* imageStack_ = nullptr;
  CActorImage* baseLayer_ = nullptr;
  CActorImage* fusionLayer_ = nullptr;
  CViewData* fusionData_ = nullptr;
};
