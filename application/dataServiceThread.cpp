/*
 * Saves viewer slices as DICOM files away from the thread that shows them. queueSlice copies what
 * a save needs into a request, run passes it to saveSlice, and that fills the converter's header,
 * brings the samples to 16 bits and posts the path of the written file for import. Because the
 * request owns its pixels and texts, the slice may change or go away once it is queued.
 */
#include "application/dataServiceThread.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "application/dataService.h"
#include "public/dcmtk/app/dcmConvertor.h"
#include "public/imageSDK/viewer/rzActorImage.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyThreadRequest.h"
#include "public/kyui/KyTimeFunctions.h"

// What a save needs of a slice, taken on the main thread.
class dataServiceThread::sliceRequest : public KyUI::KyThreadRequest {
 public:
  std::string folder;  // the store's DICOM folder, ending with "/"
  std::string source;
  int rows = 0, columns = 0, instanceNumber = 0, pixelType = 0;
  float spacingX = 1, spacingY = 1, windowWidth = 0, windowCenter = 0;
  ge::Vec3 position, rowDirection, columnDirection;
  // The slice's samples as raw bytes, still in the type pixelType names; saveSlice converts them.
  std::vector<unsigned char> pixels;
};

namespace {

// Cuts a text that is too long for its field. strncpy writes no terminator when the text fills the
// space, so the last byte is set by hand; size must be at least 1.
void copyText(char* field, size_t size, const std::string& text) {
  std::strncpy(field, text.c_str(), size - 1);
  field[size - 1] = '\0';
}

// The last n characters of a text.
std::string tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

dataServiceThread::dataServiceThread() : convertor_(std::make_unique<dcmSDK::dcmConvertor>()) {}

// The unique_ptr can delete the converter only where its type is complete, as it is here.
dataServiceThread::~dataServiceThread() = default;

void dataServiceThread::queueSlice(const rzImageSDK::rzSlice& slice, const std::string& stamp,
                                   const std::string& dicomFolder) {
  // Both factors are widened before the multiplication, so a large slice does not overflow int.
  const size_t samples = static_cast<size_t>(slice.rows) * static_cast<size_t>(slice.columns);
  const size_t bytes = samples * static_cast<size_t>(rzImageSDK::rzSlice::bytesPerSample(slice.pixelType));
  // Colour slices are not written: the converter makes grey 16-bit images only.
  if (slice.pixels == nullptr || samples == 0 || slice.pixelType == rzImageSDK::kPixelRGB) return;
  auto* request = new sliceRequest();
  request->setText(stamp);
  request->folder = dicomFolder;
  request->source = slice.name;
  request->rows = slice.rows;
  request->columns = slice.columns;
  request->instanceNumber = slice.instanceNumber;
  request->pixelType = slice.pixelType;
  request->spacingX = slice.spacingX;
  request->spacingY = slice.spacingY;
  request->windowWidth = slice.windowWidth;
  request->windowCenter = slice.windowCenter;
  // Columns of the pose: row direction, column direction, normal; translation: first pixel.
  const float* m = slice.matrix.m;
  request->position = ge::Vec3(m[12], m[13], m[14]);
  request->rowDirection = ge::Vec3(m[0], m[1], m[2]);
  request->columnDirection = ge::Vec3(m[4], m[5], m[6]);
  for (ge::Vec3* v : {&request->position, &request->rowDirection, &request->columnDirection})
    rzImageSDK::rzActorImage::mapAxes(slice, v);
  const auto* from = static_cast<const unsigned char*>(slice.pixels);
  request->pixels.assign(from, from + bytes);
  // The request must be complete by now, since the worker may take it at once.
  addRequest(request);
  request->release();
}

// Scales the samples so that the largest magnitude becomes 32000, inside the int16 range, and
// returns the slope that turns stored values back. Zero stays zero, so no intercept is needed.
// Samples from -50 to 200 get scale 160: -50 is stored as -8000, and the returned 0.00625 restores
// it. Fractions left after scaling are cut off toward zero.
float dataServiceThread::scaleFloatSamples(const float* samples, size_t count, int16_t* out) {
  float low = 99999.0f, high = -99999.0f;
  for (size_t i = 0; i < count; ++i) {
    low = std::min(low, samples[i]);
    high = std::max(high, samples[i]);
  }
  const float range = std::max(std::fabs(low), std::fabs(high));
  // A nearly black image keeps scale 1, which avoids a division by zero; its samples, all below
  // 0.01, are stored as 0.
  const float scale = range < 0.01f ? 1.0f : 32000.0f / range;
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(samples[i] * scale);
  return 1.0f / scale;
}

void dataServiceThread::run(KyUI::KyThreadRequest* r) {
  // The cast relies on queueSlice's requests being the kind this thread is given.
  auto& request = *static_cast<sliceRequest*>(r);
  saveSlice(request, request.getText());
}

void dataServiceThread::saveSlice(const sliceRequest& request, const std::string& stamp) {
  dcmSDK::dcmConvertor::HEADER_ConvertorData data;
  std::memset(&data, 0, sizeof data);
  const std::string output = request.folder + "reformat/" + KyUI::getTimeStampString() + ".dcm";
  copyText(data.outputPath, sizeof data.outputPath, output);
  copyText(data.headerPath, sizeof data.headerPath, request.source);
  // The converter derives proper UIDs from the source's and these texts: one series per save.
  copyText(data.studyInstanceUID, sizeof data.studyInstanceUID, stamp);
  copyText(data.seriesInstanceUID, sizeof data.seriesInstanceUID, stamp);
  copyText(data.sopInstanceUID, sizeof data.sopInstanceUID, KyUI::getTimeStampString());
  copyText(data.instanceNumber, sizeof data.instanceNumber, std::to_string(request.instanceNumber));
  // Series Number is an integer string and Study ID at most 16 characters.
  copyText(data.seriesNumber, sizeof data.seriesNumber, std::to_string(std::stoll("0" + tail(stamp, 9))));
  // The prefix and 14 characters make exactly 16. For the series number above, the leading "0"
  // lets stoll read a number even from an empty stamp, and nine digits stay within a 32-bit
  // integer.
  copyText(data.studyID, sizeof data.studyID, "st" + tail(stamp, 14));
  data.rows = request.rows;
  data.columns = request.columns;
  data.spacingAlongRow = request.spacingX;
  data.spacingBetweenRows = request.spacingY;
  data.windowWidth = request.windowWidth;
  data.windowCenter = request.windowCenter;
  data.highBit = 15;
  // Integer samples are stored as they are, so slope 1 and intercept 0 hold; the float branch
  // below replaces the slope.
  data.rescaleSlope = 1.0f;
  data.rescaleIntercept = 0.0f;
  KyUI::KyDateTime now;
  KyUI::getCurrentDateTime(now);
  char text[32];
  // DICOM dates are eight digits without separators, so month and day are padded: 7 March 2024
  // becomes 20240307.
  std::snprintf(text, sizeof text, "%i%02d%02d", now.year, now.month, now.day);
  copyText(data.seriesDate, sizeof data.seriesDate, text);
  std::snprintf(text, sizeof text, "%02d%02d%02d", now.hour, now.minute, now.second);
  copyText(data.seriesTime, sizeof data.seriesTime, text);
  const ge::Vec3& p = request.position;
  const ge::Vec3& u = request.rowDirection;
  const ge::Vec3& v = request.columnDirection;
  // Position first, then row and column direction, the order in which DICOM lists the six
  // orientation values. The two copies below take their lengths from the target fields.
  const float pose[9] = {p.x, p.y, p.z, u.x, u.y, u.z, v.x, v.y, v.z};
  std::memcpy(data.position, pose, sizeof data.position);
  std::memcpy(data.orientation, pose + 3, sizeof data.orientation);
  // Float samples count as signed because scaleFloatSamples writes int16 values.
  data.pixelRepresentation = request.pixelType == rzImageSDK::kPixelInt16 ||
                                     request.pixelType == rzImageSDK::kPixelFloat
                                 ? 1
                                 : 0;
  const size_t count = static_cast<size_t>(request.rows) * static_cast<size_t>(request.columns);
  // Declared outside the branches because data.pixels may point into it until the conversion has
  // run.
  std::vector<uint16_t> converted;
  if (request.pixelType == rzImageSDK::kPixelUInt8) {
    // Each byte widens to one 16-bit sample with its value unchanged.
    converted.assign(request.pixels.begin(), request.pixels.end());
    data.pixels = converted.data();
  } else if (request.pixelType == rzImageSDK::kPixelFloat) {
    converted.resize(count);
    data.rescaleSlope = scaleFloatSamples(reinterpret_cast<const float*>(request.pixels.data()), count,
                                          reinterpret_cast<int16_t*>(converted.data()));
    data.pixels = converted.data();
  } else {
    // The remaining types are passed on without a copy, so they must already be 16 bits per
    // sample.
    data.pixels = reinterpret_cast<const uint16_t*>(request.pixels.data());
  }
  data.deriveUIDs = true;
  std::error_code ec;
  // The error code overload keeps a file system error from throwing on the worker; the
  // conversion's result decides what happens next.
  std::filesystem::create_directories(request.folder + "reformat", ec);
  // A failed conversion ends here, and no import is asked for.
  if (!convertor_->convertWithHeader(data)) return;
  auto* done = new KyUI::KyNotificationData();
  done->setString(output);
  done->setObjectId(1);
  KyUI::KyNotificationCenter::getInstance()->postNotification(
      nullptr, dataServiceMessage::kFileRetrieved, done, nullptr, true);
  done->release();
}
