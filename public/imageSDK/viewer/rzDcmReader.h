#pragma once
#include <string>

#include "public/imageSDK/viewer/rzImageFilter.h"

namespace rzImageSDK {

/// Reader filter of one DICOM file: after update() its output holds one slice record (all
/// frames of the file) with its pixels. Synchronous; one thread at a time.
class rzDcmReader : public rzImageFilter {
 public:
  /// A new reader; the caller owns the reference. Null when init fails.
  static rzDcmReader* create();

  /// The file to read (full path); marks the reader modified when it changes.
  void setFileName(const std::string& path);
  const std::string& getFileName() const { return path_; }

  /// The output, or null after an update that could not read the file.
  rzImageData* getOutput() override;
  /// Why the last update failed; empty after success.
  const std::string& lastError() const { return error_; }

 protected:
  rzDcmReader();
  ~rzDcmReader() override;
  void executeInformation() override;
  void executeData() override;

 private:
  std::string path_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace rzImageSDK
