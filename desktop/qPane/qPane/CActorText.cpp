/*
 * Shows one text through a VTK actor and mapper that the first GetActor call makes together. The
 * setters write to the mapper, and those that change the text or the font size also measure it
 * again, so the stored size follows what is drawn.
 */
#include "desktop/qPane/qPane/CActorText.h"

#include <vtkActor2D.h>
#include <vtkCoordinate.h>
#include <vtkRenderer.h>
#include <vtkTextProperty.h>

#include <algorithm>
#include <cstring>

#include "desktop/qPane/qPane/vtkOpenGLMacTextMapper.h"

CActorText::CActorText() : id_(actor_next_id(kCountTextActor)) {}

vtkActor2D* CActorText::GetActor() {
  if (actor_) return actor_;
  actor_ = vtkActor2D::New();
  mapper_ = vtkOpenGLMacTextMapper::New();
  mapper_->GetTextProperty()->SetColor(1, 0, 0);
  actor_->SetMapper(mapper_);
  // The actor holds its own reference by now, so mapper_ stays valid as long as actor_ does.
  mapper_->Delete();
  actor_->GetPositionCoordinate()->SetCoordinateSystemToDisplay();
  SetFontSize(11);
  return actor_;
}

void CActorText::SetFontSize(int size) {
  if (!mapper_) return;
  mapper_->GetTextProperty()->SetFontSize(size);
  UpdateSize();
}

void CActorText::SetDisplayPosition(int x, int y) {
  if (actor_) actor_->SetDisplayPosition(x, y + 3);
}

void CActorText::SetText(const char* text) {
  if (!mapper_) return;
  // The cut at kMaxText leaves the last byte of the cleared buffer as the terminator: 300
  // characters keep the first 255. Null counts as empty text.
  const size_t n = text ? std::min<size_t>(std::strlen(text), kMaxText) : 0;
  std::memset(text_, 0, sizeof(text_));
  if (n) std::memcpy(text_, text, n);
  mapper_->SetInput(text_);
  UpdateSize();
}

void CActorText::UpdateSize() {
  if (!mapper_) return;
  // Empty text is not measured; it takes no space.
  if (text_[0] == '\0') {
    size_[0] = size_[1] = 0;
    return;
  }
  mapper_->GetSize(renderer_, size_);
}

const int* CActorText::GetSize() {
  UpdateSize();
  return size_;
}

void CActorText::SetColor(double r, double g, double b) {
  if (mapper_) mapper_->GetTextProperty()->SetColor(r, g, b);
}

void CActorText::SetOpacity(double o) {
  if (mapper_) mapper_->GetTextProperty()->SetOpacity(std::min(1.0, std::max(0.0, o)));
}

void CActorText::Show() {
  if (actor_ && actor_->GetVisibility() == 0) actor_->SetVisibility(1);
}

void CActorText::Hide() {
  if (actor_ && actor_->GetVisibility() == 1) actor_->SetVisibility(0);
}

void CActorText3D::SetWorldPosition(double x, double y, double z) {
  anchor_[0] = x;
  anchor_[1] = y;
  anchor_[2] = z;
}
