#pragma once
// One line of annotation text at a display position, measured in pixels.
#include "desktop/qPane/qPane/CActorObject.h"

class vtkOpenGLMacTextMapper;
class vtkRenderer;

/// Draws through a vtkOpenGLMacTextMapper (red, font size 11 when built), 3 pixels above
/// the given point; keeps at most 255 characters. Every operation but the id accessors,
/// SetRenderer and GetActor does nothing before GetActor. Without a renderer the size is
/// (0, 0).
/// Threads: the view's worker thread only.
class CActorText : public CActorObject {
 public:
  static constexpr int kMaxText = 255;

  CActorText();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  /// The renderer the text is measured for (not owned).
  void SetRenderer(vtkRenderer* renderer) { renderer_ = renderer; }
  vtkActor2D* GetActor();
  /// Negative sizes become 0.
  void SetFontSize(int size);
  void SetDisplayPosition(int x, int y);
  void SetText(const char* text);
  const char* GetText() const { return text_; }
  void UpdateSize();
  /// Width and height in pixels, measured again.
  const int* GetSize();
  /// Components 0..1.
  void SetColor(double r, double g, double b);
  /// Clamped to 0..1.
  void SetOpacity(double o);
  void Show();
  void Hide();
  vtkOpenGLMacTextMapper* GetMapper() const { return mapper_; }

 private:
  vtkActor2D* actor_ = nullptr;
  vtkOpenGLMacTextMapper* mapper_ = nullptr;  // owned by actor_
  char text_[kMaxText + 1] = {};
  int size_[2] = {0, 0};
  int id_;
  vtkRenderer* renderer_ = nullptr;
};

/// A text whose display position follows a world anchor (the caller projects it).
class CActorText3D : public CActorText {
 public:
  void SetWorldPosition(double x, double y, double z);
  const double* GetWorldPosition() const { return anchor_; }

 private:
  double anchor_[3] = {0, 0, 0};
};
