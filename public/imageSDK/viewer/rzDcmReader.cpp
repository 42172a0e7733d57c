/*
 * Reads one DICOM file in two steps: executeInformation fills the slice record from the header,
 * and executeData decodes the pixels of the file which that record names. Each step opens the file
 * with a reader of its own. A failed header read empties the output, and executeData returns at
 * once when it finds no slice.
 */
#include "public/imageSDK/viewer/rzDcmReader.h"

#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzDcmSliceIO.h"
#include "public/imageSDK/viewer/rzImageData.h"

namespace rzImageSDK {

rzDcmReader* rzDcmReader::create() {
  rzDcmReader* reader = new rzDcmReader();
  if (!reader->init()) {
    reader->release();
    return nullptr;
  }
  return reader;
}

rzDcmReader::rzDcmReader() = default;
rzDcmReader::~rzDcmReader() = default;

void rzDcmReader::setFileName(const std::string& path) {
  if (path == path_) return;
  path_ = path;
  markModified();
}

rzImageData* rzDcmReader::getOutput() { return failed_ ? nullptr : output_; }

void rzDcmReader::executeInformation() {
  output_->removeAllSlices();
  error_.clear();
  failed_ = false;
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  rzSlice* slice = output_->addSlice();
  rzDcmFileHeader header;
  if (path_.empty() || !readSliceHeader(reader, path_, *slice, header, error_)) {
    if (error_.empty()) error_ = "no file name";
    output_->removeAllSlices();
    failed_ = true;
    return;
  }
  float width = 0, centre = 0;
  // Measuring the window decodes the pixels an extra time, so it is done only when the file stores
  // none.
  if (slice->windowMadeUp && valueWindow(reader, *slice, width, centre)) {
    slice->windowWidth = width;
    slice->windowCenter = centre;
    slice->windowMadeUp = false;
  }
  output_->setUserData(rzSlice::hashName(path_));
  output_->buildGeometry();
}

void rzDcmReader::executeData() {
  rzSlice* slice = output_->getSliceInfo(0);
  if (!slice) return;
  // The slice takes its memory only once the file has given its values.
  rzImageData* data = output_;
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  if (decodeSlicePixels(reader, *slice, error_,
                        [data](rzSlice& s) { return data->allocateSlicePixels(&s); })) {
    // Release order makes the pixels visible to a thread that sees this flag through an acquire
    // load.
    slice->loaded.store(true, std::memory_order_release);
  } else {
    slice->failed.store(true);
  }
}

}  // namespace rzImageSDK
