/*
 * Runs a stored image through one convolution whose kernel is picked by a type number. SetInput
 * has to come before SetFilterType, because Apply connects whatever input is stored at that
 * moment.
 */
#include "desktop/qPane/qPane/CFilter.h"

#include <vtkImageData.h>

#include "desktop/qPane/qPane/CConvolutionParameter.h"
#include "desktop/qPane/qPane/CImageConvolveWrapper.h"

CFilter::CFilter() : convolution_(CImageConvolveWrapper::New()) {}

CFilter::~CFilter() {
  convolution_->SetInputData(nullptr);
  convolution_->Delete();
}

void CFilter::Apply(int type) {
  // The table can be a local because the convolution copies the weights out of it.
  CConvolutionParameter table;
  int size = 0;
  const double* kernel = table.GetFilterKernel(type, &size);
  convolution_->SetInputData(input_);
  if (size == 5)
    convolution_->SetKernel5x5(kernel);
  else
    convolution_->SetKernel3x3(kernel);
}

void CFilter::SetFilterType(int type) {
  if (type >= 1 && type <= 3) Apply(type);
  type_ = type;
}

vtkImageData* CFilter::GetOutput() {
  if (!input_) return nullptr;
  if (type_ < 1 || type_ > 3) Apply(1);
  convolution_->Update();
  return convolution_->GetOutput();
}
