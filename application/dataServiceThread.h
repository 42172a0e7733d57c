#pragma once

#include <memory>
#include <string>

#include "public/kyui/KyThread.h"

namespace dcmSDK {
class dcmConvertor;
}
namespace rzImageSDK {
struct rzSlice;
}

/// The worker that writes viewer slices as DICOM files over their source file's header
/// and announces each written file as 2027 for the import.
///
/// Threads: queueSlice on the main thread (it copies what the save needs, so the slice may
/// go right after); the conversion on the worker.
class dataServiceThread : public KyUI::KyThread {
 public:
  dataServiceThread();
  /// Queues a save of the slice under the save's time stamp into dicomFolder + "reformat/".
  void queueSlice(const rzImageSDK::rzSlice& slice, const std::string& stamp,
                  const std::string& dicomFolder);

  /// The samples of a float slice as 16-bit values and the rescale slope that gives them
  /// back: scaled so the largest magnitude becomes 32000, unscaled below 0.01.
  static float scaleFloatSamples(const float* samples, size_t count, int16_t* out);

 protected:
  ~dataServiceThread() override;
  void run(KyUI::KyThreadRequest* request) override;

 private:
  /// Writes the slice (the copy queueSlice made) as a DICOM file named by the time into the
  /// store's "reformat" folder and announces it (2027); the stamp names its study and series.
  class sliceRequest;
  void saveSlice(const sliceRequest& slice, const std::string& stamp);

  std::unique_ptr<dcmSDK::dcmConvertor> convertor_;
};
