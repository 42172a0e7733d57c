#pragma once
#include <cstdint>
#include <memory>
#include <string>

class DcmFileFormat;

namespace dcmSDK {

/// Writes images that the program computes (a reformatted slice, a captured view) as
/// DICOM files that take the header of an existing file, makes derived copies of files,
/// and converts JPEG, BMP and raw RGB pictures into secondary-capture files.
///
/// Every file it writes gets UIDs of its own under the program's root (at most 64
/// characters), the program's identification in its meta header, and is written through
/// a temporary name: on failure nothing is left at the output path.
/// One thread at a time; a converter keeps the last header file it loaded.
class dcmConvertor {
 public:
  /// Request of convertWithHeader; texts are NUL-terminated.
  struct HEADER_ConvertorData {
    char outputPath[1024];
    const uint16_t* pixels;  ///< rows x columns samples, row by row; not owned
    bool deriveUIDs;         ///< UIDs derived from the header's and the texts below
    char headerPath[1024];
    char studyInstanceUID[256];
    char seriesInstanceUID[256];
    char sopInstanceUID[256];
    char instanceNumber[100];
    char seriesNumber[100];
    char studyID[100];
    char seriesDate[30];  ///< YYYYMMDD
    char seriesTime[30];  ///< HHMMSS
    int32_t rows;
    int32_t columns;
    float windowWidth;
    float windowCenter;
    float spacingAlongRow;     ///< mm between columns
    float spacingBetweenRows;  ///< mm
    float position[3];
    float orientation[6];  ///< row direction, then column direction
    int32_t highBit;       ///< 9 to 15
    float rescaleSlope;
    float rescaleIntercept;
    int32_t pixelRepresentation;  ///< 0 unsigned, 1 signed
  };

  /// Request of convert: the samples come from a raw file of rows x columns 16-bit values.
  struct PIXEL_ConvertorData {
    char rawPath[1024];
    char outputPath[1024];
    char headerPath[1024];
    bool incrementInstanceNumber;
    bool incrementSeriesNumber;
    int32_t rows;
    int32_t columns;
    float windowWidth;
    float windowCenter;
    float spacingAlongRow;
    float spacingBetweenRows;
    float position[3];
    float orientation[6];
    float sliceThickness;
    int32_t highBit;
    float rescaleSlope;
    float rescaleIntercept;
    int32_t pixelRepresentation;
    char seriesDate[30];
    char seriesTime[30];
  };

  /// Request of convertImageFile.
  struct IMAGE_ConvertorData {
    char inputPath[1024];
    char outputPath[1024];
    int32_t kind;  ///< 0 JPEG, 1 BMP, 2 raw RGB
    char seriesSourcePath[1024];  ///< patient, study and series come from here; may be empty
    bool incrementInstanceNumber;
    bool incrementSeriesNumber;
    int32_t rawRows;
    int32_t rawColumns;
  };

  dcmConvertor();
  ~dcmConvertor();
  dcmConvertor(const dcmConvertor&) = delete;
  dcmConvertor& operator=(const dcmConvertor&) = delete;

  /// Writes the samples as a derived image over the header of `headerPath`.
  bool convertWithHeader(const HEADER_ConvertorData& request);
  /// The same with samples read through the raw-loader hook.
  bool convert(const PIXEL_ConvertorData& request);

  /// Writes a derived copy of `source` to `destination`: Series Instance UID the source's,
  /// "." and the text of `uid` (derived from both under the program's root when that is
  /// no UID of at most 64 characters), a new SOP Instance UID derived from the source's and
  /// the text, Series Number "XXX." and the source's (when it has one), Image Type
  /// DERIVED\SECONDARY (the source's values from the third on follow), Patient Name
  /// `patientName`, Institution "Unknown". Every other element stays as it was: this is
  /// not a de-identification.
  /// @param uid [in] the text the new UIDs are made with (at most 1,023 characters);
  ///        [out] the copy's SOP Instance UID. Unchanged on failure.
  bool copyAsDerived(const char* source, const char* destination, const char* patientName,
                     char* uid);

  /// Converts a picture into a secondary-capture file.
  bool convertImageFile(const IMAGE_ConvertorData& request);
  bool runImage2Dcm(const std::string& input, const std::string& output, int kind,
                    const std::string& seriesSource, bool incrementInstance,
                    bool incrementSeries, int rawRows, int rawColumns);

  /// A UID under `root` that stands for (source, text): the same pair gives the same UID.
  static std::string deriveUID(const char* root, const std::string& source,
                               const std::string& text);
  /// A new UID under `root`, unique to this call.
  static std::string newUID(const char* root);
  /// A decimal string of at most 16 characters that keeps as many digits as fit.
  static std::string formatDS(double value);

 private:
  bool loadHeader(const char* path);

  std::unique_ptr<DcmFileFormat> header_;
  std::string headerPath_;
};

}  // namespace dcmSDK
