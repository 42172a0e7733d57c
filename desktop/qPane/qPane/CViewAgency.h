#pragma once
// The one way the view logic and the input translators act on a view: every operation
// finds the render view by id, packs its arguments into an ArgumentBuffer, sends the
// numbered command, reads results back and posts events to its owner.
#include <cstddef>
#include <cstdint>

#include "desktop/qPane/CommonData/threadRegistry.h"

class ArgumentBuffer;
struct AnchoredTextAnchorRecord;
struct AnchoredTextRecord;
struct AnchoredTextStringRecord;
class COpensView;
class CTavoSeries;
class CTavoViewBase;
struct CameraRecord;
struct ImageDisplayState;
struct LabelRecord;
struct MaskVolumeRecord;
struct PickRecord;
struct PolygonCreateRecord;
struct PolygonPointsRecord;
struct SliceImage;
struct VRPresetRecord;
struct ViewportPointRecord;
namespace QMSDK {
class CCallbackBase;
}

/// An event posted to the view logic; the buffer (rewound) holds its values.
struct ViewEvent {
  int type = 0;
  CTavoViewBase* source = nullptr;
  ArgumentBuffer* buffer = nullptr;
};

/// Text commands 40 and 41: the caller's description.
struct TextDescription {
  int32_t x, y, id, fontSize;
  double red, green, blue;  // 0..1
  const char* text;
};

/// The operations the interaction style uses are virtual (tests record them).
/// Without the render view of its id an operation sends nothing, posts nothing and leaves
/// its outputs; a command that reports false reads nothing back. The owner and every record
/// stay the caller's.
/// Threads: the view's worker thread only (the render view is found in its registry).
class CViewAgency : public CTavoObject {
 public:
  enum Mode { k2D = 0, kMPR = 1, kVolume = 2 };

  /// Reads the zoom, window-drag and capture settings while the render view exists, and
  /// sends 125 when "MPR"/"Enable GPU" is set.
  CViewAgency(CTavoViewBase* owner, int viewId);
  virtual ~CViewAgency();
  CViewAgency(const CViewAgency&) = delete;
  CViewAgency& operator=(const CViewAgency&) = delete;

  // Camera and view.
  /// Refused (nothing sent) past the zoom bounds; 1 / factor with "ZoomDirection".
  virtual void Zoom(double factor);
  virtual void Pan(double dx, double dy);
  /// Turns the camera about two axes (command 17).
  virtual void Rotate(double dx, double dy);
  /// Turns the view in its plane by degrees (command 16).
  virtual void Roll(double degrees);
  virtual void FlipHorizontal();
  virtual void FlipVertical();
  virtual void ResetView();
  virtual bool EnterMPRMode();
  virtual bool Enter2DMode();
  virtual void EnterVRMode();
  virtual bool RequestViewSwitch();
  virtual void SetInteractionQuality(double factor);
  virtual void SetSize(int width, int height);
  virtual const int* GetSize() const { return size_; }
  virtual void* GetHostHandle() const;
  /// Command 40 with the description as it is: out[0], out[1] = the text's width and
  /// height as the view answers them. An id below 1 makes a new text of that id.
  virtual bool SetText(int out[2], const TextDescription& text);
  virtual bool SetTextString(int out[2], int id, const char* text);

  bool InvokeEvent(ViewEvent* event);
  bool InvokeEvent2(ViewEvent* event) { return InvokeEvent(event); }
  int GetViewId() const { return viewId_; }
  int GetViewMode() const { return viewMode_; }
  int GetOrientation() const { return orientation_; }
  int GetSliceIndex() const { return sliceIndex_; }
  virtual int GetSliceCount() const { return sliceCount_; }
  int GetSeriesId() const { return seriesId_; }
  void GetCachedWindow(int* width, int* level) const;
  const CameraRecord& GetCachedCamera() const;

  void UpdateCamera();
  void UpdateOrientationLabels();
  bool GetOrientationLabels(LabelRecord* record);
  void UpdateSliceInfo();
  void UpdateSlabThickness();
  void NotifySliceInfo(int index, int count);
  virtual void NotifyWindowLevel();
  void NotifyOrientation(int orientation);
  void NotifyPoint(double x, double y, double z);
  void NotifyDisplayState(ImageDisplayState* record);
  void NotifyEvent(void* pointer, int type);
  void SetSeries(CTavoSeries* series, bool flag);
  void SetFusionSeries(CTavoSeries* series, bool flag);
  void UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                   size_t bytes, int width, int height, double spacingX, double spacingY,
                   const double matrix[16]);

  bool GetCamera(CameraRecord* record);
  bool SetCamera(const CameraRecord* record, bool notify);
  void SetViewport(double x0, double y0, double x1, double y1);
  void AttachRenderers();
  void DetachRenderers();
  virtual void ShowRenderer();
  virtual void HideRenderer();
  bool AbortRender();
  void DisableAutoOrientation();
  bool GetPlaneAxes(double x[3], double y[3]);

  // Slices and orientation.
  void ShowAcquisitionPlane(int index);
  virtual void ShowAxial() { ShowPlane(2, 0, nullptr, nullptr); }
  virtual void ShowSagittal() { ShowPlane(4, 1, nullptr, nullptr); }
  virtual void ShowCoronal() { ShowPlane(5, 2, nullptr, nullptr); }
  void ShowAxialSlice(int index) { ShowPlane(2, 0, &index, nullptr); }
  void ShowSagittalSlice(int index) { ShowPlane(4, 1, &index, nullptr); }
  void ShowCoronalSlice(int index) { ShowPlane(5, 2, &index, nullptr); }
  void ShowAxialAtPoint(const double p[3]) { ShowPlane(6, 0, nullptr, p); }
  void ShowSagittalAtPoint(const double p[3]) { ShowPlane(7, 1, nullptr, p); }
  void ShowCoronalAtPoint(const double p[3]) { ShowPlane(8, 2, nullptr, p); }
  virtual void NextSlice(int step);
  virtual void PreviousSlice(int step);
  void SetSliceIndex(int index);
  void MoveSliceToPoint(double x, double y, double z);
  bool GetSliceCentre(double out[3]);
  bool GetSliceIndexAt(const double point[3], int orientation, int* out);
  bool IsImageVisible(uint8_t* out);
  void AddSlabThickness(double delta);
  double GetSlabThickness();
  void RefineSlabSampling(double value);
  virtual void SetImageFilter(int kind);
  void SetRenderMode(int mode);
  void SetSlabThickness(double thickness);

  // Window, colour and opacity.
  bool GetWindowLevel(int* width, int* level);
  bool GetFusionWindowLevel(int* width, int* level);
  void SetWindowLevel(int width, int level);
  virtual void AdjustWindowLevel(int dx, int dy, bool notify);
  void SetFusionWindowLevel(int width, int level);
  /// 1 the inverted grey ramp, others the grey ramp.
  virtual void SetColorMap(int kind);
  void SetFusionColorMap(int kind);
  void SetColorMapRGB(const uint8_t rgb[768]);
  void SetFusionColorMapRGB(const uint8_t rgb[768]);
  void GetColorMapRGB(uint8_t out[768]) const;
  void SetBackgroundColor(int packed);
  void SetOpacity(float opacity);
  void SetFusionOpacity(float opacity);
  void SetLogScale(int flag);
  void SetFusionLogScale(int flag);
  bool GetDisplayState(ImageDisplayState* out);
  void SetDisplayState(ImageDisplayState* record);
  bool GetFusionDisplayState(ImageDisplayState* out);
  void SetFusionDisplayState(const ImageDisplayState* record);
  void SetViewOption1(uint8_t flag);
  void SetViewOption2(uint8_t flag);
  void SetFusionViewOption(uint8_t flag);

  // Plane, cross line and coordinates.
  void SetPlane(const double origin[3], const double x[3], const double y[3],
                const double normal[3]);
  void RotatePlaneX(int degrees);
  void RotatePlaneY(int degrees);
  void SetCrossLineCentre(double x, double y, double z);
  void SetCrossLine(const double a[3], const double b[3], int i0, int i1);
  bool ShowCrossLine();
  void PickPoint(int x, int y);
  /// The marker to the world point under (x, y); `out` gets the point (zeros on a miss).
  virtual void MoveMarker(int x, int y, double out[3] = nullptr);
  void ShowMarker(uint8_t flag);
  bool PickPlanePoint(PickRecord* record);
  bool GetPlanePoint(const int point[2], double out[3]);
  bool WorldToViewport(ViewportPointRecord* record);
  bool GetViewportPoint(const double point[3], int inOut[2]);
  void ProbeValue(int x, int y);
  bool GetValueAt(int x, int y, double* value, int index[2]);
  /// (x, y, z) mapped by the owner's series pose and entry; nothing without one.
  void ToPatientCoordinates(const double p[3], double out[3]) const;

  // Mode and volume.
  void RemoveImageStack();
  void CreateVolumeActor();
  void SetVolumeMask(int value, const MaskVolumeRecord* record);
  void SetVolumeMaskPreset(int index, const VRPresetRecord* record);
  void SetVolumeRowPreset(int index, const VRPresetRecord* record);
  void SetVolumeColors(const void* colors);
  bool SetVolumeBlendMode(int mode);
  void SetVolumeQuality(double factor);
  bool ApplyCommand141();
  void SetFrameSink(QMSDK::CCallbackBase* sink);
  void SendVolumeRecord(const uint8_t record[4096]);
  virtual bool ApplyCommand95(int value);
  bool GetSliceImage(SliceImage* record);
  bool GetEllipsePoints(void* record);

  // Annotations: the caller's records travel by pointer; show commands take (id, flag).
  bool SendRecord(int code, void* record);
  bool SendFlag(int code, int id, int flag);
  void RemoveText(int id);
  void SetTextPosition(int id, int x, int y);
  bool ShowText(int id, int flag) { return SendFlag(84, id, flag); }
  // Anchored texts: the caller's id record (create, remove) or record (44-48).
  /// The caller's id: an id below 1 makes a new anchored text of that id.
  bool CreateAnchoredText(int32_t* id) { return SendRecord(44, id); }
  bool SetAnchoredText(AnchoredTextRecord* r) { return SendRecord(45, r); }
  bool SetAnchoredTextString(AnchoredTextStringRecord* r) { return SendRecord(46, r); }
  bool SetAnchoredTextAnchor(AnchoredTextAnchorRecord* r) { return SendRecord(47, r); }
  bool RemoveAnchoredText(int32_t* id) { return SendRecord(48, id); }
  bool ShowAnchoredText(int id, int flag) { return SendFlag(85, id, flag); }
  // Shapes: create and remove take an id record (a create below 1 gets the new id back),
  // geometry and style the kind's record.
  bool CreateRect(int32_t* id) { return SendRecord(50, id); }
  bool RemoveRect(int32_t* id) { return SendRecord(51, id); }
  bool SetRectGeometry(void* r) { return SendRecord(52, r); }
  bool SetRectStyle(void* r) { return SendRecord(53, r); }
  bool ShowRect(int id, int flag) { return SendFlag(87, id, flag); }
  bool CreateEllipse(int32_t* id) { return SendRecord(54, id); }
  bool RemoveEllipse(int32_t* id) { return SendRecord(55, id); }
  bool SetEllipseGeometry(void* r) { return SendRecord(56, r); }
  bool SetEllipseStyle(void* r) { return SendRecord(57, r); }
  bool ShowEllipse(int id, int flag) { return SendFlag(89, id, flag); }
  bool CreateGlyph(int32_t* id) { return SendRecord(58, id); }
  bool RemoveGlyph(int32_t* id) { return SendRecord(59, id); }
  bool SetGlyphGeometry(void* r) { return SendRecord(60, r); }
  bool SetGlyphStyle(void* r) { return SendRecord(61, r); }
  bool ShowGlyph(int id, int flag) { return SendFlag(88, id, flag); }
  bool CreateLine(int32_t* id) { return SendRecord(62, id); }
  bool RemoveLine(int32_t* id) { return SendRecord(63, id); }
  bool SetLineGeometry(void* r) { return SendRecord(64, r); }
  bool SetLineStyle(void* r) { return SendRecord(65, r); }
  bool ShowLine(int id, int flag) { return SendFlag(90, id, flag); }
  bool CreatePolygon(PolygonCreateRecord* r) { return SendRecord(66, r); }
  bool RemovePolygon(int32_t* id) { return SendRecord(67, id); }
  bool SetPolygonGeometry(PolygonPointsRecord* r) { return SendRecord(68, r); }
  bool SetPolygonStyle(void* r) { return SendRecord(70, r); }
  bool ShowPolygon(int id, int flag) { return SendFlag(91, id, flag); }
  /// The points come back in a new array the caller frees with delete[].
  bool GetPolygonPoints(PolygonPointsRecord* r) { return SendRecord(69, r); }
  void ShowSelectionFrame(bool show);
  bool IsSelectionFrameShown() const { return selectionFrameShown_; }
  void MarkSelectionFrameShown() { selectionFrameShown_ = true; }

 private:
  COpensView* View() const;
  bool Send(int code, ArgumentBuffer* buffer) const;
  void Post(int type, ArgumentBuffer* buffer);
  void ShowPlane(int code, int orientation, const int* index, const double* point);
  bool SendIfVolume(int code, ArgumentBuffer* buffer);
  void SendColorTable(int code);
  void BuildColorMap(int kind);
  void PackColorMap(const uint8_t rgb[768]);
  bool SendInt(int code, int value);
  bool SendDouble(int code, double value);
  // The preset travels as a copy of the caller's record.
  void SendPresetCopy(int code, int index, const VRPresetRecord* record);

  int viewMode_ = k2D;
  int size_[2] = {1, 1};
  CTavoViewBase* owner_;
  int viewId_;
  int orientation_ = 0;
  int sliceIndex_ = -1;
  int sliceCount_ = 0;
  int seriesId_ = -1;
  bool selectionFrameShown_ = false;
  int windowWidth_ = 0, windowLevel_ = 0;
  double camera_[12] = {};
  double zoomScopeMax_ = 0, zoomScopeMin_ = 0;
  bool zoomDirection_ = false;
  int colorCount_ = 256;
  int* colorTable_;
  int captureWidth_ = 0, captureHeight_ = 0;
  double pixelScaleRatioCT_ = 0, pixelScaleRatioPET_ = 0;
  int printOverlayFontSize_ = 0;
};
