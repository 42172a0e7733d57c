// Picture files to secondary-capture DICOM files through the library's converter.
#include "public/dcmtk/app/dcmConvertor.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/libi2d/i2d.h"
#include "dcmtk/dcmdata/libi2d/i2dbmps.h"
#include "dcmtk/dcmdata/libi2d/i2djpgs.h"
#include "dcmtk/dcmdata/libi2d/i2dplsc.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/I2DRawSource.h"
#include "public/dcmtk/app/dcmConvertorInternal.h"
#include "public/dcmtk/app/dcmIdentity.h"
#include "public/dcmtk/app/dcmParseScope.h"

namespace dcmSDK {
namespace {

// The logger is made on the first call and then shared by later ones, so nothing touches the
// logging library during static initialisation.
OFLogger& imageLogger() {
  static OFLogger l = OFLog::getLogger("dicom convert");
  return l;
}

// Returns the whole value, with the backslashes between multiple values. `present` reports whether
// the lookup succeeded, which an empty result alone cannot tell; runImage2Dcm needs that to decide
// between writing an attribute and leaving it out.
std::string value(DcmItem& item, const DcmTagKey& tag, bool* present = nullptr) {
  OFString v;
  const bool ok = item.findAndGetOFStringArray(tag, v).good();
  if (present != nullptr) *present = ok;
  return ok ? std::string(v.c_str()) : std::string();
}

// strnlen stops at the end of the array, so a request text that fills its array without a NUL is
// not read past its end.
std::string field(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }

}  // namespace

// Unpacks the fixed-size request for runImage2Dcm. Only the two paths are checked here; an unknown
// kind is refused there.
bool dcmConvertor::convertImageFile(const IMAGE_ConvertorData& r) {
  const std::string input = field(r.inputPath, sizeof r.inputPath);
  const std::string output = field(r.outputPath, sizeof r.outputPath);
  if (input.empty() || output.empty()) return false;
  return runImage2Dcm(input, output, r.kind, field(r.seriesSourcePath, sizeof r.seriesSourcePath),
                      r.incrementInstanceNumber, r.incrementSeriesNumber, r.rawRows, r.rawColumns);
}

// Builds the dataset with the library's converter, then corrects character set, series number and
// UIDs before saving. The corrections must follow convertFirstFrame, which creates the dataset
// they work on.
bool dcmConvertor::runImage2Dcm(const std::string& input, const std::string& output, int kind,
                                const std::string& seriesSource, bool incrementInstance,
                                bool incrementSeries, int rawRows, int rawColumns) {
  std::unique_ptr<I2DImgSource> source;
  switch (kind) {
    case 0: source.reset(new I2DJpegSource); break;
    case 1: source.reset(new I2DBmpSource); break;
    // Raw RGB has no header to read a size from, so only this kind uses the caller's rows and
    // columns.
    case 2: source.reset(new I2DRawSource(rawRows, rawColumns)); break;
    default: return false;
  }
  std::unique_ptr<I2DOutputPlug> plug(new I2DOutputPlugSC);
  Image2Dcm converter;
  converter.setOverrideKeys(OFList<OFString>());
  // The checks insert what the secondary-capture image needs (empty type 2 attributes,
  // conversion type and the like); without them the file is not a valid object.
  converter.setValidityChecking(OFTrue, OFTrue, OFTrue);
  plug->setValidityChecking(OFTrue, OFTrue, OFTrue);

  // Texts taken from the series source stay in its character set.
  const bool fromSeries = seriesSource.size() > 1;
  // These keep their defaults if the series source does not load. That failure does not end the
  // call here: convertFirstFrame reads the same file and its condition decides.
  std::string charset, sourceSeries, laterality;
  bool hasCharset = false, hasLaterality = false;
  if (fromSeries) {
    converter.setSeriesFrom(seriesSource.c_str());
    converter.setIncrementInstanceNumber(incrementInstance ? OFTrue : OFFalse);
    DcmFileFormat src;
    OFCondition loaded;
    {
      const dcmParseScope strict(dcmParseScope::Strict);
      // Values longer than 1024 bytes, such as pixel data, stay on disk until asked for, as only
      // three short texts are needed. The block around the load ends the parse scope straight
      // after it.
      loaded = src.loadFile(seriesSource.c_str(), EXS_Unknown, EGL_noChange, 1024);
    }
    if (loaded.good()) {
      charset = value(*src.getDataset(), DCM_SpecificCharacterSet, &hasCharset);
      sourceSeries = value(*src.getDataset(), DCM_SeriesInstanceUID);
      laterality = value(*src.getDataset(), DCM_Laterality, &hasLaterality);
    }
  }
  source->setImageFile(input.c_str());
  // The dictionary supplies the VR for elements inserted by tag alone, as the putAndInsertString
  // calls below do.
  if (!dcmDataDict.isDictionaryLoaded()) {
    OFLOG_ERROR(imageLogger(), "no data dictionary loaded");
    return false;
  }

  DcmDataset* converted = nullptr;
  E_TransferSyntax xfer = EXS_Unknown;
  OFCondition cond;
  {
    // The converter reads the series source itself.
    const dcmParseScope strict(dcmParseScope::Strict);
    cond = converter.convertFirstFrame(source.get(), plug.get(), 1, converted, xfer);
  }
  // Takes ownership at once, so the error return below frees the dataset too.
  std::unique_ptr<DcmDataset> dataset(converted);
  if (cond.good()) cond = converter.updateLossyCompressionInfo(source.get(), 1, dataset.get());
  if (cond.bad() || !dataset) {
    OFLOG_ERROR(imageLogger(), "cannot convert " << input << ": " << cond.text());
    return false;
  }
  // The converter's texts are Latin-1; texts taken from a series source are in its set.
  if (!fromSeries)
    dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  else if (hasCharset)
    dataset->putAndInsertString(DCM_SpecificCharacterSet, charset.c_str());
  else
    delete dataset->remove(DCM_SpecificCharacterSet);
  // The converter copies only part of the General Series module.
  if (fromSeries && hasLaterality && !dataset->tagExists(DCM_Laterality))
    dataset->putAndInsertString(DCM_Laterality, laterality.c_str());
  // Without a series source `incrementSeries` has no effect, because the picture gets a new series
  // anyway.
  if (fromSeries && incrementSeries) {
    Sint32 number = 0;
    const bool has = dataset->findAndGetSint32(DCM_SeriesNumber, number).good();
    // Series Number 3 becomes 4; a missing or unreadable number becomes 9999.
    dataset->putAndInsertString(DCM_SeriesNumber, has ? std::to_string(number + 1).c_str() : "9999");
    // The fixed text "1" makes the derived UID repeatable: pictures converted in separate calls
    // from the same source series share one new series.
    if (!sourceSeries.empty())
      dataset->putAndInsertString(DCM_SeriesInstanceUID,
                                  deriveUID(kSeriesUIDRoot, sourceSeries, "1").c_str());
  }
  // The converter's own UIDs are under the library's root: make them the program's.
  dataset->putAndInsertString(DCM_SOPInstanceUID, newUID(kInstanceUIDRoot).c_str());
  // With no series source, each call starts a study and a series of its own, so two such pictures
  // are not grouped together.
  if (!fromSeries) {
    dataset->putAndInsertString(DCM_StudyInstanceUID, newUID(kStudyUIDRoot).c_str());
    dataset->putAndInsertString(DCM_SeriesInstanceUID, newUID(kSeriesUIDRoot).c_str());
  }

  // OFFalse hands the dataset over without a copy, hence release(): the file object deletes it. It
  // is saved in the syntax the converter reported, which has to match how the pixel data is
  // encoded.
  DcmFileFormat file(dataset.release(), OFFalse);
  return saveWithIdentity(file, output, xfer, EET_ExplicitLength, EPD_noChange);
}

}  // namespace dcmSDK
