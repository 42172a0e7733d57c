/*
 * Loads one DICOM file at a time and answers questions about single tags. A load first drops
 * everything kept from the previous file, then tells an unreadable file from one that is not DICOM
 * and one that is damaged, and finally converts the texts. The tag getters work on the data set
 * left in file_; a refused load leaves file_ null, and the data set lookups then return false.
 */
#include "public/dcmtk/app/dcmReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "public/dcmtk/app/dcmCodecRegistry.h"
#include "public/dcmtk/app/dcmReaderInternal.h"

namespace dcmSDK {

dcmReader::dcmReader() : text_(new char[1024]) {
  registerCodecs();
  dataDictionaryReady();
  // new char[] leaves the array uninitialised, so it is zeroed to hold an empty string from the
  // start.
  memset(text_.get(), 0, 1024);
}

dcmReader::~dcmReader() = default;

// Always returns false, so a caller can set the message and leave in one statement; refusal_ stays
// as it was.
bool dcmReader::fail(const char* why) {
  error_ = why;
  return false;
}

// clear() alone keeps a vector's capacity, so each buffer is also shrunk to let go of a large
// image's memory. The kind goes back to -1 because 0 is a real kind (8-bit grey).
void dcmReader::clearCaches() {
  j2kFrames_.clear();
  j2kFrames_.shrink_to_fit();
  j2kDecoded_ = false;
  j2kPixels_ = 0;
  decoded_.clear();
  decoded_.shrink_to_fit();
  pixels_ = nullptr;
  pixelKind_ = -1;
  pixelCount_ = 0;
  pixelsTried_ = false;
  failedRefusal_ = dcmRefusal::None;
  failedError_.clear();
  preview_.clear();
  preview_.shrink_to_fit();
  previewWidth_ = 0;
  previewHeight_ = 0;
}

// State is reset ahead of the first check, so even a refused load shows nothing of the previous
// file.
bool dcmReader::loadFile(const char* path) {
  converted_ = false;
  cachedCharset_[0] = '\0';
  path_[0] = '\0';
  damaged_ = false;
  error_.clear();
  refusal_ = dcmRefusal::None;
  clearCaches();
  if (path == nullptr || path[0] == '\0') {
    file_.reset();
    return refuse(dcmRefusal::Unreadable, "no file name");
  }
  if (access(path, R_OK) != 0) {
    file_.reset();
    return refuse(dcmRefusal::Unreadable, std::string("cannot read the file: ") + strerror(errno));
  }

  // The meta header alone is read only to tell a file that is not DICOM at all; one with
  // the preamble and prefix is read whole straight away (the load pre-scans it first).
  const OFCondition probe =
      reader::hasPreambleAndPrefix(path) ? EC_Normal : reader::probeMetaHeader(path);
  // Only a missing meta header means "not DICOM"; any other failed probe goes on to the full load,
  // whose own error is then reported.
  if (probe == EC_FileMetaInfoHeaderMissing) {
    file_.reset();
    return refuse(dcmRefusal::NotDicom, "not a DICOM file: no file meta information header");
  }

  if (!file_) file_.reset(new DcmFileFormat());
  // Damaged files load as far as they parse (the load's tolerant read).
  bool cutShort = false;
  const OFCondition cond = reader::loadWithReaderOptions(*file_, path, &cutShort);
  if (cond.bad()) {
    file_.reset();
    return refuse(dcmRefusal::Damaged, std::string("cannot read the file: ") + cond.text());
  }
  damaged_ = cutShort;
  // A truncated file still returns true, so a non-empty error_ does not by itself mean that the
  // load failed.
  if (damaged_) error_ = "the file is cut short";

  reader::copyCut(path, path_, sizeof path_);
  converted_ = reader::convertToUtf8(*file_, cachedCharset_);
  return true;
}

// The value of a string element, stripped; false when it is missing, not a string or
// empty. Values the file's character set could not convert pass the name hook.
bool dcmReader::readText(int group, int element, std::string& out) {
  out.clear();
  if (!file_) return false;
  DcmElement* elem = nullptr;
  if (reader::findElement(file_->getDataset(), DcmTagKey(group, element), elem).bad())
    return false;
  char* value = nullptr;
  if (elem->getString(value).bad() || value == nullptr || value[0] == '\0') return false;
  // The text ends at the first NUL or at the element's length, whichever comes first.
  out = reader::textValue(std::string(value, strnlen(value, elem->getLength())), converted_,
                          convertNames);
  return true;
}

bool dcmReader::getTagString(int group, int element, char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  // A kept character set is answered before the data set is looked at.
  if (group == 0x0008 && element == 0x0005 && cachedCharset_[0] != '\0') {
    reader::copyCut(cachedCharset_, out, size);
    return true;
  }
  memset(out, 0, static_cast<size_t>(size));
  if (!file_) return false;

  DcmItem* dataset = file_->getDataset();
  const DcmTagKey key(group, element);
  DcmElement* elem = nullptr;
  if (reader::findElement(dataset, key, elem).bad()) return false;

  std::string text;
  if (readText(group, element, text) || reader::unknownValueText(elem, text)) {
    reader::copyCut(text, out, size);
    return true;
  }

  char buffer[64];
  buffer[0] = '\0';
  Uint16 u16;
  Sint16 s16;
  Uint32 u32;
  Sint32 s32;
  Float32 f32;
  Uint8 u8;
  // The first getter that accepts the element decides the format, and only its first value is
  // printed. The longest result, a float near -3.4e38, takes 46 characters (sign, 39 digits,
  // point, five decimals) and fits the buffer.
  if (elem->getUint16(u16).good())
    snprintf(buffer, sizeof buffer, "%i", static_cast<int>(u16));
  else if (elem->getSint16(s16).good())
    snprintf(buffer, sizeof buffer, "%i", static_cast<int>(s16));
  else if (elem->getUint32(u32).good())
    snprintf(buffer, sizeof buffer, "%i", static_cast<int>(u32));
  else if (elem->getSint32(s32).good())
    snprintf(buffer, sizeof buffer, "%i", static_cast<int>(s32));
  else if (elem->getFloat32(f32).good())
    snprintf(buffer, sizeof buffer, "%.5f", static_cast<double>(f32));
  else if (elem->getUint8(u8).good())
    snprintf(buffer, sizeof buffer, "%i", static_cast<int>(u8));
  else
    return false;
  reader::copyCut(buffer, out, size);
  return true;
}

// On failure out is 0, which can also be a stored value, so only the return value tells them
// apart.
bool dcmReader::getTagUint16(int group, int element, uint16_t& out) {
  out = 0;
  if (!file_) return false;
  DcmElement* elem = nullptr;
  if (reader::findElement(file_->getDataset(), DcmTagKey(group, element), elem).bad())
    return false;
  Uint16 value = 0;
  if (elem->getUint16(value).bad()) return false;
  out = value;
  return true;
}

bool dcmReader::usesCompression() {
  if (!file_) return false;
  const E_TransferSyntax xfer = file_->getDataset()->getOriginalXfer();
  return reader::decodedByLibrary(xfer) || reader::isJpeg2000(xfer);
}

}  // namespace dcmSDK
