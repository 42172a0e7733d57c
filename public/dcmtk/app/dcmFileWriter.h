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

/// Writes `file` to `path` through a new temporary file in the target's folder, so that
/// readers never see part of it. A new name: the data is written out, renamed into place
/// and flushed with it in one flush (the journal commit holds both; the folder was
/// flushed when it was made, see createFoldersDurably); after a crash the name is there
/// whole or not at all. A replacement: the data is flushed (fdatasync), renamed over the
/// target, then the folder flushed; on any failure the old file stays as it was. The
/// temporary never stays behind.
/// Safe to call from several threads, also for the same target (the last rename wins).
/// @return EC_Normal, or a condition of the layer's table (dcmConditions.h) or of the
///   library's data set writer; the cause (errno) is logged under "dicom file writer".
///   Only a failed flush of the folder after a replacement (dcmCondition::FolderSync)
///   comes after the new file is in place; a new name whose flush failed is removed.
OFCondition writeFileAtomically(DcmFileFormat& file, const std::string& path,
                                const dcmFileEncoding& encoding);

/// The bytes writeFileAtomically() would write for `file` with `encoding` (the file's
/// size), found by encoding it without keeping the bytes. Changes the file as that write
/// does (meta header, group lengths, padding). Fails, with the library's condition, where
/// the write would fail to encode it: a data set whose pixel data has no representation
/// in the transfer syntax, such as compressed data written uncompressed.
OFCondition encodedFileBytes(DcmFileFormat& file, const dcmFileEncoding& encoding,
                             unsigned long long& bytes);

/// Creates `path` with every missing parent (mode 0700), each new folder's entry flushed
/// to disk by a sync of the folder that holds it. True when the folder exists.
bool createFoldersDurably(const std::string& path);

/// Flushes made by this process's writer so far (file data and folders), for benchmarks.
unsigned long long writerSyncCount();

}  // namespace dcmSDK
