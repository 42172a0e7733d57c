/*
 * Turns a DICOM file into a slice record and, later, into pixels. readSliceHeader fills the
 * geometry, rescale and window and notes where the pixel bytes lie if they can be used as stored.
 * decodeSlicePixels reads those bytes directly when it can and otherwise decodes the file and
 * converts its samples to the record's pixel type. holdRescaledValues switches a record to float,
 * and the decoder then applies the slope and intercept it set aside. valueWindow decodes into a
 * private copy to measure the range of values.
 */
#include "public/imageSDK/viewer/rzDcmSliceIO.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "public/dcmtk/app/dcmCharset.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace rzImageSDK {
namespace {

constexpr int kTextSize = 1024;

// An absent tag and an empty value both clear out, so a caller that ignores the result never goes
// on with the text of an earlier tag.
bool tagText(dcmSDK::dcmReader& reader, int group, int element, std::string& out) {
  char buffer[kTextSize];
  if (!reader.getTagString(group, element, buffer, sizeof buffer) || buffer[0] == '\0') {
    out.clear();
    return false;
  }
  out = buffer;
  return true;
}

// The numbers of a backslash-separated value.
std::vector<double> numbers(const std::string& text) {
  // Parsing keeps what it has when a part is not a number: "1.5\2" gives 1.5 and 2, while the
  // empty part in "1\\3" ends the list after 1.
  std::vector<double> values;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    values.push_back(v);
    p = end;
    while (*p == ' ') ++p;
    if (*p != '\\') break;
    ++p;
  }
  return values;
}

// True guarantees at least one number, which is why callers read element 0 without a check; they
// test the size themselves when they need more.
bool tagNumbers(dcmSDK::dcmReader& reader, int group, int element, std::vector<double>& out) {
  std::string text;
  if (!tagText(reader, group, element, text)) return false;
  out = numbers(text);
  return !out.empty();
}

int modalityCode(const std::string& m) {
  if (m == "CT") return kModalityCT;
  if (m == "PT") return kModalityPT;
  if (m == "US") return kModalityUS;
  if (m == "MR") return kModalityMR;
  if (m == "DR" || m == "DX") return kModalityDX;
  if (m == "NM") return kModalityNM;
  if (m == "XA") return kModalityXA;
  return kModalityOther;
}

// Patient Position such as "HFS" or "FFDR": pose and entry codes.
void bodyPosition(const std::string& text, int& pose, int& entry) {
  // Unknown text keeps these defaults. "HFS" gives pose 0 and entry 0, "FFDR" gives pose 2 and
  // entry 1.
  pose = 0;
  entry = 2;
  if (text.size() < 3) return;
  if (text.compare(0, 2, "HF") == 0)
    entry = 0;
  else if (text.compare(0, 2, "FF") == 0)
    entry = 1;
  const std::string rest = text.substr(2);
  if (rest == "P")
    pose = 1;
  else if (rest == "DR")
    pose = 2;
  else if (rest == "DL")
    pose = 3;
}

void normalise(double* v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A vector of almost no length stays as it is instead of being divided by zero.
  if (n > 1e-12)
    for (int i = 0; i < 3; ++i) v[i] /= n;
}

}  // namespace

// On failure header.isImage separates a broken or unsupported image, which the folder scan
// reports, from a file that is no image at all, which it passes over silently.
bool readSliceHeader(dcmSDK::dcmReader& reader, const std::string& path, rzSlice& s,
                     rzDcmFileHeader& header, std::string& error) {
  header = rzDcmFileHeader();
  if (!reader.loadFile(path.c_str())) {
    header.refusal = reader.refusal();
    error = dcmSDK::toValidUtf8(reader.lastError());
    // A file with the DICOM preamble that cannot be read is a broken DICOM file.
    char magic[4] = {};
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      header.isImage = std::fseek(f, 128, SEEK_SET) == 0 && std::fread(magic, 1, 4, f) == 4 &&
                       std::memcmp(magic, "DICM", 4) == 0;
      std::fclose(f);
    }
    return false;
  }
  dcmSDK::dcmPixelLayout layout;
  if (!reader.getPixelLayout(layout)) {
    header.refusal = reader.refusal();
    header.isImage = header.refusal != dcmSDK::dcmRefusal::NotAnImage;
    // The details may quote the file's own bytes.
    error = std::string(dcmSDK::dcmReader::refusalText(header.refusal));
    if (std::string(reader.lastError()) != error) error += std::string(": ") + reader.lastError();
    error = dcmSDK::toValidUtf8(error);
    return false;
  }
  header.isImage = true;
  header.damaged = reader.isDamaged();
  if (header.damaged) {
    header.refusal = dcmSDK::dcmRefusal::CutShort;
    error = dcmSDK::dcmReader::refusalText(header.refusal);
    return false;
  }
  tagText(reader, 0x0020, 0x000e, header.seriesUid);
  tagText(reader, 0x0008, 0x0018, header.sopInstanceUid);

  const int bits = layout.bitsAllocated;
  s.columns = layout.columns;
  s.rows = layout.rows;
  s.components = 1;
  // One-bit samples widen to bytes and signed 8-bit ones to 16 bits. Their stored size then
  // differs from the sample size, so asStored below is false and they go through the decoder.
  if (layout.colour) {
    s.pixelType = kPixelRGB;
    s.components = 3;
  } else if (bits == 1 || (bits == 8 && !layout.isSigned)) {
    s.pixelType = kPixelUInt8;
  } else if (bits == 8 || bits == 16) {
    s.pixelType = layout.isSigned ? kPixelInt16 : kPixelUInt16;
  } else {
    s.pixelType = kPixelFloat;  // 32-bit values
  }

  std::string text;
  s.frames = layout.frames;

  std::vector<double> v;
  // Pixel Spacing comes first, and Imager Pixel Spacing is tried only when the former yields no
  // number. Unless two positive values are found, the spacing stays 1 by 1.
  s.spacingX = s.spacingY = 1.0f;
  if ((tagNumbers(reader, 0x0028, 0x0030, v) || tagNumbers(reader, 0x0018, 0x1164, v)) &&
      v.size() >= 2 && v[0] > 0 && v[1] > 0) {
    s.spacingY = static_cast<float>(v[0]);  // between rows
    s.spacingX = static_cast<float>(v[1]);  // between columns
  }
  s.thickness = tagNumbers(reader, 0x0018, 0x0050, v) ? static_cast<float>(v[0]) : 0.0f;

  double row[3] = {1, 0, 0}, col[3] = {0, 1, 0};
  s.hasOrientation = tagNumbers(reader, 0x0020, 0x0037, v) && v.size() >= 6;
  if (s.hasOrientation) {
    for (int i = 0; i < 3; ++i) {
      row[i] = v[i];
      col[i] = v[3 + i];
    }
    normalise(row);
    normalise(col);
  }
  // The normal is row cross column: (1,0,0) and (0,1,0) give (0,0,1). Parallel directions give a
  // zero vector, which normalise leaves alone.
  double normal[3] = {row[1] * col[2] - row[2] * col[1], row[2] * col[0] - row[0] * col[2],
                      row[0] * col[1] - row[1] * col[0]};
  normalise(normal);
  double origin[3] = {0, 0, 0};
  s.hasPosition = tagNumbers(reader, 0x0020, 0x0032, v) && v.size() >= 3;
  if (s.hasPosition)
    for (int i = 0; i < 3; ++i) origin[i] = v[i];
  // Four values per column: row direction at 0, column direction at 4, normal at 8, position at
  // 12. The scan reads the normal and position at these offsets to sort slices and to find
  // repeated positions.
  float m[16] = {};
  for (int i = 0; i < 3; ++i) {
    m[i] = static_cast<float>(row[i]);
    m[4 + i] = static_cast<float>(col[i]);
    m[8 + i] = static_cast<float>(normal[i]);
    m[12 + i] = static_cast<float>(origin[i]);
  }
  m[15] = 1.0f;
  s.matrix.set(m);

  tagText(reader, 0x0008, 0x0060, text);
  s.modality = modalityCode(text);
  s.imageKind = s.modality;
  tagText(reader, 0x0018, 0x5100, text);
  bodyPosition(text, s.patientPosition, s.patientEntry);
  // The file's patient coordinates become the viewers' scene coordinates.
  for (int c = 0; c < 4; ++c) {
    // The position in column 3 goes through the same mapping as the three directions, so they stay
    // consistent. The fourth value of each column is left alone. This needs the codes that
    // bodyPosition has just set.
    float* column = s.matrix.m + 4 * c;
    const ge::Vec3 v = sceneFromPatient(s.patientPosition, s.patientEntry,
                                        ge::Vec3(column[0], column[1], column[2]));
    column[0] = v.x;
    column[1] = v.y;
    column[2] = v.z;
  }

  s.rescaleSlope = 1.0f;
  s.rescaleIntercept = 0.0f;
  // A slope of 0 would turn every value into the intercept, so it is ignored and 1 stays.
  if (tagNumbers(reader, 0x0028, 0x1053, v) && v[0] != 0.0)
    s.rescaleSlope = static_cast<float>(v[0]);
  if (tagNumbers(reader, 0x0028, 0x1052, v)) s.rescaleIntercept = static_cast<float>(v[0]);

  std::vector<double> width, centre;
  if (tagNumbers(reader, 0x0028, 0x1051, width) && tagNumbers(reader, 0x0028, 0x1050, centre) &&
      width[0] > 0) {
    s.windowWidth = static_cast<float>(width[0]);
    s.windowCenter = static_cast<float>(centre[0]);
    s.windowMadeUp = false;
  } else {
    // Without a stored window: the whole range of the stored bits, in output units.
    const double range = std::ldexp(1.0, layout.bitsStored);
    // Twelve unsigned bits with slope 1 and intercept -1024 give width 4096 and centre 1024. The
    // windowMadeUp flag lets the scan and rzDcmReader replace this guess by a measured window.
    const double low = layout.isSigned ? -range / 2 : 0.0;
    s.windowWidth = static_cast<float>(range * std::fabs(s.rescaleSlope));
    s.windowCenter = static_cast<float>((low + range / 2) * s.rescaleSlope + s.rescaleIntercept);
    s.windowMadeUp = true;
  }
  // This has to follow the window above, which still needs the file's slope and intercept; the
  // call resets them to 1 and 0.
  if (s.pixelType == kPixelFloat) holdRescaledValues(s);

  tagText(reader, 0x0028, 0x0004, text);
  s.photometric = text == "MONOCHROME1"   ? kPhotometricMono1
                  : text == "MONOCHROME2" ? kPhotometricMono2
                                          : kPhotometricColor;
  s.instanceNumber = tagText(reader, 0x0020, 0x0013, text) ? std::atoi(text.c_str()) : 0;
  s.name = path;
  s.fileHash = rzSlice::hashName(path);

  // Pixels kept as stored (grey of 8 or 16 bits, RGB by pixel) are read straight from the
  // file by the loading threads; every other layout is decoded by the reader.
  const bool asStored =
      layout.highBit + 1 == layout.bitsStored &&
      ((!layout.colour && (s.pixelType == kPixelUInt8 || s.pixelType == kPixelInt16 ||
                           s.pixelType == kPixelUInt16) &&
        bits == 8 * rzSlice::bytesPerSample(s.pixelType)) ||
       (layout.colour && layout.photometric == "RGB" && layout.planar == 0 && bits == 8));
  uint64_t offset = 0, length = 0;
  s.storedOffset = 0;
  s.storedBits = 0;
  // Offset 0 marks a slice that must be decoded. storedBits is set only when samples have spare
  // high bits: 12 bits in a 16-bit sample give 12, a full 16 leave it at 0.
  if (asStored && reader.getStoredPixelOffset(offset, length) && length >= s.pixelBytes()) {
    s.storedOffset = offset;
    if (layout.bitsStored < bits) s.storedBits = layout.bitsStored;
  }
  return true;
}

// Moves the file's rescale to fileSlope and fileIntercept, for the decoder to apply, and leaves an
// identity rescale so that it is not applied twice. With slope 2 and intercept 5 a stored 10 is
// later held as 25. RGB slices stay unchanged.
void holdRescaledValues(rzSlice& s) {
  if (s.pixelType == kPixelRGB) return;
  s.fileSlope = s.rescaleSlope;
  s.fileIntercept = s.rescaleIntercept;
  s.rescaleSlope = 1.0f;
  s.rescaleIntercept = 0.0f;
  s.pixelType = kPixelFloat;
  s.storedOffset = 0;  // decoded, then rescaled
  s.storedBits = 0;
}

namespace {

// True when the file still holds the slice's stored bytes where the scan found them.
bool storedBytesPresent(const rzSlice& s) {
  // An offset of 1000 with one 512 x 512 frame of 16-bit samples needs a file of at least 525288
  // bytes.
  struct stat st;
  return s.storedOffset != 0 && ::stat(s.name.c_str(), &st) == 0 &&
         static_cast<uint64_t>(st.st_size) >= s.storedOffset + s.pixelBytes();
}

bool readStoredSlicePixels(rzSlice& s) {
  if (!dcmSDK::dcmReader::readStoredPixels(s.name.c_str(), s.storedOffset, s.pixels,
                                           s.pixelBytes()))
    return false;
  // The high bit is storedBits - 1 because readSliceHeader accepts only samples that start at bit
  // 0.
  if (s.storedBits > 0) {
    const int bytes = rzSlice::bytesPerSample(s.pixelType);
    dcmSDK::dcmReader::maskSamples(s.pixels, s.pixelBytes() / bytes, bytes, s.storedBits,
                                   s.storedBits - 1, s.pixelType == kPixelInt16);
  }
  return true;
}

bool fail(std::string& error, const std::string& why) {
  error = dcmSDK::toValidUtf8(why);
  return false;
}

}  // namespace

bool decodeSlicePixels(dcmSDK::dcmReader& reader, rzSlice& s, std::string& error,
                       const rzSliceStorage& storage, bool* written) {
  if (written) *written = false;
  if (!s.pixels && !storage) return fail(error, "no pixel storage");
  // The callback must set s.pixels. After a failed direct read the second call then finds that
  // memory and does not ask again.
  auto haveStorage = [&] { return s.pixels || storage(s); };
  // A file changed since the scan no longer passes the stored-layout check and is decoded.
  if (storedBytesPresent(s)) {
    if (!haveStorage()) return fail(error, "not enough memory for the pixels");
    if (written) *written = true;  // a read that fails part way leaves bytes behind
    if (readStoredSlicePixels(s)) return true;
  }
  if (!reader.loadFile(s.name.c_str())) return fail(error, reader.lastError());
  // As used below, kind 0 means bytes, 1 means 16-bit values, 2 means RGB byte triples counted by
  // pixel, and 3 means 32-bit values.
  int kind = -1, count = 0;
  const void* samples = reader.getPixels(kind, count);
  if (!samples) return fail(error, reader.lastError());
  dcmSDK::dcmPixelLayout layout;
  if (!reader.getPixelLayout(layout)) return fail(error, reader.lastError());
  // The cast comes first so that the product is not computed as int: 2000 x 2000 x 600 frames is
  // 2400000000, more than an int holds.
  const size_t pixels = static_cast<size_t>(s.columns) * s.rows * s.frames;
  const bool colourValues = layout.colour;
  // Values handed out by the reader: one per pixel, or three for colour.
  const size_t values = kind == 2 ? static_cast<size_t>(count) * 3 : static_cast<size_t>(count);
  const size_t wanted = pixels * (s.pixelType == kPixelRGB ? 3 : 1);
  // The file is opened anew here and may differ from the one the record was made from, so its
  // layout is compared with the record before anything is copied.
  const bool fits = s.pixelType == kPixelRGB ? colourValues : !colourValues;
  // The pixel types each kind of values converts to.
  bool converts = false;
  // Grey integer types refuse wider samples, which they could not hold. Float takes every kind,
  // and RGB takes all but single bytes.
  switch (s.pixelType) {
    case kPixelUInt8: converts = kind == 0; break;
    case kPixelInt16:
    case kPixelUInt16: converts = kind == 0 || kind == 1; break;
    case kPixelFloat: converts = true; break;
    case kPixelRGB: converts = kind != 0; break;
    default: break;
  }
  if (!fits || kind < 0 || kind > 3 || !converts)
    return fail(error, "pixel layout differs from the header");
  // Surplus values are accepted, and only the first ones wanted are copied.
  if (values < wanted)
    return fail(error, "pixel data shorter than " + std::to_string(pixels) + " pixels");
  // Only now, with the values decoded, does the slice take its memory.
  if (!haveStorage()) return fail(error, "not enough memory for the pixels");
  if (written) *written = true;
  // Signed or unsigned grey value i of any kind.
  auto grey = [&](size_t i) -> double {
    switch (kind) {
      case 0: return static_cast<const uint8_t*>(samples)[i];
      case 1: {
        const uint16_t v = static_cast<const uint16_t*>(samples)[i];
        // The 16-bit pattern 0xFFFF becomes -1 in signed data and 65535 otherwise.
        return layout.isSigned ? static_cast<double>(static_cast<int16_t>(v)) : v;
      }
      default: {
        const uint32_t v = static_cast<const uint32_t*>(samples)[i];
        return layout.isSigned ? static_cast<double>(static_cast<int32_t>(v)) : v;
      }
    }
  };
  switch (s.pixelType) {
    case kPixelUInt8:
      std::memcpy(s.pixels, samples, pixels);
      return true;
    case kPixelInt16:
    case kPixelUInt16:
      // Equal sample sizes allow a plain copy, whether signed or not, as the bits stay the same.
      if (kind == 1) {
        std::memcpy(s.pixels, samples, pixels * 2);
      } else {
        auto* out = static_cast<uint16_t*>(s.pixels);
        for (size_t i = 0; i < pixels; ++i) out[i] = static_cast<const uint8_t*>(samples)[i];
      }
      return true;
    case kPixelFloat: {
      auto* out = static_cast<float*>(s.pixels);
      // The file's own factors are needed here, as rescaleSlope and rescaleIntercept are already
      // the identity for a slice that holdRescaledValues has converted.
      const double slope = s.fileSlope, intercept = s.fileIntercept;
      for (size_t i = 0; i < pixels; ++i)
        out[i] = static_cast<float>(grey(i) * slope + intercept);
      return true;
    }
    default: {  // kPixelRGB
      if (kind == 2) {
        std::memcpy(s.pixels, samples, pixels * 3);
        return true;
      }
      // 16- and 32-bit colour to 8 bits, rounded.
      const int bitsOf = layout.photometric == "PALETTE COLOR" ? 16 : layout.bitsStored;
      const uint64_t top = bitsOf >= 32 ? 0xffffffffull : ((1ull << bitsOf) - 1);
      auto* out = static_cast<uint8_t*>(s.pixels);
      for (size_t i = 0; i < pixels * 3; ++i) {
        const uint64_t v = kind == 1 ? static_cast<const uint16_t*>(samples)[i]
                                     : static_cast<const uint32_t*>(samples)[i];
        // Adding half of top rounds to nearest: with 12 bits, 2048 becomes (522240 + 2047) / 4095
        // = 128. Values above top are clamped to 255, and 64-bit arithmetic keeps the product from
        // overflowing.
        const uint64_t scaled = (std::min(v, top) * 255 + top / 2) / top;
        out[i] = static_cast<uint8_t>(scaled);
      }
      return true;
    }
  }
}

// Works on a header copy, so the slice itself gets no pixels. When it returns false, width and
// centre are untouched and callers keep the window they had.
bool valueWindow(dcmSDK::dcmReader& reader, const rzSlice& slice, float& width, float& centre) {
  constexpr size_t kLargest = 64u << 20;
  const size_t bytes = slice.pixelBytes();
  if (slice.pixelType == kPixelRGB || bytes == 0 || bytes > kLargest) return false;
  rzSlice copy;
  copy.copyHeader(slice);
  std::vector<double> storage;
  auto give = [&](rzSlice& s) {
    // Storage made of doubles is aligned for every sample type used below. The size rounds up, so
    // 10 bytes take 2 doubles.
    storage.resize((bytes + sizeof(double) - 1) / sizeof(double));
    s.pixels = storage.data();
    return true;
  };
  std::string error;
  const bool decoded = decodeSlicePixels(reader, copy, error, give);
  // The memory belongs to the local vector, so the copy must not keep pointing to it.
  copy.pixels = nullptr;
  if (!decoded) return false;
  const size_t count = bytes / rzSlice::bytesPerSample(slice.pixelType);
  double lowest = 0, highest = 0;
  auto span = [&](const auto* v) {
    // The check for zero bytes above ensures a first element, so both results can be dereferenced.
    const auto range = std::minmax_element(v, v + count);
    lowest = *range.first;
    highest = *range.second;
  };
  const void* values = storage.data();
  switch (slice.pixelType) {
    case kPixelUInt8: span(static_cast<const uint8_t*>(values)); break;
    case kPixelInt16: span(static_cast<const int16_t*>(values)); break;
    case kPixelUInt16: span(static_cast<const uint16_t*>(values)); break;
    case kPixelFloat: span(static_cast<const float*>(values)); break;
    default: return false;
  }
  // Values 0 to 1000 with slope 2 and intercept -100 give -100 and 1900, hence width 2000 and
  // centre 900.
  const double a = lowest * slice.rescaleSlope + slice.rescaleIntercept;
  const double b = highest * slice.rescaleSlope + slice.rescaleIntercept;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  // A negative slope puts b below a, hence the absolute value. The minimum of 1 keeps an image of
  // one constant value from getting a window of no width.
  width = static_cast<float>(std::max(std::fabs(b - a), 1.0));
  centre = static_cast<float>((a + b) / 2);
  return true;
}

}  // namespace rzImageSDK
