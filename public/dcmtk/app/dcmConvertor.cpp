/*
 * Writes new DICOM files out of existing ones. Two paths lay 16-bit grey pixels over a copy of a
 * header file, convertWithHeader() with samples from memory and convert() with samples from the
 * raw loader callback; copyAsDerived() instead rewrites a file under a new identity. The first two
 * share the header cached by loadHeader(): each call edits its own copy and reads the source UIDs
 * and numbers from the cached one. All three finish in saveWithIdentity(), so a failure before
 * that step leaves the destination untouched.
 */
#include "public/dcmtk/app/dcmConvertor.h"

#include <cstdio>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmConvertorInternal.h"
#include "public/dcmtk/app/dcmFileWriter.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmIdentity.h"
#include "public/dcmtk/app/dcmParseScope.h"

namespace dcmSDK {
namespace {

OFLogger& convertLogger() {
  static OFLogger l = OFLog::getLogger("dicom convert");
  return l;
}

bool put(DcmDataset* ds, const DcmTagKey& tag, const std::string& value) {
  return ds->putAndInsertString(tag, value.c_str()).good();
}

// Request fields are fixed-size arrays that may be filled to the last byte without a terminator;
// strnlen keeps the read inside the field.
std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Returns all values of the element joined by backslashes. An empty result can also mean that the
// lookup failed, and `present` tells the two apart.
std::string headerValue(DcmDataset* ds, const DcmTagKey& tag, bool* present = nullptr) {
  OFString v;
  const bool ok = ds->findAndGetOFStringArray(tag, v).good();
  if (present != nullptr) *present = ok;
  return ok ? std::string(v.c_str()) : std::string();
}

// Pixel Spacing holds the distance between rows first and the distance between columns second,
// hence the order of the parameters.
std::string spacingText(float betweenRows, float alongRow) {
  return format("%.7f\\%.7f", betweenRows, alongRow);
}
std::string positionText(const float* p) { return format("%.3f\\%.3f\\%.3f", p[0], p[1], p[2]); }
std::string orientationText(const float* o) {
  return format("%.7f\\%.7f\\%.7f\\%.7f\\%.7f\\%.7f", o[0], o[1], o[2], o[3], o[4], o[5]);
}

// 65535 is the most that the 16-bit Rows and Columns elements can hold; the later casts to Uint16
// rely on this check.
bool validSize(int32_t rows, int32_t columns) {
  return rows > 0 && columns > 0 && rows <= 65535 && columns <= 65535;
}

// The new data set: a copy of the header's, in explicit little endian, with the image
// pixel module left to the caller. Null when the copy cannot be written that way.
std::unique_ptr<DcmFileFormat> copyHeader(DcmFileFormat& header) {
  std::unique_ptr<DcmFileFormat> out(new DcmFileFormat(header.getDataset()));
  DcmDataset* ds = out->getDataset();
  ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
  if (!ds->canWriteXfer(EXS_LittleEndianExplicit)) return nullptr;
  ds->transferEnd();
  // One grey frame follows, whatever the header's image was.
  delete ds->remove(DCM_NumberOfFrames);
  // remove() only detaches an element and leaves it to the caller to delete; for an absent element
  // it gives null, which delete accepts.
  delete ds->remove(DCM_PlanarConfiguration);
  return out;
}

// "DERIVED\SECONDARY", followed by the source's own values from the third on (which
// some image types require, such as AXIAL for CT).
std::string derivedImageType(DcmDataset* source) {
  // Index 2 is the third value: ORIGINAL\PRIMARY\AXIAL becomes DERIVED\SECONDARY\AXIAL, while a
  // source with two values or none yields just the fixed pair.
  std::string type = "DERIVED\\SECONDARY";
  OFString v;
  for (unsigned long i = 2; source->findAndGetOFString(DCM_ImageType, v, i).good(); ++i)
    type += "\\" + std::string(v.c_str());
  return type;
}

// High bits 9 to 15 stand for 10 to 16 stored bits, which fit the 16 bits allocated per sample;
// BitsStored is later written as highBit + 1.
bool highBitSupported(int32_t highBit) {
  if (highBit >= 9 && highBit <= 15) return true;
  log("Write Dicom file: do not support this highbit");
  return false;
}

}  // namespace

// Callers get only a bool, so the reason for a failed write is logged here, where the condition is
// still known.
bool saveWithIdentity(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                      E_EncodingType encoding, E_PaddingEncoding padding) {
  dcmFileEncoding enc;
  enc.xfer = xfer;
  enc.lengths = encoding;
  enc.padding = padding;
  const OFCondition cond = writeFileAtomically(file, path, enc);
  if (cond.bad()) OFLOG_ERROR(convertLogger(), "cannot write " << path << ": " << cond.text());
  return cond.good();
}

dcmConvertor::dcmConvertor() = default;
dcmConvertor::~dcmConvertor() = default;

// The result depends on the arguments alone, so images written by separate calls can agree on a
// study or series UID. The "|" keeps pairs such as "1.2" with "3" and "1." with "23" from hashing
// the same text.
std::string dcmConvertor::deriveUID(const char* root, const std::string& source,
                                    const std::string& suffix) {
  // A decimal 64-bit hash has no leading zero and at most 20 digits, so the UID stays
  // within 64 characters under the program's roots.
  return std::string(root) + "." + hashText(source + "|" + suffix);
}

// A generated UID that is too long or malformed is replaced by a hash of itself; since the
// generator's text differs from call to call, so does the input of the hash.
std::string dcmConvertor::newUID(const char* root) {
  char buffer[100];
  dcmGenerateUniqueIdentifier(buffer, root);
  std::string uid = buffer;
  if (uid.size() > 64 || !isValidUID(uid)) uid = deriveUID(root, uid, "");
  return uid;
}

// A DICOM decimal string may have at most 16 characters, so significant digits are dropped until
// the text fits. -1.23456789123e-05 takes 18 characters with 12 digits and fits with 10, as
// -1.234567891e-05.
std::string dcmConvertor::formatDS(double value) {
  for (int digits = 12; digits > 0; --digits) {
    const std::string s = format("%.*g", digits, value);
    if (s.size() <= 16) return s;
  }
  return "0";
}

// Keeps the last header parsed, so a run of images over one header file reads it once. The cache
// is an unguarded member, so one converter must not serve two threads at a time.
bool dcmConvertor::loadHeader(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    headerPath_.clear();
    return false;
  }
  // The path alone is the key: a file replaced on disk under the same path is not read again while
  // it stays cached.
  if (header_ && headerPath_ == path) return true;
  header_.reset(new DcmFileFormat);
  OFCondition cond;
  {
    // The block ends the strict scope as soon as loading is over, so that it covers this parse
    // only.
    const dcmParseScope strict(dcmParseScope::Strict);
    cond = header_->loadFile(path, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
  }
  if (cond.bad()) {
    // Header and path must go together: at this point headerPath_ still names the previous file,
    // and a later request for that file would otherwise be given the remains of this load.
    header_.reset();
    headerPath_.clear();
    return false;
  }
  // The header's own pixels are never used: drop them once instead of copying them for
  // every image written over this header.
  delete header_->getDataset()->remove(DCM_PixelData);
  headerPath_ = path;
  return true;
}

bool dcmConvertor::convertWithHeader(const HEADER_ConvertorData& r) {
  if (r.pixels == nullptr || r.outputPath[0] == '\0') return false;
  if (!highBitSupported(r.highBit) || !validSize(r.rows, r.columns)) return false;
  if (!loadHeader(text(r.headerPath, sizeof r.headerPath).c_str())) return false;
  std::unique_ptr<DcmFileFormat> out = copyHeader(*header_);
  if (!out) return false;
  DcmDataset* ds = out->getDataset();

  // The results of these three are ignored, so an image is still written when its type or series
  // date and time cannot be set. The chain that follows is mandatory: the first element that fails
  // ends the conversion.
  put(ds, DCM_ImageType, derivedImageType(header_->getDataset()));
  put(ds, DCM_SeriesDate, text(r.seriesDate, sizeof r.seriesDate));
  put(ds, DCM_SeriesTime, text(r.seriesTime, sizeof r.seriesTime));
  bool ok = put(ds, DCM_PhotometricInterpretation, "MONOCHROME2") &&
            ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good() &&
            ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(r.rows)).good() &&
            ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(r.columns)).good() &&
            put(ds, DCM_WindowCenter, format("%.2f", r.windowCenter)) &&
            put(ds, DCM_WindowWidth, format("%.2f", r.windowWidth)) &&
            ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(r.highBit)).good() &&
            ds->putAndInsertUint16(DCM_BitsAllocated, 16).good() &&
            ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(r.highBit + 1)).good() &&
            ds->putAndInsertUint16(DCM_PixelRepresentation, r.pixelRepresentation ? 1 : 0).good() &&
            put(ds, DCM_RescaleSlope, formatDS(r.rescaleSlope)) &&
            put(ds, DCM_RescaleIntercept, format("%.3f", r.rescaleIntercept)) &&
            put(ds, DCM_PixelSpacing, spacingText(r.spacingBetweenRows, r.spacingAlongRow)) &&
            put(ds, DCM_ImagePositionPatient, positionText(r.position)) &&
            put(ds, DCM_ImageOrientationPatient, orientationText(r.orientation)) &&
            put(ds, DCM_InstanceNumber, text(r.instanceNumber, sizeof r.instanceNumber));
  if (!ok) return false;

  // Every derived image gets UIDs of its own under the program's root. Derived UIDs stand
  // for (header UID, request text), so the slices of one save share their series.
  DcmDataset* src = header_->getDataset();
  const std::string study = text(r.studyInstanceUID, sizeof r.studyInstanceUID);
  const std::string series = text(r.seriesInstanceUID, sizeof r.seriesInstanceUID);
  const std::string instance = text(r.sopInstanceUID, sizeof r.sopInstanceUID);
  const std::string headerStudy = headerValue(src, DCM_StudyInstanceUID);
  const std::string studyUID = deriveUID(kStudyUIDRoot, headerStudy, study);
  // With deriveUIDs, the same request over the same header repeats its series and instance UIDs.
  // Without it, the series UID hangs on the header's study UID, so headers from different series
  // of one study lead to one new series, and each image gets a fresh instance UID.
  const std::string seriesUID = r.deriveUIDs
                                    ? deriveUID(kSeriesUIDRoot, headerValue(src, DCM_SeriesInstanceUID), series)
                                    : deriveUID(kSeriesUIDRoot, headerStudy, series);
  const std::string sopUID = r.deriveUIDs
                                 ? deriveUID(kInstanceUIDRoot, headerValue(src, DCM_SOPInstanceUID), instance)
                                 : newUID(kInstanceUIDRoot);
  ok = put(ds, DCM_StudyInstanceUID, studyUID) && put(ds, DCM_SeriesInstanceUID, seriesUID) &&
       put(ds, DCM_SOPInstanceUID, sopUID) &&
       put(ds, DCM_StudyID, text(r.studyID, sizeof r.studyID)) &&
       put(ds, DCM_SeriesNumber, text(r.seriesNumber, sizeof r.seriesNumber));
  if (!ok) return false;

  // A file without its pixels would be announced as a saved image.
  const unsigned long count = static_cast<unsigned long>(r.rows) * static_cast<unsigned long>(r.columns);
  // The count is in samples, not bytes: 512 x 512 gives 262144, and r.pixels must hold that many.
  // Even 65535 x 65535 fits a 32-bit unsigned long.
  if (ds->putAndInsertUint16Array(DCM_PixelData, r.pixels, count).bad()) return false;
  return saveWithIdentity(*out, text(r.outputPath, sizeof r.outputPath), EXS_LittleEndianExplicit,
              EET_ExplicitLength, EPD_withoutPadding);
}

bool dcmConvertor::convert(const PIXEL_ConvertorData& r) {
  const std::string rawPath = text(r.rawPath, sizeof r.rawPath);
  const std::string outputPath = text(r.outputPath, sizeof r.outputPath);
  if (rawPath.empty() || outputPath.empty()) return false;
  if (!highBitSupported(r.highBit) || !validSize(r.rows, r.columns)) return false;
  if (!loadHeader(text(r.headerPath, sizeof r.headerPath).c_str())) return false;
  std::unique_ptr<DcmFileFormat> out = copyHeader(*header_);
  if (!out) return false;
  DcmDataset* ds = out->getDataset();
  // This path does not overwrite the photometric interpretation as convertWithHeader() does, so a
  // header that declares anything else is refused.
  if (headerValue(ds, DCM_PhotometricInterpretation) != "MONOCHROME2") return false;

  put(ds, DCM_ImageType, derivedImageType(header_->getDataset()));
  put(ds, DCM_SeriesDate, text(r.seriesDate, sizeof r.seriesDate));
  put(ds, DCM_SeriesTime, text(r.seriesTime, sizeof r.seriesTime));
  bool ok = ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good() &&
            ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(r.rows)).good() &&
            ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(r.columns)).good() &&
            put(ds, DCM_WindowCenter, format("%.2f", r.windowCenter)) &&
            put(ds, DCM_WindowWidth, format("%.2f", r.windowWidth)) &&
            ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(r.highBit)).good() &&
            ds->putAndInsertUint16(DCM_BitsAllocated, 16).good() &&
            ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(r.highBit + 1)).good() &&
            ds->putAndInsertUint16(DCM_PixelRepresentation, r.pixelRepresentation ? 1 : 0).good() &&
            put(ds, DCM_RescaleSlope, formatDS(r.rescaleSlope)) &&
            put(ds, DCM_RescaleIntercept, format("%.2f", r.rescaleIntercept)) &&
            put(ds, DCM_SliceThickness, format("%.3f", r.sliceThickness)) &&
            put(ds, DCM_PixelSpacing, spacingText(r.spacingBetweenRows, r.spacingAlongRow)) &&
            put(ds, DCM_ImagePositionPatient, positionText(r.position)) &&
            put(ds, DCM_ImageOrientationPatient, orientationText(r.orientation));
  if (!ok) return false;

  DcmDataset* src = header_->getDataset();
  // Without the flag the copy keeps the header's number. With it, 7 becomes 8, and a number that
  // is missing or unreadable becomes 1.
  if (r.incrementInstanceNumber) {
    Sint32 number = 0;
    const bool has = src->findAndGetSint32(DCM_InstanceNumber, number).good();
    if (!put(ds, DCM_InstanceNumber, has ? format("%ld", static_cast<long>(number) + 1) : "1")) return false;
  }
  // A new series number goes with a new series UID. The suffix is the constant "1", so images made
  // over headers of one series share the new UID; a header without a series UID ends the
  // conversion.
  if (r.incrementSeriesNumber) {
    OFLOG_DEBUG(convertLogger(), "Image2Dcm: Trying to read and increment series number");
    Sint32 number = 0;
    const bool has = src->findAndGetSint32(DCM_SeriesNumber, number).good();
    if (!put(ds, DCM_SeriesNumber, has ? format("%ld", static_cast<long>(number) + 1) : "9999")) return false;
    bool present = false;
    const std::string series = headerValue(src, DCM_SeriesInstanceUID, &present);
    if (!present || !put(ds, DCM_SeriesInstanceUID, deriveUID(kSeriesUIDRoot, series, "1"))) return false;
  }
  // The image is a new object: it never takes the SOP Instance UID of its source.
  if (!put(ds, DCM_SOPInstanceUID, newUID(kInstanceUIDRoot))) return false;

  RawLoaderCallback loader = rawLoaderCallback();
  if (loader == nullptr) return false;
  int count = 0;
  // The array belongs to this method from here on, and each path below has to release it with
  // delete[].
  unsigned char* bytes = loader(rawPath.c_str(), &count, true);
  if (bytes == nullptr) return false;
  // 2LL makes the product 64-bit: 40000 x 40000 samples need 3200000000 bytes, beyond a 32-bit
  // int. A short or oversized raw file is refused instead of being padded or cut.
  const long long expected = 2LL * r.rows * r.columns;
  if (count != expected) {
    log("Write dicom file: fileSize should be %lli bytes", expected);
    delete[] bytes;
    return false;
  }
  // The raw samples are 16-bit words in machine order.
  const OFCondition cond = ds->putAndInsertUint16Array(
      DCM_PixelData, reinterpret_cast<const Uint16*>(bytes), static_cast<unsigned long>(count / 2));
  // The data set has copied the samples, so the buffer can go before the file is written.
  delete[] bytes;
  if (cond.bad()) return false;
  return saveWithIdentity(*out, outputPath, EXS_LittleEndianExplicit, EET_ExplicitLength, EPD_withoutPadding);
}

// `uid` works both ways: on entry it holds the text that marks the copy, on success it receives
// the new SOP Instance UID. The buffer must have room for 1024 characters.
bool dcmConvertor::copyAsDerived(const char* source, const char* destination,
                                 const char* patientName, char* uid) {
  if (source == nullptr || destination == nullptr || uid == nullptr || destination[0] == '\0')
    return false;
  DcmFileFormat file;
  {
    const dcmParseScope strict(dcmParseScope::Strict);
    if (file.loadFile(source, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad()) return false;
  }
  DcmDataset* ds = file.getDataset();
  const std::string suffix(uid, strnlen(uid, 1023));
  bool present = false;
  const std::string series = headerValue(ds, DCM_SeriesInstanceUID, &present);
  // Both new UIDs are built from the source's own, so a file that lacks either one cannot be
  // copied.
  if (!present) return false;
  const std::string instance = headerValue(ds, DCM_SOPInstanceUID, &present);
  if (!present) return false;
  // The series UID names its source: the source's, "." and the text. One that would not
  // be a UID (over 64 characters, or a text that is no number) is derived from the two.
  std::string newSeries = series + "." + suffix;
  if (!isValidUID(newSeries)) newSeries = deriveUID(kSeriesUIDRoot, series, suffix);
  // A new instance UID: the study database keeps one row per instance UID.
  const std::string newInstance = deriveUID(kInstanceUIDRoot, instance, suffix);
  if (!put(ds, DCM_SeriesInstanceUID, newSeries) || !put(ds, DCM_SOPInstanceUID, newInstance))
    return false;
  const std::string seriesNumber = headerValue(ds, DCM_SeriesNumber, &present);
  if (present) put(ds, DCM_SeriesNumber, "XXX." + seriesNumber);
  // Source and target are the same data set here; the new text is complete before put() replaces
  // the element it was read from.
  put(ds, DCM_ImageType, derivedImageType(ds));
  put(ds, DCM_PatientName, patientName != nullptr ? patientName : "");
  put(ds, DCM_InstitutionName, "Unknown");
  // Writing in the transfer syntax the file was read in means the pixel data needs no conversion.
  if (!saveWithIdentity(file, destination, ds->getOriginalXfer(), EET_UndefinedLength, EPD_noChange)) return false;
  // Reached only once the file is written, so after a failure the caller still finds its own text
  // in the buffer.
  snprintf(uid, 1024, "%s", newInstance.c_str());
  return true;
}

}  // namespace dcmSDK
