#pragma once

// Helpers shared by dcmReader and dcmFileInfo: the probe, the load options, the
// element lookup and the character-set handling. Only their .cpp files include this.
#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"

namespace dcmSDK {
namespace reader {

/// Values longer than this stay in the file and are read when first used.
constexpr Uint32 kMaxReadLength = 4096;

/// A fragment of encapsulated pixel data (items 1 ... I - 1): its length and whether it
/// opens a code stream of its syntax.
struct FragmentInfo {
  uint64_t length = 0;
  bool opensFrame = false;
};

/// Assigns the fragments to `frames` frames: one each when the counts agree (or there are
/// fewer fragments), by the basic offset table (`table`, `tableLength` bytes) when it
/// lists every frame, all of them for a single frame, else a new frame at every fragment
/// that opens a code stream (fragments after the last frame's are left out). `groups`
/// gets the fragment indices of each frame; it may hold fewer frames than asked. False
/// when the offset table does not fit the fragments.
bool groupFragments(const std::vector<FragmentInfo>& fragments, const Uint8* table,
                    size_t tableLength, int frames, std::vector<std::vector<int>>& groups);

/// The fewest bytes in which one frame of the encapsulated syntax can be coded: the
/// marker segments every code stream needs (JPEG and JPEG-LS: start of image, frame and
/// scan headers of one component, end of image; JPEG 2000: SOC, SIZ of one component,
/// COD, QCD, SOT and SOD; RLE: the 64-byte header and a run). 0 for other syntaxes.
uint64_t smallestFrameBytes(E_TransferSyntax xfer);

/// Sequences nested deeper than this are refused before the library parses the file
/// (its parser recurses per level); real data stays within a handful.
constexpr int kMaxSequenceNesting = 64;

/// Walks the element headers of the file without recursion and without reading values,
/// before the library parses it. Fails, with a condition of dcmConditions.h whose text
/// starts "damaged file", for sequences nested deeper than kMaxSequenceNesting, a sequence or a length in the
/// meta information that cannot be, and for more element headers than any real file
/// holds. With `metaOnly` only the meta information is walked. Files it cannot read
/// pass: the library reports them.
/// `found` (when given) gets the file's size and whether its meta information names the
/// deflated transfer syntax.
struct PreScanFacts {
  uint64_t size = 0;
  bool deflated = false;
};
OFCondition preScanFile(const char* path, bool metaOnly, PreScanFacts* found = nullptr);

/// Reads the file meta information alone (after the pre-scan of the meta information).
/// EC_FileMetaInfoHeaderMissing for files without preamble and meta header.
OFCondition probeMetaHeader(const char* path);

/// True when the file begins with the 128-byte preamble and "DICM": then the library never
/// finds its meta header missing, whatever follows (probeMetaHeader need not be asked).
bool hasPreambleAndPrefix(const char* path);

/// Loads `path` into `file`, once the whole file passed preScanFile(), with the reader's
/// options (transfer syntax and file format detected, group lengths unchanged, long values read when used). `cutShort` (when
/// given) tells whether a value left in the file reaches past the file's end (the file
/// was cut short); values whose declared length exceeds the whole file are dropped.
/// A file the parser stops at is read again with parsing errors ignored, so that it loads
/// as far as it parses; the parser's options are left as they were.
OFCondition loadWithReaderOptions(DcmFileFormat& file, const char* path,
                                  bool* cutShort = nullptr);

/// The element at the top level; when it is not there, the first one inside the sequences
/// (depth first).
OFCondition findElement(DcmItem* item, const DcmTagKey& key, DcmElement*& element);

/// Converts the data set to UTF-8 by its own Specific Character Set (items by theirs).
/// Writes the stored value of (0008,0005), found by the lookup rule (the top level, else
/// the first item that declares one), into `cachedCharset` (capacity 100, empty when the
/// file has none). Returns true when the data set was converted; false leaves it as
/// stored: no set found, a term not known, or a text byte outside ASCII where neither its
/// item nor one around it declares a set (the top level of a set declared in an item).
bool convertToUtf8(DcmFileFormat& file, char* cachedCharset);
/// The same for a data set alone (the storage server's received objects).
bool convertDataSetToUtf8(DcmItem* dataset, char* cachedCharset);

/// Strips leading and trailing white space (isspace) in place.
void stripSpace(std::string& text);

/// Passes a value that could not be converted to UTF-8 through the name-conversion hook
/// (output buffer of 256 bytes), when one is installed; otherwise unchanged.
std::string convertUnconvertedText(const std::string& text);

/// JPEG (1.2.840.10008.1.2.4.50 to .66 and .70), RLE and JPEG-LS: decoded by the library.
inline bool decodedByLibrary(E_TransferSyntax xfer) {
  return (xfer >= EXS_JPEGProcess1 && xfer <= EXS_RLELossless) || xfer == EXS_JPEGLSLossless ||
         xfer == EXS_JPEGLSLossy;
}

/// JPEG 2000 lossless only and JPEG 2000: decoded by the layer's own decoder.
inline bool isJpeg2000(E_TransferSyntax xfer) {
  return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
}

/// Copies at most size - 1 bytes of text into out and terminates it (size > 0); a UTF-8
/// character that does not fit is left out whole.
void copyCut(const std::string& text, char* out, int size);

/// A stored string value as callers get it: stripped; in a data set converted to UTF-8,
/// anything left that is not UTF-8 replaced by U+FFFD; otherwise through the
/// name-conversion hook when `convertNames` is 1.
std::string textValue(const std::string& stored, bool converted, int convertNames);

/// The value of an element stored as UN (a private element of an implicit-VR file, or
/// one the sender did not know) when its bytes are text: printable ASCII or UTF-8, blanks
/// and NUL padding at the end stripped. False for other elements and for binary values
/// (control bytes, or a single character padded with NUL, as a US of 100 would be).
bool unknownValueText(DcmElement* element, std::string& out);

}  // namespace reader
}  // namespace dcmSDK
