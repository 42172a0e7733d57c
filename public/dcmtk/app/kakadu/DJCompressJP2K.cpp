/*
 * Turns one raw frame into a JPEG 2000 code stream in a new array. Both encode() overloads only
 * add the width of the sample type and pass on to compress(), which takes the rate from rateFor(),
 * arranges the samples as the memory encoder reads them, runs it and copies the result out.
 * `precision` must be set before the first frame, since its initial 0 is refused for grey and
 * colour alike.
 */
#include "public/dcmtk/app/kakadu/DJCompressJP2K.h"

#include <cstring>
#include <vector>

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmjpeg/djdefine.h>
#include <dcmtk/dcmjpeg/djutils.h>

#include "public/dcmtk/app/kakadu/kduCompress.h"

namespace {

OFCondition noCodeStream() {
  return makeOFCondition(OFM_dcmjpeg, 0x0200, OF_error, "JPEG 2000 encoder produced no code stream");
}

}  // namespace

DJCompressJP2K::DJCompressJP2K(const DJCodecParameter* cp, int mode, Uint8 quality, Uint8 bitsPerSample)
    : cp_(cp), quality_(quality), bitsPerSample_(bitsPerSample), mode_(mode) {}

DJCompressJP2K::~DJCompressJP2K() = default;

OFCondition DJCompressJP2K::encode(Uint16 columns, Uint16 rows, EP_Interpretation interpr,
                                   Uint16 samplesPerPixel, Uint16* image_buffer, Uint8*& to,
                                   Uint32& length) {
  // 16 is the width of the storage, not of the data: 12-bit samples arrive here too, with
  // `precision` 12.
  return compress(columns, rows, interpr, samplesPerPixel, image_buffer, to, length, 16);
}

OFCondition DJCompressJP2K::encode(Uint16 columns, Uint16 rows, EP_Interpretation interpr,
                                   Uint16 samplesPerPixel, Uint8* image_buffer, Uint8*& to,
                                   Uint32& length) {
  return compress(columns, rows, interpr, samplesPerPixel, image_buffer, to, length, 8);
}

double DJCompressJP2K::rateFor(int mode, Uint8 quality, Uint16 columns, Uint16 rows) {
  // The lossless-only syntax is always coded reversibly, whatever the quality.
  if (mode == kModeLossless) return 0.0;
  // For quality 2 both sides must reach 601: a 600 x 1000 frame gets 6.0, a 601 x 601 frame 8.0.
  // The default quality 90 falls through to 0, which compress() takes as reversible.
  switch (quality) {
    case 1:
      return 4.0;
    case 2:
      return (columns >= 601 && rows >= 601) ? 8.0 : 6.0;
    case 3:
      return 16.0;
    default:
      return 0.0;
  }
}

OFCondition DJCompressJP2K::compress(Uint16 columns, Uint16 rows, EP_Interpretation interpr,
                                     Uint16 samplesPerPixel, const void* frame, Uint8*& to,
                                     Uint32& length, int sampleWidth) {
  // Cleared first so that each error return leaves a length of 0. `to` is written on success only,
  // so callers must check the condition before using it.
  length = 0;
  const double rate = rateFor(mode_, quality_, columns, rows);
  const bool reversible = rate <= 0.0;
  // Widened before multiplying: 65535 x 65535 is 4294836225, too large for the int that two Uint16
  // factors would be promoted to.
  const size_t n = static_cast<size_t>(columns) * rows;
  if (n == 0 || !frame) return EC_IllegalParameter;

  std::vector<unsigned char> input;
  const unsigned char* samples = nullptr;
  size_t inputBytes = 0;
  bool colour = false;
  if (samplesPerPixel == 3) {
    if (interpr != EPI_RGB || precision != 8 || sampleWidth != 8) return EC_IllegalParameter;
    const Uint8* rgb = static_cast<const Uint8*>(frame);
    input.resize(3 * n);
    // Splits interleaved pixels into three planes of n bytes. With n = 4, pixel 1 moves from bytes
    // 3, 4 and 5 to bytes 1, 5 and 9.
    for (size_t i = 0; i < n; ++i) {
      input[i] = rgb[3 * i];
      input[n + i] = rgb[3 * i + 1];
      input[2 * n + i] = rgb[3 * i + 2];
    }
    samples = input.data();
    inputBytes = 3 * n;
    colour = true;
  } else if (samplesPerPixel == 1) {
    // The precision must fit the storage: 12 is accepted with 16-bit samples and refused with
    // 8-bit ones.
    if (precision < 1 || precision > (sampleWidth <= 8 ? 8 : 16)) return EC_IllegalParameter;
    inputBytes = sampleWidth <= 8 ? n : (sampleWidth <= 16 ? 2 * n : 4 * n);
    samples = static_cast<const unsigned char*>(frame);
    if (sampleWidth > 8 && sampleWidth <= 16 && byteOrder == 1) {
      // The encoder reads most significant bytes first; the caller's frame stays as it is.
      input.resize(inputBytes);
      const unsigned char* src = samples;
      for (size_t i = 0; i < n; ++i) {
        // A sample 0x1234 stored as 34 12 is passed on as 12 34.
        input[2 * i] = src[2 * i + 1];
        input[2 * i + 1] = src[2 * i];
      }
      samples = input.data();
    }
  } else {
    return EC_IllegalParameter;
  }

  // A code stream may come out longer than the raw frame (noise coded losslessly): the
  // output area has room for that instead of cutting the stream.
  std::vector<unsigned char> out(inputBytes + inputBytes / 2 + 4096);
  int produced =
      colour ? jp2kEncodeRGBToMemory(samples, static_cast<int>(inputBytes), out.data(),
                                     static_cast<int>(out.size()), columns, rows,
                                     static_cast<float>(rate), reversible)
             : jp2kEncodeGrayToMemory(samples, static_cast<int>(inputBytes), out.data(),
                                      static_cast<int>(out.size()), columns, rows,
                                      static_cast<float>(rate), precision, reversible,
                                      signedSamples);
  if (produced <= 0) return noCodeStream();
  // DICOM fragments need an even length: 1001 bytes produced give 1002, and index 1001 is set to
  // zero below.
  Uint32 even = static_cast<Uint32>(produced + (produced & 1));
  // Allocated after the last error return, so a failed call leaves no array for the caller to
  // free.
  to = new Uint8[even];
  std::memcpy(to, out.data(), static_cast<size_t>(produced));
  if (even != static_cast<Uint32>(produced)) to[produced] = 0;
  length = even;
  return EC_Normal;
}
