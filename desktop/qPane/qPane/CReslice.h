#pragma once
// vtkImageReslice with a bypass: the data pass then only allocates the output (zeroed)
// and hands it to ExecuteBypass, for a plane that something else fills.
#include <vtkImageReslice.h>

class CReslice : public vtkImageReslice {
 public:
  static CReslice* New();
  vtkTypeMacro(CReslice, vtkImageReslice);

  /// Does not mark the filter modified.
  void SetBypassReslice(bool bypass) { BypassReslice = bypass; }
  bool GetBypassReslice() const { return BypassReslice; }
  /// Called by the bypassed data pass with the allocated output; does nothing here.
  virtual void ExecuteBypass(vtkImageData* input, vtkImageData* output);

 protected:
  CReslice() = default;
  ~CReslice() override = default;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  bool BypassReslice = false;

 private:
  CReslice(const CReslice&) = delete;
  void operator=(const CReslice&) = delete;
};
