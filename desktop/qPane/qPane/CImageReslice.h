#pragma once

#include <list>

#include "desktop/qPane/qPane/SliceHeaderRecord.h"

class CTavoSeries;
class vtkImageData;
class vtkImageReslice;

/// Reformats a series into new slice records: a stack of parallel slices in one of three
/// standard orientations (0 axial-like, 1 and 2 the other two), or one slice through a
/// point. The series' voxels are wrapped by their own pixel type, without copying;
/// each record copies the series' first record (texts and tags) with new geometry and
/// pixels. Without a custom grid the reslice filter's own output grid for the axes is
/// used. Records handed out (and their pixels, new[]) belong to the caller.
/// Threads: one thread at a time; the series must outlive the object's use of it.
class CImageReslice {
 public:
  CImageReslice();
  virtual ~CImageReslice();
  CImageReslice(const CImageReslice&) = delete;
  CImageReslice& operator=(const CImageReslice&) = delete;

  /// false (nothing changed) for a null series or one of fewer than 5 slices.
  bool SetSeries(const CTavoSeries* series);
  void SetCustomGrid(const double spacing[3], const int dimensions[3]);
  /// Appends the records of a stack (at most 100 slices) to list.
  bool MakeSlices(int type, std::list<SliceHeaderRecord*>& list);
  /// One slice through point; null without a series or when nothing is resliced.
  SliceHeaderRecord* SetPlane(int type, const double point[3]);
  /// ResliceAxes from a frame: unit X, Y, their cross product, and the frame's origin.
  void ComputeResliceAxes(const double frame[4][4]);

  const double* GetResliceAxes() const { return ResliceAxes; }

 private:
  bool runReslice(vtkImageReslice* reslice, int dimensionality, bool stack);
  SliceHeaderRecord* recordOf(vtkImageData* image, int slice, const double B[4][4],
                              const double spacing[3], bool fromTemplate) const;
  void standardAxes(int type, const double* translation);

  vtkImageData* Volume = nullptr;
  double ResliceAxes[16];
  double CustomSpacing[3] = {1, 1, 1};
  int CustomDimensions[3] = {0, 0, 0};
  bool UseCustomGrid = false;
  int Modality = 0;
  SliceHeaderRecord Template;
  double VolumeSpacing[3] = {1, 1, 1};
  double PatientMatrix[16];
  double PixelCentreMatrix[16];
  double UserMatrix[16];
  int PixelType = 0;
};
