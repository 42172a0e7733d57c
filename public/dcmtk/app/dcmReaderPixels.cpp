// dcmReader: pixel format, samples, previews and thumbnails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderInternal.h"

namespace dcmSDK {
namespace {

constexpr int kPreviewPixelLimit = 65536;

// Reorders frames stored colour by plane (R plane, G plane, B plane) into R, G, B
// triplets. A tail shorter than one frame is copied as it stands.
template <typename T>
void interleavePlanes(const T* in, size_t samples, size_t pixelsPerFrame, T* out) {
  const size_t frameSamples = pixelsPerFrame * 3;
  size_t done = 0;
  if (pixelsPerFrame > 0) {
    for (; done + frameSamples <= samples; done += frameSamples) {
      const T* plane = in + done;
      T* dst = out + done;
      for (size_t p = 0; p < pixelsPerFrame; ++p) {
        dst[3 * p] = plane[p];
        dst[3 * p + 1] = plane[pixelsPerFrame + p];
        dst[3 * p + 2] = plane[2 * pixelsPerFrame + p];
      }
    }
  }
  memcpy(out + done, in + done, (samples - done) * sizeof(T));
}

bool preadAll(int fd, void* bytes, size_t size, off_t offset) {
  auto* p = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

uint32_t littleEndian32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool isPixelDataTag(const unsigned char* b) {
  return b[0] == 0xe0 && b[1] == 0x7f && b[2] == 0x10 && b[3] == 0x00;
}

// The length of the Pixel Data value whose element header ends at `offset`: explicit VR
// (tag, "OW" or "OB", two zero bytes, length) or implicit VR (tag, length). 0 when the 12
// bytes before `offset` are neither.
uint64_t pixelValueLengthAt(int fd, uint64_t offset) {
  if (offset < 12) return 0;
  unsigned char head[12];
  if (!preadAll(fd, head, sizeof head, static_cast<off_t>(offset - 12))) return 0;
  const bool vr = (head[4] == 'O' && (head[5] == 'W' || head[5] == 'B')) && head[6] == 0 &&
                  head[7] == 0;
  if (isPixelDataTag(head) && vr) return littleEndian32(head + 8);
  if (isPixelDataTag(head + 4)) return littleEndian32(head + 8);
  return 0;
}

}  // namespace

bool dcmReader::getStoredPixelOffset(uint64_t& offset, uint64_t& length) {
  offset = length = 0;
  // The stored bytes are the samples only on a little-endian machine.
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return false;
  if (!file_ || damaged_ || path_[0] == '\0') return false;
  DcmDataset* dataset = file_->getDataset();
  const E_TransferSyntax xfer = dataset->getOriginalXfer();
  if (xfer != EXS_LittleEndianExplicit && xfer != EXS_LittleEndianImplicit) return false;
  // Pixel Data last, or followed by Data Set Trailing Padding only.
  const unsigned long n = dataset->card();
  uint64_t tail = 0;
  DcmElement* last = n > 0 ? dataset->getElement(n - 1) : nullptr;
  if (last != nullptr && last->getTag() == DCM_DataSetTrailingPadding) {
    const Uint32 padding = last->getLengthField();
    if (padding == DCM_UndefinedLength) return false;
    tail = (xfer == EXS_LittleEndianExplicit ? 12u : 8u) + static_cast<uint64_t>(padding);
    last = n > 1 ? dataset->getElement(n - 2) : nullptr;
  }
  if (last == nullptr || last->getTag() != DCM_PixelData) return false;
  const Uint32 declared = last->getLengthField();
  if (declared == 0 || declared == DCM_UndefinedLength) return false;
  const int fd = ::open(path_, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > declared + tail;
  if (ok) {
    offset = static_cast<uint64_t>(st.st_size) - tail - declared;
    ok = pixelValueLengthAt(fd, offset) == declared;
    if (ok && tail > 0) {
      unsigned char tag[4];
      ok = preadAll(fd, tag, sizeof tag, static_cast<off_t>(offset + declared)) &&
           tag[0] == 0xfc && tag[1] == 0xff && tag[2] == 0xfc && tag[3] == 0xff;
    }
  }
  ::close(fd);
  if (!ok) {
    offset = 0;
    return false;
  }
  length = declared;
  return true;
}

bool dcmReader::readStoredPixels(const char* path, uint64_t offset, void* out, size_t bytes) {
  if (path == nullptr || out == nullptr || bytes == 0) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= offset + bytes &&
                  pixelValueLengthAt(fd, offset) >= bytes &&
                  preadAll(fd, out, bytes, static_cast<off_t>(offset));
  ::close(fd);
  return ok;
}

void dcmReader::extendSign(uint16_t* values, size_t count, int storedBits) {
  if (storedBits <= 0 || storedBits >= 16) return;
  const uint16_t mask = static_cast<uint16_t>((1u << storedBits) - 1);
  const uint16_t sign = static_cast<uint16_t>(1u << (storedBits - 1));
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = values[i] & mask;
    values[i] = (v & sign) ? static_cast<uint16_t>(v | ~mask) : v;
  }
}

bool dcmReader::getPixelFormat(int& kind) {
  uint16_t bits = 0;
  if (!getTagUint16(0x0028, 0x0100, bits)) return fail("no Bits Allocated");
  uint16_t samples = 0;
  getTagUint16(0x0028, 0x0002, samples);
  std::string photometric;
  readText(0x0028, 0x0004, photometric);
  // The JPEG decoders hand YBR_FULL and YBR_FULL_422 back as RGB (see getPixels).
  const E_TransferSyntax xfer =
      file_ ? file_->getDataset()->getOriginalXfer() : EXS_LittleEndianExplicit;
  const bool jpegYbr = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1 &&
                       (photometric == "YBR_FULL" || photometric == "YBR_FULL_422");
  const bool colour = samples == 3 && (photometric == "RGB" || jpegYbr);
  if (bits == 0) return fail("Bits Allocated is 0");
  if (bits == 8)
    kind = colour ? 2 : 0;
  else if (bits == 16)
    kind = 1;
  else if (colour)
    kind = 2;
  return true;
}

const void* dcmReader::getPixels(int& kind, int& count) {
  count = 0;
  if (!file_) {
    fail("no file open");
    return nullptr;
  }
  DcmDataset* dataset = file_->getDataset();
  const E_TransferSyntax xfer = dataset->getOriginalXfer();
  if (reader::decodedByLibrary(xfer)) {
    const OFCondition cond = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (cond.bad() || !dataset->canWriteXfer(EXS_LittleEndianExplicit)) {
      error_ = std::string("cannot decompress the pixel data: ") +
               (cond.bad() ? cond.text() : "no decoder for its transfer syntax");
      return nullptr;
    }
    file_->transferInit();
    file_->transferEnd();
  }

  uint16_t bits = 0;
  if (!getTagUint16(0x0028, 0x0100, bits) || bits == 0) {
    fail("no Bits Allocated");
    return nullptr;
  }
  // The colour test follows decompression: the JPEG decoders turn YBR into RGB.
  uint16_t samples = 0;
  getTagUint16(0x0028, 0x0002, samples);
  std::string photometric;
  readText(0x0028, 0x0004, photometric);
  const bool colour = samples == 3 && photometric == "RGB";

  int wanted;
  if (bits == 8)
    wanted = colour ? 2 : 0;
  else if (bits == 16)
    wanted = 1;
  else {
    error_ = "unsupported Bits Allocated " + std::to_string(bits);
    return nullptr;
  }
  kind = wanted;

  if (reader::isJpeg2000(xfer)) return getJ2KPixels(count, wanted);
  if (DcmXfer(xfer).isEncapsulated() && !reader::decodedByLibrary(xfer)) {
    error_ = std::string("no decoder for the transfer syntax ") + DcmXfer(xfer).getXferName();
    return nullptr;
  }
  return readNativePixels(wanted, count);
}

const void* dcmReader::readNativePixels(int kind, int& count) {
  count = 0;
  DcmDataset* dataset = file_->getDataset();
  DcmElement* pixelData = nullptr;
  if (reader::findElement(dataset, DCM_PixelData, pixelData).bad()) {
    fail("no Pixel Data");
    return nullptr;
  }
  uint16_t samplesPerPixel = 0;
  getTagUint16(0x0028, 0x0002, samplesPerPixel);
  uint16_t planar = 0;
  getTagUint16(0x0028, 0x0006, planar);
  uint16_t rows = 0, columns = 0;
  getTagUint16(0x0028, 0x0010, rows);
  getTagUint16(0x0028, 0x0011, columns);
  const bool byPlane = samplesPerPixel == 3 && planar == 1;
  const size_t pixelsPerFrame = static_cast<size_t>(rows) * columns;

  if (kind == 1) {
    Uint16* values = nullptr;
    OFCondition cond = pixelData->getUint16Array(values);
    const unsigned long n = pixelData->getLength() / 2;
    if (cond.bad() || values == nullptr || n == 0) {
      error_ = std::string("cannot read the pixel data: ") +
               (cond.bad() ? cond.text() : "empty");
      return nullptr;
    }
    uint16_t representation = 0, stored = 0;
    getTagUint16(0x0028, 0x0103, representation);
    if (representation == 1 && getTagUint16(0x0028, 0x0101, stored) && stored > 0 &&
        stored < 16) {
      extendSign(values, n, stored);
    }
    count = static_cast<int>(n);
    if (!byPlane) return values;
    if (!interleavedReady_) {
      interleaved_.resize(n * 2);
      interleavePlanes(values, n, pixelsPerFrame, reinterpret_cast<Uint16*>(interleaved_.data()));
      interleavedReady_ = true;
    }
    return interleaved_.data();
  }

  Uint8* bytes = nullptr;
  OFCondition cond = pixelData->getUint8Array(bytes);
  const unsigned long n = pixelData->getLength();
  if (cond.bad() || bytes == nullptr || n == 0) {
    error_ = std::string("cannot read the pixel data: ") + (cond.bad() ? cond.text() : "empty");
    return nullptr;
  }
  if (kind == 0) {
    count = static_cast<int>(n);
    return bytes;
  }
  count = static_cast<int>(n / 3);
  if (count == 0) {
    fail("empty pixel data");
    return nullptr;
  }
  if (!byPlane) return bytes;
  if (!interleavedReady_) {
    interleaved_.resize(n);
    interleavePlanes(bytes, n, pixelsPerFrame, interleaved_.data());
    interleavedReady_ = true;
  }
  return interleaved_.data();
}

const unsigned char* dcmReader::getPreviewRGB(int& width, int& height, bool shrink) {
  std::string text;
  const bool invert = (readText(0x0028, 0x0004, text) && text == "MONOCHROME1") ||
                      (readText(0x0008, 0x0060, text) && (text == "PT" || text == "NM"));
  std::string modality;
  readText(0x0008, 0x0060, modality);

  char value[1024];
  if (!getTagString(0x0028, 0x0010, value, sizeof value)) {
    fail("no Rows");
    return nullptr;
  }
  const int rows = atoi(value);
  if (!getTagString(0x0028, 0x0011, value, sizeof value)) {
    fail("no Columns");
    return nullptr;
  }
  const int columns = atoi(value);
  if (!preview_.empty()) {
    width = previewWidth_;
    height = previewHeight_;
    return preview_.data();
  }
  if (rows <= 0 || columns <= 0) {
    fail("empty image");
    return nullptr;
  }

  int step = 1;
  int w = columns, h = rows;
  if (shrink && static_cast<long long>(columns) * rows > kPreviewPixelLimit) {
    for (step = 2;; ++step) {
      w = columns / step;
      h = rows / step;
      if (static_cast<long long>(w) * h <= kPreviewPixelLimit) break;
    }
  }

  int kind = 0, count = 0;
  const void* samples = getPixels(kind, count);
  if (samples == nullptr) return nullptr;
  if (count <= 10 || static_cast<long long>(count) < static_cast<long long>(columns) * rows) {
    fail("too few samples for the image size");
    return nullptr;
  }

  if (kind == 2) {
    if (!(shrink && step > 1)) {
      width = columns;
      height = rows;
      return static_cast<const unsigned char*>(samples);
    }
    const unsigned char* rgb = static_cast<const unsigned char*>(samples);
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t from = static_cast<size_t>(step) * (x + static_cast<size_t>(y) * columns) * 3;
        memcpy(&preview_[(static_cast<size_t>(y) * w + x) * 3], rgb + from, 3);
      }
  } else if (kind == 0) {
    const unsigned char* grey = static_cast<const unsigned char*>(samples);
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char g = grey[static_cast<size_t>(step) * (x + static_cast<size_t>(y) * columns)];
        if (invert) g = static_cast<unsigned char>(255 - g);
        unsigned char* px = &preview_[(static_cast<size_t>(y) * w + x) * 3];
        px[0] = px[1] = px[2] = g;
      }
  } else {
    const bool pet = modality == "PT";
    float centre = pet ? 10000.0f : 128.0f;
    float widthW = pet ? 20000.0f : 255.0f;
    if (readText(0x0028, 0x1050, text)) centre = static_cast<float>(atof(text.c_str()));
    if (readText(0x0028, 0x1051, text)) widthW = static_cast<float>(atof(text.c_str()));
    // A width below 1 (0 or negative in the file) would divide by zero.
    if (!(widthW >= 1.0f)) widthW = 1.0f;
    uint16_t representation = 0;
    if (getTagString(0x0028, 0x0103, value, sizeof value)) representation = atoi(value) != 0;
    float intercept = 0.0f, slope = 1.0f;
    if (readText(0x0028, 0x1052, text)) intercept = static_cast<float>(atof(text.c_str()));
    if (readText(0x0028, 0x1053, text)) slope = static_cast<float>(atof(text.c_str()));
    const float low = centre - 0.5f * widthW;
    const float factor = 255.0f / widthW;
    const Uint16* v16 = static_cast<const Uint16*>(samples);
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Uint16 raw = v16[static_cast<size_t>(step) * (x + static_cast<size_t>(y) * columns)];
        const float v = representation ? static_cast<float>(static_cast<Sint16>(raw))
                                       : static_cast<float>(raw);
        const float g = (v * slope + intercept - low) * factor;
        int grey = 0;  // also for NaN from a damaged slope or intercept
        if (g >= 255.0f)
          grey = 255;
        else if (g > 0.0f)
          grey = static_cast<int>(g);
        if (invert) grey = 255 - grey;
        unsigned char* px = &preview_[(static_cast<size_t>(y) * w + x) * 3];
        px[0] = px[1] = px[2] = static_cast<unsigned char>(grey);
      }
  }
  previewWidth_ = w;
  previewHeight_ = h;
  width = w;
  height = h;
  return preview_.data();
}

bool dcmReader::saveThumbnail(const char* path, bool shrink) {
  int width = 0, height = 0;
  const unsigned char* rgb = getPreviewRGB(width, height, shrink);
  if (rgb == nullptr) return false;
  ImageWriterCallback writer = imageWriterCallback();
  if (writer == nullptr) return fail("no image writer installed");
  if (!writer(static_cast<unsigned>(width), height, rgb, path)) return fail("the image writer failed");
  return true;
}

}  // namespace dcmSDK
