#pragma once
// Reading slice headers and pixels through the DICOM layer's file reader; shared by the
// single-file reader, the series scan and the loading threads. Internal to the library.
#include <functional>
#include <string>

#include "public/dcmtk/app/dcmReader.h"

namespace rzImageSDK {

struct rzSlice;

/// What a file gave beside the slice header.
struct rzDcmFileHeader {
  std::string seriesUid;
  std::string sopInstanceUid;
  bool isImage = false;  ///< an image (rows, columns, bits), or a DICOM file that cannot be read
  bool damaged = false;  ///< the file is cut short
  /// Why the file was refused (None when it was read).
  dcmSDK::dcmRefusal refusal = dcmSDK::dcmRefusal::None;
};

/// Opens `path` with `reader` and fills the slice header (name = path).
/// @return false when the file cannot be opened as DICOM (header.isImage false) or when it
///   is an image that cannot be used (damaged, unsupported pixel layout); `error` says why.
bool readSliceHeader(dcmSDK::dcmReader& reader, const std::string& path, rzSlice& slice,
                     rzDcmFileHeader& header, std::string& error);

/// Makes the slice hold its values after its rescale, as floats (kPixelFloat, rescale 1 and
/// 0): the common scale of a series whose slices rescale differently. Grey slices only.
void holdRescaledValues(rzSlice& slice);

/// The window of the values of a grey slice's file after its rescale: from the lowest to
/// the highest (width at least 1). Decodes the file into storage of its own (`slice` keeps
/// its pixels). @return false for colour, for files of over 64 MB, and when the file cannot
/// be decoded.
bool valueWindow(dcmSDK::dcmReader& reader, const rzSlice& slice, float& width, float& centre);

/// Gives the slice storage of slice.pixelBytes() at slice.pixels; false when there is none.
using rzSliceStorage = std::function<bool(rzSlice&)>;

/// Decodes the file of `slice` (its name) into slice.pixels. When slice.pixels is null,
/// `storage` is asked for it, and only once the file is known to fill it: its stored bytes
/// are there, or the reader has decoded enough values. A header that claims more than its
/// file holds therefore costs no memory.
/// @param written [out] when given: true when this call wrote to slice.pixels, also when it
///   then failed (a read from the file that stopped part way); false when it wrote nothing.
/// @return false, with `error` set (valid UTF-8), when the file cannot be decoded, does not
///   match the header, or no storage is given.
bool decodeSlicePixels(dcmSDK::dcmReader& reader, rzSlice& slice, std::string& error,
                       const rzSliceStorage& storage = rzSliceStorage(), bool* written = nullptr);

}  // namespace rzImageSDK
