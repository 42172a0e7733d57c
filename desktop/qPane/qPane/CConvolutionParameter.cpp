/*
 * Holds a fixed table of square convolution kernels and hands out pointers into it. The
 * constructor copies the raw weights into one flat array, notes where each kernel begins and
 * scales it in place; the getters then look up size and weights by index. A kernel pointer carries
 * no length, so a caller needs the size with it.
 */
#include "desktop/qPane/qPane/CConvolutionParameter.h"

#include <cstring>

namespace {

// Sizes and raw weights in table order.
constexpr int kSizes[CConvolutionParameter::kKernelCount] = {3, 5, 3, 5, 5, 5, 3, 3, 3, 3, 3,
                                                             3, 3, 3, 3, 3, 5, 5, 5, 5, 5, 3};
// Kernels follow one another without gaps, so an entry's length must match its place in kSizes; a
// mismatch shifts the kernels after it.
constexpr double kRaw[] = {
    -1, -1, -1, -1, 9, -1, -1, -1, -1,                                            // 0
    1, 1, 1, 1, 1, 1, 4, 4, 4, 1, 1, 4, 12, 4, 1, 1, 4, 4, 4, 1, 1, 1, 1, 1, 1,  // 1
    1, 2, 1, 2, 4, 2, 1, 2, 1,                                                    // 2
    1, 1, 2, 1, 1, 1, 2, 3, 2, 1, 2, 3, 4, 3, 2, 1, 2, 3, 2, 1, 1, 1, 2, 1, 1,  // 3
    3, 3, 2, 3, 3, 3, 2, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 2, 3, 3, 3, 2, 3, 3,  // 4
    0, 0, -1, 0, 0, 0, -1, -2, -1, 0, -1, -2, -3, -2, -1, 0, -1, -2, -1, 0,      // 5
    0, 0, -1, 0, 0,                                                               //
    1, 2, 1, 0, 0, 0, -1, -2, -1,                                                 // 6
    1, 0, -1, 2, 0, -2, 1, 0, -1,                                                 // 7
    0, 1, 0, -1, 0, 1, 0, -1, 0,                                                  // 8
    -1, -1, -1, -1, 8, -1, -1, -1, -1,                                            // 9
    0, -1, 0, -1, 4, -1, 0, -1, 0,                                                // 10
    -1, 0, -1, 0, 7, 0, -1, 0, -1,                                                // 11
    -1, 0, 0, 0, 0, 0, 0, 0, 1,                                                   // 12
    -1, -1, 0, -1, 0, 1, 0, 1, 1,                                                 // 13
    1, 1, 1, 1, 1, 1, 1, 1, 1,                                                    // 14
    1, -2, 1, -2, 4, -2, 1, -2, 1,                                                // 15
    0, -1, -1, -1, 0, -1, 2, -4, 2, -1, -1, -4, 13, -4, -1, -1, 2, -4, 2, -1,    // 16
    0, -1, -1, -1, 0,                                                             //
    1, 1, 2, 1, 1, 1, 2, 4, 2, 1, 2, 4, 8, 4, 2, 1, 2, 4, 2, 1, 1, 1, 2, 1, 1,  // 17
    0, 0, -1, 0, 0, 0, -1, -2, -1, 0, -1, -2, 16, -2, -1, 0, -1, -2, -1, 0,      // 18
    0, 0, -1, 0, 0,                                                               //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 24, -1, -1, -1, -1, -1, -1,  // 19
    -1, -1, -1, -1, -1, -1,                                                       //
    -1, -1, -1, -1, -1, -1, 2, 2, 2, -1, -1, 2, 8, 2, -1, -1, 2, 2, 2, -1, -1,   // 20
    -1, -1, -1, -1,                                                               //
    1, 1, 1, 1, -7, 1, 1, 1, 1,                                                   // 21
};
// 13 kernels of 3 x 3 and 9 of 5 x 5. Only the total is checked, not the order.
static_assert(sizeof(kRaw) / sizeof(kRaw[0]) == 13 * 9 + 9 * 25, "342 weights");

}  // namespace

CConvolutionParameter::CConvolutionParameter() {
  std::memcpy(kernels_, kRaw, sizeof(kernels_));
  int at = 0;
  for (int i = 0; i < kKernelCount; ++i) {
    // Running start: kernel 0 at 0, kernel 1 at 9, kernel 2 at 34.
    offsets_[i] = at;
    const int n = kSizes[i] * kSizes[i];
    NormalizeKernel(kernels_ + at, n);
    at += n;
  }
}

int CConvolutionParameter::GetKernelSize(int i) {
  return i >= 0 && i < kKernelCount ? kSizes[i] : 0;
}

const double* CConvolutionParameter::GetKernel(int i) const {
  return i >= 0 && i < kKernelCount ? kernels_ + offsets_[i] : nullptr;
}

const double* CConvolutionParameter::GetFilterKernel(int kind, int* size) const {
  // Any other kind gets kernel 14, nine equal weights of 1/9, so the result is never null.
  const int index = kind == 2 ? 17 : kind == 3 ? 11 : 14;
  *size = kSizes[index];
  return GetKernel(index);
}

void CConvolutionParameter::NormalizeKernel(double* values, int count) {
  if (count <= 0) return;
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  // Weights are divided by their sum: kernel 2 sums to 16, so its centre 4 becomes 0.25. A sum
  // strictly between -1 and 1 truncates to 0 and leaves the kernel raw, as for kernel 9, whose
  // weights cancel out. A negative sum flips the signs: kernel 5 sums to -19, and its centre -3
  // becomes about 0.158.
  if (static_cast<int>(sum) == 0) return;
  for (int i = 0; i < count; ++i) values[i] /= sum;
}
