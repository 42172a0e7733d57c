#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DcmFileFormat;

namespace dcmSDK {

/// Why the reader refused a file or its pixels; dcmReader::refusalText gives the words a
/// user reads, dcmReader::lastError() the details.
enum class dcmRefusal {
  None = 0,
  Unreadable,         ///< no such file, or it cannot be read
  NotDicom,           ///< no DICOM preamble and file meta information
  Damaged,            ///< a header the library cannot parse, or impossible values in it
  CutShort,           ///< the file ends inside a value
  NotAnImage,         ///< no image attributes (a report, a plan, a directory)
  NoPixelData,        ///< image attributes without Pixel Data
  EmptyImage,         ///< Rows or Columns 0
  BadPixelModule,     ///< Bits Allocated, Bits Stored, Samples per Pixel that cannot be
  UnsupportedLayout,  ///< a pixel layout or colour model the reader cannot turn into values
  PixelDataShort,     ///< fewer pixel bytes than the image needs
  TooLarge,           ///< more pixels than memory or the stored data can hold
  NoDecoder,          ///< no decoder for the transfer syntax
  DecodeFailed,       ///< the decoder failed on the data
};

/// The pixel module of the open file, and what getPixels() makes of it.
struct dcmPixelLayout {
  int rows = 0;
  int columns = 0;
  int frames = 1;
  int samplesPerPixel = 1;  ///< as stored (1 for PALETTE COLOR)
  int bitsAllocated = 0;
  int bitsStored = 0;
  int highBit = 0;
  bool isSigned = false;    ///< Pixel Representation 1 (grey values only)
  int planar = 0;
  std::string photometric;  ///< as stored
  bool colour = false;      ///< getPixels() gives R, G, B
};

/// The reader of DICOM Part 10 files: one file open at a time, element values as text,
/// the pixel samples of all frames (JPEG, JPEG-LS and RLE decoded by the library, JPEG
/// 2000 by the layer's own decoder), 8-bit RGB previews and thumbnails.
///
/// One reader serves one thread at a time; give each worker its own. Pointers handed out
/// by the pixel and preview operations belong to the reader and stay valid until the
/// next loadFile() or the reader's destruction.
class dcmReader {
 public:
  /// Registers the codecs (once per process, see dcmCodecRegistry.h); nothing open.
  dcmReader();
  virtual ~dcmReader();
  dcmReader(const dcmReader&) = delete;
  dcmReader& operator=(const dcmReader&) = delete;

  /// Opens a Part 10 file, replacing the open one. Files without preamble and meta header
  /// are refused, and so are damaged files the library must not parse (sequences nested
  /// too deeply, impossible meta information: lastError() starts "cannot read the file:
  /// damaged file"). A file that is cut short opens as far as it parses and isDamaged()
  /// tells so. On failure the reader is empty and lastError() says why.
  bool loadFile(const char* path);

  /// Writes the element's value as text into `out` (`size` bytes, cut to size - 1 and
  /// zero-terminated, never inside a UTF-8 character). Strings are stripped of surrounding
  /// white space and, in a file with a Specific Character Set the reader knows (all the
  /// standard's terms, code extensions included), are UTF-8. A file with a text byte the
  /// sets in force cannot decode (a byte outside ASCII where no set is declared among them)
  /// is read as stored. A value stored as UN reads as text when its bytes are text
  /// (printable ASCII or UTF-8). Numbers that are not strings read as "%i" (or "%.5f" for 32-bit
  /// floats). (0008,0005) reads as stored in the file. An element missing at the top level
  /// is searched inside sequences (depth first; the first found serves): the shared and
  /// per-frame functional groups of enhanced multi-frame files.
  /// On failure `out` is zero-filled.
  bool getTagString(int group, int element, char* out, int size);

  /// The element's first value as unsigned 16-bit number; `out` is 0 on failure.
  bool getTagUint16(int group, int element, uint16_t& out);

  /// Pixel kind of getPixels(): 0 = 8-bit grey (8 bits allocated, or 1-bit pixels as 0
  /// and 1), 1 = 16-bit values (16 bits allocated, grey or R, G, B; signed 8-bit grey
  /// widened), 2 = 8-bit R, G, B (every colour model with 8 bits: RGB, YBR_FULL,
  /// YBR_FULL_422, YBR_PARTIAL_422, YBR_RCT and YBR_ICT after JPEG 2000, PALETTE COLOR with
  /// 8-bit tables), 3 = 32-bit values (grey or R, G, B). Fails for a layout getPixels()
  /// refuses before decoding.
  bool getPixelFormat(int& kind);

  /// The pixel module, checked: false (refusal() and lastError() say why) for missing or
  /// impossible values, for compressed frames too short to hold a code stream of their
  /// syntax or whose fragments do not give every frame (PixelDataShort), and for a decode
  /// that would hold more than the decode budget over all of its buffers (TooLarge).
  /// Top-level elements only: a value inside a sequence belongs to another image (an icon).
  bool getPixelLayout(dcmPixelLayout& layout);

  /// Samples of all frames, frame after frame, colour interleaved R, G, B: masked to Bits
  /// Stored (from High Bit), sign-extended when Pixel Representation is 1, colour models
  /// turned into RGB. Decoded once per open.
  /// @param kind [out] pixel kind as getPixelFormat().
  /// @param count [out] pixels (kinds 0 and 2) or values (kinds 1 and 3); 0 on failure.
  /// @return null on failure (see refusal() and lastError()).
  const void* getPixels(int& kind, int& count);

  /// The bytes of stored pixel data (all fragments when encapsulated), without reading
  /// them; 0 without Pixel Data.
  uint64_t storedPixelBytes();
  /// The most bytes of values the stored pixel data can decode to, from its length and
  /// transfer syntax (uncompressed: itself; RLE: 64 times; JPEG with Huffman codes, which
  /// take a bit at least for every sample of lossless JPEG and for every 8 by 8 block
  /// otherwise: 16 and 4,096 times); 0 when only the decoder can tell (JPEG-LS, whose runs
  /// take a bit for thousands of samples, and JPEG 2000).
  uint64_t decodedBytesBound();

  /// Where the open file keeps its pixel data as stored, so that it can be read without
  /// parsing the file again: uncompressed little-endian (explicit or implicit VR), the
  /// last value of the data set or followed by trailing padding only. False for any other
  /// layout; getPixels() then decodes.
  /// @param offset [out] byte offset of the value in the file.
  /// @param length [out] bytes of the value.
  bool getStoredPixelOffset(uint64_t& offset, uint64_t& length);

  /// Reads `bytes` of pixel data kept as getStoredPixelOffset() found it. False when the
  /// file no longer holds a Pixel Data value of at least that size at `offset` (it was
  /// changed or replaced since).
  static bool readStoredPixels(const char* path, uint64_t offset, void* out, size_t bytes);

  /// Sign extension of signed samples with `storedBits` (1..15) bits stored: the bits
  /// above them are cleared before the sign bit decides. Idempotent.
  static void extendSign(uint16_t* values, size_t count, int storedBits);

  /// Samples of `bytesPerSample` (1, 2 or 4) bytes masked to `bitsStored` bits (the low
  /// bits when highBit is bitsStored - 1) and, when `isSigned`, sign-extended. In place.
  static void maskSamples(void* values, size_t count, int bytesPerSample, int bitsStored,
                          int highBit, bool isSigned);

  /// Decoded JPEG 2000 frames of a file stored as JPEG 2000; decoded once per open.
  /// @param count [out] pixels decoded over all frames; 0 on failure.
  /// @param kind [in] the pixel kind wanted (0, 1 or 2); kind 1 gives machine order.
  const unsigned char* getJ2KPixels(int& count, int kind);

  /// An 8-bit RGB image (rows top to bottom) of the first frame, windowed for display.
  /// With `shrink`, images above 65,536 pixels are reduced by whole-number steps.
  const unsigned char* getPreviewRGB(int& width, int& height, bool shrink);

  /// Writes the preview through the image-writer hook; false without a hook.
  bool saveThumbnail(const char* path, bool shrink);

  /// Writes the open file again, pixel data coded as JPEG 2000 lossless only. Needs the
  /// JPEG 2000 encoder in the codec list. The open data set is not touched.
  bool saveAsJpeg2000(const char* path, int quality);

  /// True when the open file stores its pixel data compressed (JPEG, JPEG-LS, RLE,
  /// JPEG 2000); deflated files and uncompressed syntaxes answer false.
  bool usesCompression();

  /// True when the open file was cut short: a value reaches past the end of the file.
  bool isDamaged() const { return damaged_; }

  /// Why the last failed operation failed (empty after success of loadFile()).
  const char* lastError() const { return error_.c_str(); }
  /// The named reason of the last refusal (None after a successful loadFile()).
  dcmRefusal refusal() const { return refusal_; }
  /// Words a user reads for a refusal ("the file holds no image", ...).
  static const char* refusalText(dcmRefusal reason);

  /// Name-conversion switch, 0 (off) after construction. 1: string values that could not
  /// be converted to UTF-8 by the file's Specific Character Set (none given, or its
  /// conversion failed) go through the name-conversion hook (its output of at most 255
  /// bytes is taken); any other value returns them as stored. Owners set it right after construction
  /// to the interface language's number (readerNameConversion() in dcmReaderLanguage.h),
  /// so that it is on exactly for Chinese.
  int convertNames = 0;

 private:
  bool fail(const char* why);
  bool refuse(dcmRefusal reason, const std::string& why);
  const void* decodePixels(int& kind, int& count);
  // `frames`, when given, gets the fragment indices (0 = the first after the offset table)
  // of each frame that the checks passed.
  bool checkCompressedFrames(const dcmPixelLayout& layout,
                             std::vector<std::vector<int>>* frames = nullptr);
  bool withinDecodeBudget(const dcmPixelLayout& layout, uint64_t largestFrame);
  bool readText(int group, int element, std::string& out);
  const void* readNativePixels(int kind, int& count);
  bool decodeJ2KFrames(int kind);
  void clearCaches();

  bool converted_ = false;
  char cachedCharset_[100] = {};
  char path_[1024] = {};
  std::unique_ptr<DcmFileFormat> file_;
  bool damaged_ = false;
  std::string error_;
  dcmRefusal refusal_ = dcmRefusal::None;

  std::vector<unsigned char> j2kFrames_;  // decoded JPEG 2000 frames
  bool j2kDecoded_ = false;               // j2kFrames_ holds the result of a decode
  int j2kPixels_ = 0;
  std::vector<unsigned char> decoded_;  // values made from the stored samples
  const void* pixels_ = nullptr;        // what getPixels() handed out since the open
  int pixelKind_ = -1;
  int pixelCount_ = 0;
  bool pixelsTried_ = false;
  dcmRefusal failedRefusal_ = dcmRefusal::None;  // why getPixels() gave nothing
  std::string failedError_;
  std::vector<unsigned char> preview_;
  int previewWidth_ = 0;
  int previewHeight_ = 0;
  std::unique_ptr<char[]> text_;  // 1,024 bytes for values read as text
};

}  // namespace dcmSDK
