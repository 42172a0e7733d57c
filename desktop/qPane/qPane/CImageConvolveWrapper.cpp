/*
 * Weights the samples around an output position with the stored kernel and writes the sum in the
 * input's scalar type. SetKernel stores sizes and weights and marks the filter modified when a
 * weight differs, so that the next update runs ThreadedRequestData, which picks the axes and calls
 * convolve for the scalar type. There, clamped input offsets are tabulated first, so the inner
 * loops need no edge tests, and storeAs fits the sum to the type. All kernel sizes share one
 * buffer, so its contents only make sense together with KernelSize.
 */
#include "desktop/qPane/qPane/CImageConvolveWrapper.h"

#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

vtkObjectFactoryNewMacro(CImageConvolveWrapper);

namespace {

// Fits a sum to the output type. For unsigned char, 255.7 gives 255 and -3.2 gives 0; for short,
// -2.9 gives -2. NaN becomes 0 for integer types, since casting it would be undefined.
template <typename T>
T storeAs(double sum) {
  if (std::is_floating_point<T>::value) return static_cast<T>(sum);
  if (std::isnan(sum)) return T(0);
  const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  const double r = std::trunc(sum);  // toward zero
  if (r <= lo) return std::numeric_limits<T>::lowest();
  // The test includes equality because the largest 64-bit integer rounds up when converted to
  // double, and casting that value back would overflow.
  if (r >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// The convolution over `outExt` of the output. Axes a[0], a[1], a[2] are the data axes the
// kernel's x, y and z run along (the plane's two axes first for a collapsed plane).
template <typename T>
void convolve(CImageConvolveWrapper* self, vtkImageData* in, vtkImageData* out,
              const int outExt[6], const int a[3], const int size[3], const double* weights,
              int id) {
  int inExt[6];
  in->GetExtent(inExt);
  vtkIdType inInc[3], outInc[3];
  in->GetIncrements(inInc);
  out->GetIncrements(outInc);
  const int comps = out->GetNumberOfScalarComponents();
  const T* inBase = static_cast<const T*>(in->GetScalarPointer(inExt[0], inExt[2], inExt[4]));
  T* outBase = static_cast<T*>(out->GetScalarPointer(outExt[0], outExt[2], outExt[4]));
  if (!inBase || !outBase) return;

  // Per kernel axis: the clamped input offsets of every output coordinate and tap.
  int lo[3], hi[3], m[3], olo[3];
  // The middle tap of a kernel axis is size / 2, so 3 taps reach one sample to either side and 5
  // taps reach two.
  for (int k = 0; k < 3; ++k) {
    lo[k] = inExt[2 * a[k]];
    hi[k] = inExt[2 * a[k] + 1];
    olo[k] = outExt[2 * a[k]];
    m[k] = size[k] / 2;
  }
  std::vector<vtkIdType> offsets[3];
  for (int k = 0; k < 3; ++k) {
    const int n = outExt[2 * a[k] + 1] - olo[k] + 1;
    offsets[k].resize(static_cast<size_t>(std::max(n, 0)) * size[k]);
    for (int o = 0; o < n; ++o)
      for (int t = 0; t < size[k]; ++t) {
        // Taps beyond the input land on its edge sample. For input 0..9 and 3 taps, output 0 reads
        // samples 0, 0, 1 and output 9 reads 8, 9, 9.
        const int c = std::min(std::max(olo[k] + o - m[k] + t, lo[k]), hi[k]);
        offsets[k][static_cast<size_t>(o) * size[k] + t] = (c - lo[k]) * inInc[a[k]];
      }
  }
  const int n0 = outExt[2 * a[0] + 1] - olo[0] + 1;
  const int n1 = outExt[2 * a[1] + 1] - olo[1] + 1;
  const int n2 = outExt[2 * a[2] + 1] - olo[2] + 1;
  // Progress is reported about 50 times at most: one component and 512 rows give 512 / 50 = 10,
  // plus 1, so every 11th row. Adding 1 also keeps the remainder below from dividing by zero on
  // small images.
  const unsigned long target =
      static_cast<unsigned long>(comps * n2 * n1 / 50.0) + 1;
  unsigned long count = 0;
  for (int c = 0; c < comps; ++c) {
    // The abort flag is looked at once per row, so a cancelled run leaves the remaining rows
    // unwritten.
    for (int z = 0; z < n2 && !self->GetAbortExecute(); ++z) {
      for (int y = 0; y < n1 && !self->GetAbortExecute(); ++y) {
        // Only thread 0 counts and reports, so progress has a single source.
        if (id == 0) {
          if (count % target == 0) self->UpdateProgress(count / (50.0 * target));
          ++count;
        }
        // Increments already include the components, so adding c picks one component and every
        // step stays on it.
        T* o = outBase + c + z * outInc[a[2]] + y * outInc[a[1]];
        const vtkIdType* oz = &offsets[2][static_cast<size_t>(z) * size[2]];
        const vtkIdType* oy = &offsets[1][static_cast<size_t>(y) * size[1]];
        for (int x = 0; x < n0; ++x, o += outInc[a[0]]) {
          const vtkIdType* ox = &offsets[0][static_cast<size_t>(x) * size[0]];
          double sum = 0;
          // Weights are used in storage order, x fastest, and the first one meets the neighbour
          // with the lowest indices. The kernel is therefore not mirrored, which matters for
          // asymmetric weights.
          const double* w = weights;
          for (int kz = 0; kz < size[2]; ++kz)
            for (int ky = 0; ky < size[1]; ++ky) {
              const T* row = inBase + c + oz[kz] + oy[ky];
              for (int kx = 0; kx < size[0]; ++kx) sum += static_cast<double>(row[ox[kx]]) * *w++;
            }
          *o = storeAs<T>(sum);
        }
      }
    }
  }
}

}  // namespace

CImageConvolveWrapper::CImageConvolveWrapper() {
  // SetKernel compares new weights with the old ones, so the buffer must hold defined values
  // before its first call.
  std::fill(std::begin(Kernel), std::end(Kernel), 0.0);
  // A single 1 in the centre passes the image through unchanged until a kernel is set.
  const double identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  SetKernel3x3(identity);
  SetNumberOfThreads(1);
  SetEnableSMP(false);
}

// The product of the sizes must not exceed the 343 weights of the buffer, and kernel must hold
// that many values. Weights past the product stay from an earlier, larger kernel and are not read.
void CImageConvolveWrapper::SetKernel(const double* kernel, int sizeX, int sizeY, int sizeZ) {
  KernelSize[0] = sizeX;
  KernelSize[1] = sizeY;
  KernelSize[2] = sizeZ;
  bool changed = false;
  const int n = sizeX * sizeY * sizeZ;
  for (int i = 0; i < n; ++i) {
    if (!(Kernel[i] == kernel[i])) changed = true;  // NaN on either side differs
    Kernel[i] = kernel[i];
  }
  if (changed) Modified();
}

// The caller's buffer must hold the product of the current sizes, 9 to 343 doubles with the public
// setters.
void CImageConvolveWrapper::GetKernel(double* out) {
  const int n = KernelSize[0] * KernelSize[1] * KernelSize[2];
  std::copy(Kernel, Kernel + n, out);
}

void CImageConvolveWrapper::ThreadedRequestData(vtkInformation*, vtkInformationVector** inputVector,
                                                vtkInformationVector*, vtkImageData*** inData,
                                                vtkImageData** outData, int outExt[6], int id) {
  vtkImageData* in = inData[0][0];
  vtkImageData* out = outData[0];
  // convolve reads and writes through one type T, so differing types would misinterpret the
  // memory.
  if (out->GetScalarType() != in->GetScalarType()) {
    vtkErrorMacro(<< "Execute: output ScalarType, "
                  << vtkImageScalarTypeNameMacro(out->GetScalarType())
                  << " must match input scalar type");
    return;
  }
  int whole[6];
  inputVector[0]->GetInformationObject(0)->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(),
                                               whole);
  // A plane one sample thick along X or Y is convolved across its two other axes.
  int axes[3] = {0, 1, 2};
  // Without the remapping, a 3 x 3 kernel on a 1 x 256 x 256 image would read the same sample for
  // all three taps along x. Testing the whole extent rather than outExt gives every piece the same
  // axes.
  if (whole[0] == whole[1]) {
    axes[0] = 1, axes[1] = 2, axes[2] = 0;
  } else if (whole[2] == whole[3]) {
    axes[0] = 0, axes[1] = 2, axes[2] = 1;
  }
  // Kernel axes map onto data axes; a kernel axis along the collapsed one sees one sample.
  int size[3] = {KernelSize[0], KernelSize[1], KernelSize[2]};
  double weights[343];
  std::copy(Kernel, Kernel + size[0] * size[1] * size[2], weights);

  // The macro expands to one case per VTK scalar type, with VTK_TT standing for the matching C++
  // type.
  switch (in->GetScalarType()) {
    vtkTemplateMacro(convolve<VTK_TT>(this, in, out, outExt, axes, size, weights, id));
    default:
      vtkErrorMacro(<< "Execute: Unknown ScalarType");
      return;
  }
}

void CImageConvolveWrapper::PrintSelf(ostream& os, vtkIndent indent) {
  vtkThreadedImageAlgorithm::PrintSelf(os, indent);
  os << indent << "KernelSize: (" << KernelSize[0] << ", " << KernelSize[1] << ", "
     << KernelSize[2] << ")\n";
  os << indent << "Kernel: (";
  for (int k = 0; k < KernelSize[2]; ++k)
    for (int j = 0; j < KernelSize[1]; ++j) {
      for (int i = 0; i < KernelSize[0]; ++i) {
        os << Kernel[i + KernelSize[0] * (j + KernelSize[1] * k)];
        if (i != KernelSize[0] - 1) os << ", ";
      }
      if (j != KernelSize[1] - 1 || k != KernelSize[2] - 1) os << ",\n" << indent << "         ";
    }
  os << ")\n";
}
