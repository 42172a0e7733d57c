/*
 * Keeps one slice actor per layer inside a shared stack prop, and answers a data change by tearing
 * the layer down and building a new one.
 */
#include "desktop/qPane/qPane/CActorImageStack.h"

#include <vtkImageProperty.h>
#include <vtkImageSlice.h>
#include <vtkImageStack.h>

#include "desktop/qPane/qPane/CActorImage.h"

CActorImageStack::~CActorImageStack() {
  delete baseLayer_;
  delete fusionLayer_;
}

vtkProp* CActorImageStack::GetProp() {
  if (!imageStack_) imageStack_ = vtkImageStack::New();
  return imageStack_;
}

void CActorImageStack::SetData(CViewData* data) {
  CActorObject::SetData(data);
  SetLayer(&baseLayer_, data, 0);
}

void CActorImageStack::SetFusionData(CViewData* data) {
  fusionData_ = data;
  SetLayer(&fusionLayer_, data, 1);
}

void CActorImageStack::SetLayer(CActorImage** layer, CViewData* data, int number) {
  GetProp();
  if (*layer) {
    // The old slice has to leave the stack before its actor is deleted, since the actor supplies
    // the pointer to remove.
    if (auto* old = vtkImageSlice::SafeDownCast((*layer)->GetProp()))
      imageStack_->RemoveImage(old);
    delete *layer;
    *layer = nullptr;
  }
  if (!data) return;
  *layer = new CActorImage;
  (*layer)->SetData(data);
  auto* slice = vtkImageSlice::SafeDownCast((*layer)->GetProp());
  if (!slice) return;
  (*layer)->UpdatePropPose();
  imageStack_->AddImage(slice);
  slice->GetProperty()->SetLayerNumber(number);
  // AddImage took a reference, so the creation reference can go.
  slice->Delete();
}
