#pragma once
// Convolution of an image with a kernel of at most 7 x 7 x 7 weights (x fastest), on one
// thread. An image one sample thick along X or Y is convolved across its plane. Integer
// results are truncated toward zero and clamped to the scalar type's range; samples
// beyond the input's extent repeat the nearest edge sample.
#include <vtkThreadedImageAlgorithm.h>

/// Threads: the viewer's worker thread that owns it.
class CImageConvolveWrapper : public vtkThreadedImageAlgorithm {
 public:
  static CImageConvolveWrapper* New();
  vtkTypeMacro(CImageConvolveWrapper, vtkThreadedImageAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void SetKernel3x3(const double kernel[9]) { SetKernel(kernel, 3, 3, 1); }
  void SetKernel5x5(const double kernel[25]) { SetKernel(kernel, 5, 5, 1); }
  void SetKernel7x7(const double kernel[49]) { SetKernel(kernel, 7, 7, 1); }
  void SetKernel3x3x3(const double kernel[27]) { SetKernel(kernel, 3, 3, 3); }
  void SetKernel5x5x5(const double kernel[125]) { SetKernel(kernel, 5, 5, 5); }
  void SetKernel7x7x7(const double kernel[343]) { SetKernel(kernel, 7, 7, 7); }

  /// All return the stored weights.
  double* GetKernel3x3() { return Kernel; }
  double* GetKernel5x5() { return Kernel; }
  double* GetKernel7x7() { return Kernel; }
  double* GetKernel3x3x3() { return Kernel; }
  double* GetKernel5x5x5() { return Kernel; }
  double* GetKernel7x7x7() { return Kernel; }
  double* GetKernel() { return Kernel; }
  /// Each copies the weights of the current kernel size, whatever size the name says.
  void GetKernel3x3(double* out) { GetKernel(out); }
  void GetKernel5x5(double* out) { GetKernel(out); }
  void GetKernel7x7(double* out) { GetKernel(out); }
  void GetKernel3x3x3(double* out) { GetKernel(out); }
  void GetKernel5x5x5(double* out) { GetKernel(out); }
  void GetKernel7x7x7(double* out) { GetKernel(out); }
  void GetKernel(double* out);

  vtkGetVector3Macro(KernelSize, int);

 protected:
  CImageConvolveWrapper();
  ~CImageConvolveWrapper() override = default;

  /// Stores the sizes and copies the weights; Modified only when a weight changed.
  void SetKernel(const double* kernel, int sizeX, int sizeY, int sizeZ);
  void ThreadedRequestData(vtkInformation* request, vtkInformationVector** inputVector,
                           vtkInformationVector* outputVector, vtkImageData*** inData,
                           vtkImageData** outData, int outExt[6], int id) override;

  int KernelSize[3];
  double Kernel[343];

 private:
  CImageConvolveWrapper(const CImageConvolveWrapper&) = delete;
  void operator=(const CImageConvolveWrapper&) = delete;
};
