/*
 * Holds one volume with its placement and display defaults, and derives from them the world matrix
 * and the box the volume fills in the world. Both input matrices go through SetMatrix, which
 * recomputes world as user x patient; GetWorldBounds reads that result. SetImage ends in Reset, so
 * matrices, default window and pose must be set after the image or they are lost.
 */
#include "desktop/qPane/qPane/CViewData.h"

#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkType.h>

#include <algorithm>
#include <cstring>

#include "desktop/qPane/CommonData/ConfigMgr.h"

CViewData::CViewData()
    : patient_(vtkMatrix4x4::New()), user_(vtkMatrix4x4::New()), world_(vtkMatrix4x4::New()) {
  Reset();
}

CViewData::~CViewData() {
  patient_->Delete();
  user_->Delete();
  world_->Delete();
}

// The destructor frees just the matrices, so the image has to be released here first. No member
// may be touched after the delete.
void CViewData::Release() {
  const int before = refCount_--;
  if (before > 2) return;
  if (image_) image_->Delete();
  image_ = nullptr;
  delete this;
}

void CViewData::Reset() {
  defaultWindow_ = 255;
  defaultLevel_ = 127.5f;
  presetWindow_ = presetLevel_ = -1;
  // Identity in all three keeps world_ equal to user x patient without a call to UpdateWorld.
  for (vtkMatrix4x4* m : {patient_, user_, world_}) {
    m->Identity();
    m->Modified();
  }
  bodyPose_ = bodyEntry_ = 0;
}

void CViewData::SetImage(vtkImageData* image) {
  if (image_ && image_ != image) image_->Delete();
  image_ = image;
  if (image) {
    int dims[3];
    double spacing[3];
    image->GetDimensions(dims);
    image->GetSpacing(spacing);
    // 512 voxels at a spacing of 0.5 give 256. A null image leaves the former extents in place.
    for (int i = 0; i < 3; ++i) extent_[i] = dims[i] * spacing[i];
  }
  Reset();
}

void CViewData::SetMatrix(vtkMatrix4x4* m, const double* const rows[4]) {
  bool changed = false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->Element[r][c] != rows[r][c]) {
        m->Element[r][c] = rows[r][c];
        changed = true;
      }
  // The modified time moves just on a real difference, so setting equal values again does not make
  // VTK treat the matrix as new.
  if (changed) m->Modified();
  UpdateWorld();
}

void CViewData::SetPatientMatrix(const double* const rows[4]) { SetMatrix(patient_, rows); }
void CViewData::SetUserMatrix(const double* const rows[4]) { SetMatrix(user_, rows); }

void CViewData::UpdateWorld() {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += user_->Element[i][k] * patient_->Element[k][j];
      world_->Element[i][j] = v;
    }
}

void CViewData::GetWorldBounds(double out[6]) const {
  for (int a = 0; a < 3; ++a) {
    out[2 * a] = 99999999;
    out[2 * a + 1] = -99999999;
  }
  // The bits of k pick the corner: k = 5 takes the far x and z and y = 0. A rotation can make any
  // of the eight the outermost one.
  for (int k = 0; k < 8; ++k) {
    const double p[4] = {(k & 1) ? extent_[0] : 0, (k & 2) ? extent_[1] : 0, (k & 4) ? extent_[2] : 0, 1};
    double q[4];
    world_->MultiplyPoint(p, q);
    for (int a = 0; a < 3; ++a) {
      out[2 * a] = std::min(out[2 * a], q[a]);
      out[2 * a + 1] = std::max(out[2 * a + 1], q[a]);
    }
  }
}

void CViewData::SetIdentityTexts(const char* a, const char* b) {
  // strncpy writes no terminator for a text of 255 bytes or more, so the last byte is set
  // separately and longer texts are cut.
  std::strncpy(identityA_, a ? a : "", 255);
  identityA_[255] = '\0';
  std::strncpy(identityB_, b ? b : "", 255);
  identityB_[255] = '\0';
}

void CViewData::SetDefaultWindowLevel(float width, float level) {
  defaultWindow_ = width;
  defaultLevel_ = level;
}

void CViewData::GetDefaultWindowLevel(float& width, float& level) const {
  width = defaultWindow_;
  level = defaultLevel_;
}

double CViewData::GetPixelScaleRatio() const {
  const CConfigMgr* cfg = CConfigMgr::GetInstance();
  return isPet_ ? cfg->GetDouble("General", "PixelScaleRatioPET", 10.0)
                : cfg->GetDouble("General", "PixelScaleRatioCT", 1.0);
}

void CViewData::GetWindowPresets(float& w1, float& l1, float& w2, float& l2) {
  if (!image_) return;
  if (image_->GetScalarType() == VTK_SHORT) {
    // The second pair spans 1536 - 2560 = -1024 to 1536 + 2560 = 4096; the first spans 0 to 255.
    w1 = 255.0f, l1 = 127.5f, w2 = 5120.0f, l2 = 1536.0f;
    return;
  }
  if (presetWindow_ < 0) presetWindow_ = 4096.0f, presetLevel_ = 2048.0f;
  w1 = presetWindow_, l1 = presetLevel_, w2 = extraWindow_, l2 = extraLevel_;
}
