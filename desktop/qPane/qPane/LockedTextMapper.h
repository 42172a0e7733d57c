#pragma once
// The text mapper behind vtkOpenGLMacTextMapper and vtkTextMapperForThread: VTK's texture
// text mapper (the text rendered into an image, drawn as a texture on a quad by a 2D
// poly-data mapper) whose calls into VTK's process-wide text renderer run under a
// recursive lock of the derived class. Included only by those two classes' headers.
#include <vtkMapper2D.h>
#include <vtkTimeStamp.h>

class vtkActor2D;
class vtkImageData;
class vtkPoints;
class vtkPolyData;
class vtkPolyDataMapper2D;
class vtkTextProperty;
class vtkTexture;
class vtkViewport;
class vtkWindow;

/// `Derived` names itself and vtkMapper2D in its vtkTypeMacro (this template stays out of
/// the type chain) and provides:
///   static std::recursive_mutex& TextLock();   // shared by all its instances
///   static void CountLock();                   // once per lock taken
///   static constexpr bool kReportSizeWithoutWindow;
/// Threads: an instance, its image, quad and texture belong to one view thread; only the
/// text renderer calls (getting it, rendering a string, measuring a bounding box) are
/// serialised, on Derived's lock, and nothing else runs under it.
template <class Derived>
class LockedTextMapper : public vtkMapper2D {
 public:
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Pixel size of the text at the viewport window's DPI; (0, 0) without a window.
  virtual void GetSize(vtkViewport* viewport, int size[2]);
  virtual int GetWidth(vtkViewport* viewport);
  virtual int GetHeight(vtkViewport* viewport);

  /// The text (copied; an equal text changes nothing).
  virtual void SetInput(const char* text);
  virtual char* GetInput() { return Input; }
  /// Registered; the old one unregistered.
  virtual void SetTextProperty(vtkTextProperty* property);
  virtual vtkTextProperty* GetTextProperty() { return TextProperty; }
  /// Takes the text, text property and clipping planes of a mapper of the same class.
  void ShallowCopy(vtkAbstractMapper* other) override;

  /// Font-size searches: the largest size whose text fits the target (in pixels).
  virtual int SetConstrainedFontSize(vtkViewport* viewport, int targetWidth, int targetHeight);
  static int SetConstrainedFontSize(Derived* mapper, vtkViewport* viewport, int targetWidth,
                                    int targetHeight);
  static int SetMultipleConstrainedFontSize(vtkViewport* viewport, int targetWidth,
                                            int targetHeight, Derived** mappers, int count,
                                            int* maxResultingSize);
  static int SetRelativeFontSize(Derived* mapper, vtkViewport* viewport, const int* windowSize,
                                 int* stringSize, float sizeFactor = 0.0f);
  static int SetMultipleRelativeFontSize(vtkViewport* viewport, Derived** mappers, int count,
                                         int* windowSize, int* stringSize, float sizeFactor);

  void RenderOverlay(vtkViewport* viewport, vtkActor2D* actor) override;
  void ReleaseGraphicsResources(vtkWindow* window) override;
  vtkMTimeType GetMTime() override;

 protected:
  LockedTextMapper();
  ~LockedTextMapper() override;

  char* Input = nullptr;
  vtkTextProperty* TextProperty = nullptr;

 private:
  LockedTextMapper(const LockedTextMapper&) = delete;
  void operator=(const LockedTextMapper&) = delete;

  void UpdateQuad(vtkActor2D* actor, int dpi);
  void UpdateImage(int dpi);

  int TextDims[2] = {0, 0};
  int RenderedDPI = 0;
  vtkTimeStamp CoordsTime;
  vtkTimeStamp TCoordsTime;
  vtkImageData* Image;
  vtkPoints* Points;
  vtkPolyData* PolyData;
  vtkPolyDataMapper2D* Mapper;
  vtkTexture* Texture;
};
