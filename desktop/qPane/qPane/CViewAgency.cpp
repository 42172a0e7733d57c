/*
 * Turns calls on one view into numbered commands for its render view, and turns the answers into
 * events for the owner. Send looks the view up by id and runs a command; Post wraps a buffer in a
 * ViewEvent and hands it to the owner. Answers come back in one of two ways: as values in the same
 * buffer, rewound and popped, or written through a record pointer that was pushed. State-changing
 * methods mostly send first and, on success, call an Update method that asks the view for its real
 * state and posts it. Window, slice, orientation and camera are cached here for the getters. The
 * methods built on SendIfVolume or SendPresetCopy work only after EnterVRMode.
 */
#include "desktop/qPane/qPane/CViewAgency.h"

#include <cstring>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"

namespace {

// Repeats one level in the red, green and blue bytes: 128 (0x80) gives 0x808080. The level must be
// 0 to 255, or its bits spill into the next channel.
int grey(int g) { return (g << 16) | (g << 8) | g; }

}  // namespace

CViewAgency::CViewAgency(CTavoViewBase* owner, int viewId)
    : owner_(owner), viewId_(viewId), colorTable_(new int[1024]()) {
  // The ramp is filled before the view check because GetColorMapRGB reads the table without
  // needing a view.
  for (int i = 0; i < 256; ++i) colorTable_[i] = grey(i);
  // The settings are read only here. If the view does not exist yet, the ratios, zoom bounds and
  // capture sizes keep their zero defaults.
  if (!View()) return;
  CConfigMgr* config = CConfigMgr::GetInstance();
  if (config->GetInt("MPR", "Enable GPU", 0) != 0) Send(125, nullptr);
  pixelScaleRatioPET_ = config->GetDouble("General", "PixelScaleRatioPET", 0.1);
  pixelScaleRatioCT_ = config->GetInt("General", "PixelScaleRatioCT", 1);
  zoomScopeMin_ = config->GetDouble("General", "ZoomScopeMin", 0);
  zoomScopeMax_ = config->GetDouble("General", "ZoomScopeMax", 2000);
  zoomDirection_ = config->GetBool("General", "ZoomDirection", false);
  captureWidth_ = config->GetInt("General", "CaptureImageWidth", 800);
  captureHeight_ = config->GetInt("General", "CaptureImageHeight", 600);
  printOverlayFontSize_ = config->GetInt("General", "PrintOverlayFontSize", 20);
}

// This object is the table's single owner, which is why the class cannot be copied.
CViewAgency::~CViewAgency() { delete[] colorTable_; }

COpensView* CViewAgency::View() const { return COpensView::Find(viewId_); }

// The view is looked up again for every command, so no pointer to it is kept between calls. False
// means either that the view is missing or that it reported failure; callers cannot tell the two
// apart.
bool CViewAgency::Send(int code, ArgumentBuffer* buffer) const {
  COpensView* view = View();
  return view && view->Execute(code, buffer);
}

// Many buffers, and the records they point to, are locals of the calling method. A receiver that
// needs the values after that method returns must copy them.
void CViewAgency::Post(int type, ArgumentBuffer* buffer) {
  if (!View()) return;
  // After pushing or popping, the buffer is not at its start. The receiver has to read from the
  // first value.
  if (buffer) buffer->Rewind();
  ViewEvent event;
  event.type = type;
  event.buffer = buffer;
  InvokeEvent(&event);
}

// Overwrites the event's source with the owner. True means that the event was forwarded, not that
// anything handled it.
bool CViewAgency::InvokeEvent(ViewEvent* event) {
  if (!event || !owner_) return false;
  event->source = owner_;
  owner_->ForwardEvent(event, 0);
  return true;
}

void CViewAgency::GetCachedWindow(int* width, int* level) const {
  *width = windowWidth_;
  *level = windowLevel_;
}

// Views the 12 cached doubles (96 bytes) as a CameraRecord. A change to that record's layout must
// be matched in camera_ and in the memcpy of UpdateCamera. The content is as old as the last
// successful UpdateCamera.
const CameraRecord& CViewAgency::GetCachedCamera() const {
  return *reinterpret_cast<const CameraRecord*>(camera_);
}

// Camera and view.

void CViewAgency::Zoom(double factor) {
  if (!View()) return;
  // The current scale is read from the view, not from the cache, because the bounds apply to the
  // scale after this step.
  CameraRecord camera{};
  GetCamera(&camera);
  // With the direction setting on, a factor of 1.25 becomes 0.8, so the bounds below must test f
  // and not factor.
  const double f = zoomDirection_ ? 1 / factor : factor;
  // Each bound is tested only in the direction of travel, so a view already outside a bound can
  // still zoom back. With a maximum of 2000, scale 1500 and f 1.5 would give 2250 and is refused.
  if (f > 1 && camera.parallelScale * f > zoomScopeMax_) return;
  if (f < 1 && camera.parallelScale * f < zoomScopeMin_) return;
  ArgumentBuffer b;
  b.PushDouble(f);
  if (Send(20, &b)) UpdateCamera();
}

void CViewAgency::Pan(double dx, double dy) {
  ArgumentBuffer b;
  b.PushDouble(dx);
  b.PushDouble(dy);
  if (Send(15, &b)) UpdateCamera();
}

void CViewAgency::Rotate(double dx, double dy) {
  ArgumentBuffer b;
  b.PushDouble(dx);
  b.PushDouble(dy);
  if (!Send(17, &b)) return;
  UpdateOrientationLabels();
  UpdateCamera();
}

void CViewAgency::Roll(double degrees) {
  ArgumentBuffer b;
  // Command 16 gets radians: 90 degrees is sent as about 1.5708. Rotate, in contrast, passes its
  // values on unchanged.
  b.PushDouble(degrees * 3.14159265358979 / 180);
  if (!Send(16, &b)) return;
  UpdateOrientationLabels();
  UpdateCamera();
}

void CViewAgency::FlipHorizontal() {
  ArgumentBuffer b;
  if (!Send(18, &b)) return;
  UpdateOrientationLabels();
  UpdateCamera();
}

void CViewAgency::FlipVertical() {
  ArgumentBuffer b;
  if (!Send(19, &b)) return;
  UpdateOrientationLabels();
  UpdateCamera();
}

void CViewAgency::ResetView() {
  if (!Send(29, nullptr)) return;
  int width = 0, level = 0;
  // Called for its side effect: it refreshes the cached window, which NotifyWindowLevel then
  // posts. The two locals are not used further.
  GetWindowLevel(&width, &level);
  NotifyWindowLevel();
  UpdateCamera();
  UpdateOrientationLabels();
}

bool CViewAgency::EnterMPRMode() {
  if (!View()) return false;
  // The mode is stored before the command goes out and stays changed whatever the command reports.
  viewMode_ = kMPR;
  return Send(22, nullptr);
}

bool CViewAgency::Enter2DMode() {
  if (!View()) return false;
  viewMode_ = k2D;
  return Send(23, nullptr);
}

// Sends no command. It only sets the mode that SendIfVolume, SendPresetCopy and SetFrameSink test.
void CViewAgency::EnterVRMode() {
  if (View()) viewMode_ = kVolume;
}

bool CViewAgency::RequestViewSwitch() { return Send(24, nullptr); }

void CViewAgency::SetInteractionQuality(double factor) { SendDouble(35, factor); }

// Only stores the size for GetSize; the view is not told.
void CViewAgency::SetSize(int width, int height) {
  size_[0] = width;
  size_[1] = height;
}

void* CViewAgency::GetHostHandle() const {
  return owner_ && owner_->GetView() ? owner_->GetView()->GetHost() : nullptr;
}

bool CViewAgency::SetText(int out[2], const TextDescription& text) {
  TextRecord r{};
  r.id = text.id;
  r.fontSize = text.fontSize;
  r.x = text.x;
  r.y = text.y;
  // Colour parts from 0 to 1 are scaled and cut, not rounded: 0.5 becomes 127. Values outside that
  // range do not fit the byte.
  r.red = static_cast<uint8_t>(text.red * 255);
  r.green = static_cast<uint8_t>(text.green * 255);
  r.blue = static_cast<uint8_t>(text.blue * 255);
  // Copies at most 255 bytes into a zeroed record, so a longer text is cut and still ends in a
  // zero. The text field must hold at least 256 bytes.
  if (text.text) std::strncpy(r.text, text.text, 255);
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(40, &b)) return false;
  // The view wrote the measured size into r through the pushed pointer.
  out[0] = r.width;
  out[1] = r.height;
  return true;
}

bool CViewAgency::SetTextString(int out[2], int id, const char* text) {
  TextStringRecord r{};
  r.id = id;
  if (text) std::strncpy(r.text, text, 255);
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(41, &b)) return false;
  out[0] = r.width;
  out[1] = r.height;
  return true;
}

// Events and caches.

void CViewAgency::UpdateCamera() {
  CameraRecord r{};
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(92, &b)) return;
  std::memcpy(camera_, &r, sizeof camera_);
  ArgumentBuffer e;
  e.PushPointer(camera_);
  Post(9, &e);
}

void CViewAgency::UpdateOrientationLabels() {
  // The labels live in this local array and event 8 carries only its address, so a receiver must
  // copy them while handling the event.
  unsigned char r[16] = {};
  ArgumentBuffer b;
  b.PushPointer(r);
  if (!Send(83, &b)) return;
  ArgumentBuffer e;
  e.PushPointer(r);
  Post(8, &e);
}

bool CViewAgency::GetOrientationLabels(LabelRecord* record) {
  ArgumentBuffer b;
  b.PushPointer(record);
  return Send(83, &b);
}

// Command 81 takes no input and answers in the same buffer, index first and then count. Without
// the rewind the pops would not start at the index.
void CViewAgency::UpdateSliceInfo() {
  ArgumentBuffer b;
  if (!Send(81, &b)) return;
  b.Rewind();
  int32_t index = 0, count = 0;
  b.PopInt(&index);
  b.PopInt(&count);
  NotifySliceInfo(index, count);
}

void CViewAgency::UpdateSlabThickness() {
  ArgumentBuffer b;
  // The buffer that holds the answer is passed on as the event; Post rewinds it.
  if (Send(82, &b)) Post(7, &b);
}

// Caches the pair before posting, so a receiver that calls GetSliceIndex or GetSliceCount already
// sees the new values.
void CViewAgency::NotifySliceInfo(int index, int count) {
  sliceIndex_ = index;
  sliceCount_ = count;
  ArgumentBuffer b;
  b.PushInt(index);
  b.PushInt(count);
  Post(1, &b);
}

void CViewAgency::NotifyWindowLevel() {
  ArgumentBuffer b;
  b.PushInt(windowWidth_);
  b.PushInt(windowLevel_);
  Post(4, &b);
}

void CViewAgency::NotifyOrientation(int orientation) {
  orientation_ = orientation;
  ArgumentBuffer b;
  b.PushInt(orientation);
  Post(6, &b);
}

void CViewAgency::NotifyPoint(double x, double y, double z) {
  ArgumentBuffer b;
  b.PushDouble(x);
  b.PushDouble(y);
  b.PushDouble(z);
  Post(21, &b);
}

void CViewAgency::NotifyDisplayState(ImageDisplayState* record) { NotifyEvent(record, 9); }

void CViewAgency::NotifyEvent(void* pointer, int type) {
  ArgumentBuffer b;
  b.PushPointer(pointer);
  Post(type, &b);
}

// Hands the series directly to the view and takes the starting window from the series. No event is
// posted here. A null series sets the series id to -1 but leaves the cached window as it was.
void CViewAgency::SetSeries(CTavoSeries* series, bool flag) {
  COpensView* view = View();
  if (!view) return;
  view->SetSeries(series, flag);
  orientation_ = 0;
  if (!series) {
    seriesId_ = -1;
    return;
  }
  seriesId_ = series->GetSerial();
  windowWidth_ = series->GetWindowWidth();
  windowLevel_ = series->GetWindowCenter();
}

void CViewAgency::SetFusionSeries(CTavoSeries* series, bool flag) {
  if (COpensView* view = View()) view->SetFusionSeries(series, flag);
}

void CViewAgency::UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                              size_t bytes, int width, int height, double spacingX,
                              double spacingY, const double matrix[16]) {
  if (COpensView* view = View())
    view->UpdateImage(identityA, identityB, pixels, bytes, width, height, spacingX, spacingY,
                      matrix);
}

// Camera and view commands.

bool CViewAgency::GetCamera(CameraRecord* record) {
  ArgumentBuffer b;
  b.PushPointer(record);
  return Send(92, &b);
}

// Without notify, the cached camera and the labels are not refreshed, so GetCachedCamera still
// gives the earlier one.
bool CViewAgency::SetCamera(const CameraRecord* record, bool notify) {
  ArgumentBuffer b;
  b.PushPointer(record);
  if (!Send(93, &b)) return false;
  if (notify) {
    UpdateCamera();
    UpdateOrientationLabels();
  }
  return true;
}

void CViewAgency::SetViewport(double x0, double y0, double x1, double y1) {
  ArgumentBuffer b;
  for (double v : {x0, y0, x1, y1}) b.PushDouble(v);
  Send(96, &b);
}

void CViewAgency::AttachRenderers() {
  ArgumentBuffer b;
  Send(0, &b);
}

void CViewAgency::DetachRenderers() {
  ArgumentBuffer b;
  Send(1, &b);
}

void CViewAgency::ShowRenderer() { Send(123, nullptr); }
void CViewAgency::HideRenderer() { Send(124, nullptr); }
bool CViewAgency::AbortRender() { return Send(28, nullptr); }
void CViewAgency::DisableAutoOrientation() { Send(127, nullptr); }

bool CViewAgency::GetPlaneAxes(double x[3], double y[3]) {
  // Command 94 works on one block of six doubles, x first and then y. The caller's axes go in as
  // well as out, so without a view they come back unchanged.
  double axes[6];
  std::memcpy(axes, x, 3 * sizeof(double));
  std::memcpy(axes + 3, y, 3 * sizeof(double));
  ArgumentBuffer b;
  b.PushPointer(axes);
  const bool ok = Send(94, &b);
  std::memcpy(x, axes, 3 * sizeof(double));
  std::memcpy(y, axes + 3, 3 * sizeof(double));
  return ok;
}

// Slices and orientation.

void CViewAgency::ShowAcquisitionPlane(int index) {
  if (!View()) return;
  ArgumentBuffer b;
  b.PushInt(index);
  if (Send(3, &b)) {
    UpdateSliceInfo();
    UpdateSlabThickness();
    UpdateOrientationLabels();
  }
  // The buffer is reused for command 121, which is asked even when command 3 reported false. The
  // orientation of this plane is not known beforehand as it is in ShowPlane, so the view has to
  // supply it.
  b.Rewind();
  if (!Send(121, &b)) return;
  b.Rewind();
  int32_t orientation = 0;
  b.PopInt(&orientation);
  NotifyOrientation(orientation);
}

// Shared by the axial, sagittal and coronal calls. The code picks the command, and the orientation
// is the value posted afterwards. ShowSagittalSlice(5) sends command 4 with the single int 5 and
// then posts orientation 1. The code must match the arguments: 2, 4 and 5 take an index or
// nothing, 6 to 8 take a point.
void CViewAgency::ShowPlane(int code, int orientation, const int* index, const double* point) {
  ArgumentBuffer b;
  if (index) b.PushInt(*index);
  if (point)
    for (int i = 0; i < 3; ++i) b.PushDouble(point[i]);
  // With neither index nor point the command gets a null buffer, not an empty one.
  if (!Send(code, index || point ? &b : nullptr)) return;
  UpdateSliceInfo();
  UpdateSlabThickness();
  UpdateOrientationLabels();
  // Posted last, so the slice and slab values have been refreshed by the time the orientation
  // event arrives.
  NotifyOrientation(orientation);
}

void CViewAgency::NextSlice(int step) {
  // The view decides the resulting slice. The index is therefore read back instead of being
  // computed from the step.
  if (SendInt(9, step)) UpdateSliceInfo();
}

void CViewAgency::PreviousSlice(int step) {
  if (SendInt(10, step)) UpdateSliceInfo();
}

void CViewAgency::SetSliceIndex(int index) {
  if (SendInt(11, index)) UpdateSliceInfo();
}

void CViewAgency::MoveSliceToPoint(double x, double y, double z) {
  ArgumentBuffer b;
  for (double v : {x, y, z}) b.PushDouble(v);
  if (Send(12, &b)) UpdateSliceInfo();
}

bool CViewAgency::GetSliceCentre(double out[3]) {
  // The answer lands in a local first, so the caller's array changes only on success.
  double r[3] = {0, 0, 0};
  ArgumentBuffer b;
  b.PushPointer(r);
  if (!Send(102, &b)) return false;
  std::memcpy(out, r, sizeof r);
  return true;
}

bool CViewAgency::GetSliceIndexAt(const double point[3], int orientation, int* out) {
  SliceIndexRecord r{};
  std::memcpy(r.point, point, sizeof r.point);
  r.orientation = orientation;
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(128, &b)) return false;
  *out = r.sliceIndex;
  return true;
}

bool CViewAgency::IsImageVisible(uint8_t* out) {
  uint8_t r = 1;
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(129, &b)) return false;
  *out = r;
  return true;
}

void CViewAgency::AddSlabThickness(double delta) {
  if (SendDouble(39, delta)) UpdateSlabThickness();
}

double CViewAgency::GetSlabThickness() {
  ArgumentBuffer b;
  // A result of 0 can also mean that the command failed.
  if (!Send(82, &b)) return 0;
  b.Rewind();
  double value = 0;
  b.PopDouble(&value);
  return value;
}

void CViewAgency::RefineSlabSampling(double value) { SendDouble(115, value); }

void CViewAgency::SetImageFilter(int kind) {
  // Command 49 takes a pointer to the value, so SendInt, which pushes the value itself, cannot
  // replace this.
  int32_t value = kind;
  ArgumentBuffer b;
  b.PushPointer(&value);
  Send(49, &b);
}

void CViewAgency::SetRenderMode(int mode) { SendInt(98, mode); }

void CViewAgency::SetSlabThickness(double thickness) {
  SendDouble(99, thickness);
  // Read back whatever the command reported, so the owner hears the thickness the view really
  // uses.
  UpdateSlabThickness();
}

// Window, colour and opacity.

bool CViewAgency::GetWindowLevel(int* width, int* level) {
  ArgumentBuffer b;
  if (!Send(79, &b)) return false;
  b.Rewind();
  int32_t w = 0, l = 0;
  b.PopInt(&w);
  b.PopInt(&l);
  *width = windowWidth_ = w;
  *level = windowLevel_ = l;
  return true;
}

bool CViewAgency::GetFusionWindowLevel(int* width, int* level) {
  ArgumentBuffer b;
  if (!Send(80, &b)) return false;
  b.Rewind();
  int32_t w = 0, l = 0;
  b.PopInt(&w);
  b.PopInt(&l);
  *width = w;
  *level = l;
  return true;
}

void CViewAgency::SetWindowLevel(int width, int level) {
  // Compared with the cache, not with the view. A call that repeats the cached pair sends nothing
  // and posts nothing.
  if (width == windowWidth_ && level == windowLevel_) return;
  windowWidth_ = width;
  windowLevel_ = level;
  ArgumentBuffer b;
  b.PushInt(width);
  b.PushInt(level);
  if (Send(31, &b)) NotifyWindowLevel();
}

void CViewAgency::AdjustWindowLevel(int dx, int dy, bool notify) {
  int kind = 0;
  // An owner that is not a CTavoViewObject keeps kind 0 and so uses the CT ratio.
  if (auto* object = dynamic_cast<CTavoViewObject*>(owner_)) kind = object->GetImageKind();
  // Kinds other than CT and PET drag like CT.
  const double scale = kind == 1 ? pixelScaleRatioPET_ * 50 : pixelScaleRatioCT_;
  // With the default ratios, kind 1 moves by 0.1 * 50 = 5 per pixel and others by 1, so dx = 3
  // widens the window by 15 or 3. The cast drops the fraction at each call, so parts of a unit do
  // not add up over a drag.
  windowWidth_ = static_cast<int>(dx * scale + windowWidth_);
  windowLevel_ = static_cast<int>(dy * scale + windowLevel_);
  ArgumentBuffer b;
  b.PushInt(windowWidth_);
  b.PushInt(windowLevel_);
  if (Send(31, &b) && notify) NotifyWindowLevel();
}

void CViewAgency::SetFusionWindowLevel(int width, int level) {
  ArgumentBuffer b;
  b.PushInt(width);
  b.PushInt(level);
  Send(32, &b);
}

// Sends the table's address and its entry count. The main image (25) and the fusion image (26)
// share this one table, so GetColorMapRGB returns whichever map was set last.
void CViewAgency::SendColorTable(int code) {
  ArgumentBuffer b;
  b.PushPointer(colorTable_);
  b.PushInt(colorCount_);
  Send(code, &b);
}

// Kind 1 runs from white at entry 0 to black at entry 255; other kinds run the opposite way.
void CViewAgency::BuildColorMap(int kind) {
  colorCount_ = 256;
  for (int i = 0; i < 256; ++i)
    colorTable_[i] = kind == 1 ? grey(255 - i) : grey(i);
}

// Packs three bytes per entry with red highest: 255, 128, 0 becomes 0xFF8000. It reads 3 *
// colorCount_ bytes, which is 768 for 256 entries.
void CViewAgency::PackColorMap(const uint8_t rgb[768]) {
  for (int i = 0; i < colorCount_; ++i)
    colorTable_[i] = (rgb[3 * i] << 16) | (rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
}

void CViewAgency::SetColorMap(int kind) {
  if (!View()) return;
  BuildColorMap(kind);
  SendColorTable(25);
}

void CViewAgency::SetFusionColorMap(int kind) {
  if (!View()) return;
  BuildColorMap(kind);
  SendColorTable(26);
}

void CViewAgency::SetColorMapRGB(const uint8_t rgb[768]) {
  if (!View()) return;
  PackColorMap(rgb);
  SendColorTable(25);
}

void CViewAgency::SetFusionColorMapRGB(const uint8_t rgb[768]) {
  if (!View()) return;
  PackColorMap(rgb);
  SendColorTable(26);
}

void CViewAgency::GetColorMapRGB(uint8_t out[768]) const {
  for (int i = 0; i < 256; ++i) {
    // Undoes PackColorMap. The cast to a byte drops the higher channels, so no mask is needed.
    out[3 * i] = static_cast<uint8_t>(colorTable_[i] >> 16);
    out[3 * i + 1] = static_cast<uint8_t>(colorTable_[i] >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(colorTable_[i]);
  }
}

// Splits 0xRRGGBB into three ints: 0x336699 is sent as 51, 102, 153.
void CViewAgency::SetBackgroundColor(int packed) {
  ArgumentBuffer b;
  b.PushInt((packed >> 16) & 0xFF);
  b.PushInt((packed >> 8) & 0xFF);
  b.PushInt(packed & 0xFF);
  Send(122, &b);
}

void CViewAgency::SetOpacity(float opacity) {
  ArgumentBuffer b;
  // Command 34 gets the address of a float, while the fusion opacity travels as a double by value.
  // The two forms cannot be swapped.
  b.PushPointer(&opacity);
  Send(34, &b);
}

void CViewAgency::SetFusionOpacity(float opacity) { SendDouble(105, opacity); }

void CViewAgency::SetLogScale(int flag) { SendInt(103, flag); }

void CViewAgency::SetFusionLogScale(int flag) { SendInt(104, flag); }

bool CViewAgency::GetDisplayState(ImageDisplayState* out) {
  ImageDisplayState r{};
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(106, &b)) return false;
  *out = r;
  return true;
}

void CViewAgency::SetDisplayState(ImageDisplayState* record) {
  // The view gets a copy, so whatever it writes there does not reach the caller. The event carries
  // the caller's own record.
  ImageDisplayState copy = *record;
  ArgumentBuffer b;
  b.PushPointer(&copy);
  if (Send(107, &b)) NotifyDisplayState(record);
}

bool CViewAgency::GetFusionDisplayState(ImageDisplayState* out) {
  ImageDisplayState r{};
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(108, &b)) return false;
  *out = r;
  return true;
}

void CViewAgency::SetFusionDisplayState(const ImageDisplayState* record) {
  ImageDisplayState copy = *record;
  ArgumentBuffer b;
  b.PushPointer(&copy);
  Send(109, &b);
}

bool CViewAgency::SendInt(int code, int value) {
  ArgumentBuffer b;
  b.PushInt(value);
  return Send(code, &b);
}

bool CViewAgency::SendDouble(int code, double value) {
  ArgumentBuffer b;
  b.PushDouble(value);
  return Send(code, &b);
}

void CViewAgency::SetViewOption1(uint8_t flag) { SendInt(112, flag); }
void CViewAgency::SetViewOption2(uint8_t flag) { SendInt(113, flag); }
void CViewAgency::SetFusionViewOption(uint8_t flag) { SendInt(114, flag); }

// Plane, cross line and coordinates.

void CViewAgency::SetPlane(const double origin[3], const double x[3], const double y[3],
                           const double normal[3]) {
  // The four vectors travel in one record. Labels and slice info are refreshed afterwards because
  // a new plane can change both.
  PlaneRecord r;
  std::memcpy(r.origin, origin, sizeof r.origin);
  std::memcpy(r.axisX, x, sizeof r.axisX);
  std::memcpy(r.axisY, y, sizeof r.axisY);
  std::memcpy(r.normal, normal, sizeof r.normal);
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(116, &b)) return;
  UpdateOrientationLabels();
  UpdateSliceInfo();
}

void CViewAgency::RotatePlaneX(int degrees) {
  if (SendInt(117, degrees)) UpdateOrientationLabels();
}

void CViewAgency::RotatePlaneY(int degrees) {
  if (SendInt(118, degrees)) UpdateOrientationLabels();
}

void CViewAgency::SetCrossLineCentre(double x, double y, double z) {
  ArgumentBuffer b;
  for (double v : {x, y, z}) b.PushDouble(v);
  Send(73, &b);
}

// The order is fixed: three doubles of a, three of c, then the two ints.
void CViewAgency::SetCrossLine(const double a[3], const double c[3], int i0, int i1) {
  ArgumentBuffer b;
  for (int i = 0; i < 3; ++i) b.PushDouble(a[i]);
  for (int i = 0; i < 3; ++i) b.PushDouble(c[i]);
  b.PushInt(i0);
  b.PushInt(i1);
  Send(74, &b);
}

bool CViewAgency::ShowCrossLine() { return Send(75, nullptr); }

void CViewAgency::PickPoint(int x, int y) {
  // Display coordinates go in and the view fills in world. If the pick fails, the cross line stays
  // where it is and no event is sent.
  PickRecord r{static_cast<double>(x), static_cast<double>(y), {0, 0, 0}};
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (!Send(77, &b)) return;
  SetCrossLineCentre(r.world[0], r.world[1], r.world[2]);
  NotifyPoint(r.world[0], r.world[1], r.world[2]);
}

void CViewAgency::MoveMarker(int x, int y, double out[3]) {
  PickRecord r{static_cast<double>(x), static_cast<double>(y), {0, 0, 0}};
  ArgumentBuffer b;
  b.PushPointer(&r);
  if (Send(77, &b)) {
    // A second buffer is needed because b already holds the pointer to the pick record.
    ArgumentBuffer m;
    for (double v : r.world) m.PushDouble(v);
    Send(71, &m);
  }
  if (out) std::memcpy(out, r.world, sizeof r.world);
}

void CViewAgency::ShowMarker(uint8_t flag) { SendInt(72, flag); }

bool CViewAgency::PickPlanePoint(PickRecord* record) { return SendRecord(77, record); }

bool CViewAgency::GetPlanePoint(const int point[2], double out[3]) {
  PickRecord r{static_cast<double>(point[0]), static_cast<double>(point[1]), {0, 0, 0}};
  const bool ok = SendRecord(77, &r);
  // Written whatever the result, so check the return value: without a view the point is (0, 0, 0).
  std::memcpy(out, r.world, sizeof r.world);
  return ok;
}

bool CViewAgency::WorldToViewport(ViewportPointRecord* record) { return SendRecord(78, record); }

bool CViewAgency::GetViewportPoint(const double point[3], int inOut[2]) {
  ViewportPointRecord r{};
  std::memcpy(r.world, point, sizeof r.world);
  // The caller's pixel is put into the record first, so without a view it comes back as it was.
  r.viewportX = inOut[0];
  r.viewportY = inOut[1];
  const bool ok = SendRecord(78, &r);
  // Cuts toward zero: 10.7 becomes 10.
  inOut[0] = static_cast<int>(r.viewportX);
  inOut[1] = static_cast<int>(r.viewportY);
  return ok;
}

void CViewAgency::ProbeValue(int x, int y) {
  ProbeRecord r{};
  r.displayX = x;
  r.displayY = y;
  // Event 5 points at this local record, so the receiver must copy what it wants to keep.
  if (SendRecord(27, &r)) NotifyEvent(&r, 5);
}

bool CViewAgency::GetValueAt(int x, int y, double* value, int index[2]) {
  ProbeRecord r{};
  r.displayX = x;
  r.displayY = y;
  // Starts at -1, so an index the view leaves untouched counts as outside the image.
  r.extra = -1;
  if (!SendRecord(27, &r)) return false;
  // The view reports one index; a value outside the image comes with -1.
  const int i = r.extra, j = r.extra;
  if (i < 0 && j < 0) return false;
  *value = r.value;
  index[0] = i;
  index[1] = j;
  return true;
}

void CViewAgency::ToPatientCoordinates(const double p[3], double out[3]) const {
  auto* object = dynamic_cast<CTavoViewObject*>(owner_);
  CTavoSeries* series = object ? object->GetSeries() : nullptr;
  if (!series) return;
  // The inputs are copied first, so out may be the same array as p.
  const double x = p[0], y = p[1], z = p[2];
  // The sign flips the terms made from x and y, but not those made from z. In the default pose (1,
  // 2, 3) maps to (1, -3, 2) head first and to (-1, -3, -2) feet first.
  const double s = series->GetBodyEntry() == 0 ? 1 : -1;  // head first, else feet first
  switch (series->GetBodyPose()) {
    case 1: out[0] = -s * x, out[1] = z; break;
    case 2: out[0] = z, out[1] = s * x; break;
    case 3: out[0] = -z, out[1] = -s * x; break;
    default: out[0] = s * x, out[1] = -z; break;
  }
  out[2] = s * y;
}

// Mode and volume.

void CViewAgency::RemoveImageStack() { Send(119, nullptr); }
void CViewAgency::CreateVolumeActor() { Send(120, nullptr); }

// Outside volume mode nothing is sent and the result is false, just as for a failed command.
bool CViewAgency::SendIfVolume(int code, ArgumentBuffer* buffer) {
  return viewMode_ == kVolume && Send(code, buffer);
}

void CViewAgency::SetVolumeMask(int value, const MaskVolumeRecord* record) {
  ArgumentBuffer b;
  b.PushPointer(record);
  b.PushInt(value);
  SendIfVolume(140, &b);
}

void CViewAgency::SendPresetCopy(int code, int index, const VRPresetRecord* record) {
  if (viewMode_ != kVolume) return;
  // A null record is passed on as a null pointer together with the index.
  VRPresetRecord* copy = record ? new VRPresetRecord(*record) : nullptr;
  ArgumentBuffer b;
  b.PushPointer(copy);
  b.PushInt(index);
  Send(code, &b);
  // The copy ends with this call, so the view must not keep the pointer it was given.
  delete copy;
}

void CViewAgency::SetVolumeMaskPreset(int index, const VRPresetRecord* record) {
  SendPresetCopy(139, index, record);
}

void CViewAgency::SetVolumeRowPreset(int index, const VRPresetRecord* record) {
  SendPresetCopy(138, index, record);
}

void CViewAgency::SetVolumeColors(const void* colors) {
  ArgumentBuffer b;
  b.PushPointer(colors);
  SendIfVolume(136, &b);
}

bool CViewAgency::SetVolumeBlendMode(int mode) {
  ArgumentBuffer b;
  b.PushInt(mode);
  return SendIfVolume(134, &b);
}

void CViewAgency::SetVolumeQuality(double factor) {
  ArgumentBuffer b;
  b.PushDouble(factor);
  SendIfVolume(135, &b);
}

bool CViewAgency::ApplyCommand141() { return SendIfVolume(141, nullptr); }

// Calls the view directly instead of sending a command, but keeps the same volume mode condition.
void CViewAgency::SetFrameSink(QMSDK::CCallbackBase* sink) {
  if (viewMode_ != kVolume) return;
  if (COpensView* view = View()) view->SetFrameSink(0, sink);
}

void CViewAgency::SendVolumeRecord(const uint8_t record[4096]) {
  // SendRecord takes a writable pointer. The copy keeps the caller's const record out of the
  // view's reach.
  uint8_t copy[4096];
  std::memcpy(copy, record, sizeof copy);
  SendRecord(137, copy);
}

// The camera is read again only after success, so its event does not follow a refused command.
bool CViewAgency::ApplyCommand95(int value) {
  if (!SendInt(95, value)) return false;
  UpdateCamera();
  return true;
}

bool CViewAgency::GetSliceImage(SliceImage* record) { return SendRecord(100, record); }
bool CViewAgency::GetEllipsePoints(void* record) { return SendRecord(101, record); }

// Annotations.

bool CViewAgency::SendRecord(int code, void* record) {
  ArgumentBuffer b;
  b.PushPointer(record);
  return Send(code, &b);
}

bool CViewAgency::SendFlag(int code, int id, int flag) {
  ArgumentBuffer b;
  b.PushInt(id);
  b.PushInt(flag);
  return Send(code, &b);
}

void CViewAgency::RemoveText(int id) {
  // Command 43 expects the address of a 32-bit id, hence the local.
  int32_t r = id;
  SendRecord(43, &r);
}

void CViewAgency::SetTextPosition(int id, int x, int y) {
  TextPositionRecord r{id, x, y};
  SendRecord(42, &r);
}

void CViewAgency::ShowSelectionFrame(bool show) {
  // The flag records the last request and is set even when no view receives the command.
  selectionFrameShown_ = show;
  Send(show ? 110 : 111, nullptr);
}
