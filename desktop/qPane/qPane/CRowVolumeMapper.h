#pragma once
// The GPU ray-cast volume mapper with transfer-function rows, label-mask rows, a still
// render sample distance that follows the last still render's time, and a frame sink.
// Includes VTK's mapper header: include it only where the mapper is used.
#include <vtkOpenGLGPUVolumeRayCastMapper.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/qPane/qPane/QMSDKFrame.h"

class vtkColorTransferFunction;
class vtkPiecewiseFunction;
class vtkTextureObject;

/// VTK's OpenGL GPU ray-cast mapper with:
/// - rows: the volume property's colour and scalar opacity (row 0) and up to 15 added
///   function pairs (rows 1..15), kept as rows of 1024x16 float tables and composited
///   front to back at each sample in composite blend mode;
/// - label masks: with a label-map mask input, mask rows (row 0 from the property's
///   component 1, then the added mask functions) colour each label; 16-bit masks of at
///   most 1,024 labels are drawn one texel per label;
/// - the tables are made anew at each initialisation (the volume property changed, the
///   resources were released, or the change flags forced it);
/// - still renders (allocated render time > 1) sample at the last still distance scaled by
///   the last still render's seconds, within [1/8, 1/2] of the finest spacing;
/// - with render-to-image on, each render hands an RGBA frame to the frame sink.
/// The functions added hold one reference each (the clears and the destructor release
/// them); the frame sink is not owned. Functions past the fifteenth of a list are held but
/// not drawn.
/// Threads: the view's worker thread, with its render window's context.
class CRowVolumeMapper : public vtkOpenGLGPUVolumeRayCastMapper {
 public:
  static CRowVolumeMapper* New();
  vtkTypeMacro(CRowVolumeMapper, vtkOpenGLGPUVolumeRayCastMapper);

  /// Registers the class with VTK's object factory as the override of
  /// "vtkOpenGLGPUVolumeRayCastMapper" (once per process).
  static void RegisterOverride();
  /// An instance through VTK's object factory (this class once the override is in).
  static CRowVolumeMapper* NewThroughFactory();

  void ClearRowTransferFunctions();
  void AddRowColorFunction(vtkColorTransferFunction* f);
  void AddRowOpacityFunction(vtkPiecewiseFunction* f);
  void AddRowGradientFunction(vtkPiecewiseFunction* f);
  void ClearMaskTransferFunctions();
  void AddMaskColorFunction(vtkColorTransferFunction* f);
  void AddMaskOpacityFunction(vtkPiecewiseFunction* f);
  void AddMaskGradientFunction(vtkPiecewiseFunction* f);
  /// The mask's voxels changed: the next render uploads it again.
  void MaskModified();
  /// Rows changed without new functions: the next render refreshes everything.
  void RowsModified();
  void SetFrameSink(QMSDK::CCallbackBase* sink) { FrameSink = sink; }
  QMSDK::CCallbackBase* GetFrameSink() const { return FrameSink; }
  float GetLastStillSampleDistance() const { return LastStillSampleDistance; }
  /// The sample distance of the last render (world units).
  float GetActualSampleDistance() const { return ActualSampleDistance; }
  int GetRowCount() const { return static_cast<int>(RowOpacityFunctions.size()) + 1; }
  int GetMaskRowCount() const { return static_cast<int>(MaskOpacityFunctions.size()) + 1; }

  void ReleaseGraphicsResources(vtkWindow* window) override;

  // Tests: the row tables of a component and the mask tables (null before a render), and
  // the duration of the last still render as the next still render sees it.
  vtkTextureObject* TEST_RowColorTable(int component) const;
  vtkTextureObject* TEST_RowOpacityTable(int component) const;
  vtkTextureObject* TEST_MaskColorTable() const;
  vtkTextureObject* TEST_MaskOpacityTable() const;
  void TEST_SetLastStillRenderTime(double seconds) { this->BigTimeToDraw = seconds; }
  /// The fragment shader source the last draw used, as compiled.
  const std::string& TEST_LastFragmentShader() const;
  /// Shader texts composed so far.
  int TEST_ShaderBuilds() const;

  struct Tables;  // the GL side, in the source

 protected:
  CRowVolumeMapper();
  ~CRowVolumeMapper() override;
  void GPURender(vtkRenderer* ren, vtkVolume* vol) override;

 private:
  CRowVolumeMapper(const CRowVolumeMapper&) = delete;
  void operator=(const CRowVolumeMapper&) = delete;

  float FinestSpacing(vtkVolume* vol);
  float StillSampleDistance(vtkVolume* vol);
  void HandOffFrame();

  std::vector<vtkColorTransferFunction*> RowColorFunctions;
  std::vector<vtkPiecewiseFunction*> RowOpacityFunctions;
  std::vector<vtkPiecewiseFunction*> RowGradientFunctions;
  std::vector<vtkColorTransferFunction*> MaskColorFunctions;
  std::vector<vtkPiecewiseFunction*> MaskOpacityFunctions;
  std::vector<vtkPiecewiseFunction*> MaskGradientFunctions;
  bool RowsChanged = false;
  bool MaskChanged = false;
  QMSDK::CCallbackBase* FrameSink = nullptr;
  float LastStillSampleDistance = 1.0f;
  float ActualSampleDistance = 1.0f;
  std::unique_ptr<Tables> GL;
};
