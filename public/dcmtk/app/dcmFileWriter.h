#pragma once
// The one way the DICOM layer writes a DICOM file: readers of the target never see half
// of one, and a failure never harms a file already there.
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctypes.h"
#include "dcmtk/dcmdata/dcxfer.h"

class DcmFileFormat;
class OFCondition;

namespace dcmSDK {

/// How the data set is encoded in the file.
struct dcmFileEncoding {
  E_TransferSyntax xfer = EXS_LittleEndianExplicit;
  E_EncodingType lengths = EET_ExplicitLength;
  E_GrpLenEncoding groupLengths = EGL_recalcGL;
  E_PaddingEncoding padding = EPD_noChange;
  Uint32 filePad = 0;
  Uint32 itemPad = 0;
  /// With a new meta header carrying the program's identification; false writes the
  /// data set alone.
  bool metaHeader = true;
};

/// Writes `file` to `path`: into a new temporary file in the target's folder, its data
/// flushed to disk (fdatasync), renamed over the target, then the folder flushed so that
/// the name survives too. An existing file at `path` is
/// replaced whole or, on any failure, left as it was; the temporary never stays behind.
/// Safe to call from several threads, also for the same target (the last rename wins).
/// @return EC_Normal, or a condition of the layer's table (dcmConditions.h) or of the
///   library's data set writer; the cause (errno) is logged under "dicom file writer".
///   Only a failed flush of the folder (dcmCondition::FolderSync) comes after the new
///   file is in place.
OFCondition writeFileAtomically(DcmFileFormat& file, const std::string& path,
                                const dcmFileEncoding& encoding);

/// Creates `path` with every missing parent (mode 0700), each new folder's entry flushed
/// to disk by a sync of the folder that holds it. True when the folder exists.
bool createFoldersDurably(const std::string& path);

/// Flushes made by this process's writer so far (file data and folders), for benchmarks.
unsigned long long writerSyncCount();

}  // namespace dcmSDK
