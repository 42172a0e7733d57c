#pragma once
// The in-memory slice list a series reaches the viewer library as: one packed header
// record per slice and one pixel buffer holding every slice in order. Little-endian,
// unaligned; never written to a file.
#include <cstdint>

namespace rzImageSDK {
class rzImageData;
}

#pragma pack(push, 1)

/// {group, element, value}: the attribute's text as DICOM writes it, NUL-terminated.
struct SliceTagEntry {
  uint16_t group;
  uint16_t element;
  char value[68];
};

constexpr int kSliceTagCount = 67;

struct SliceHeaderRecord {
  char ModalityText[10];
  int32_t Reserved1;
  uint8_t Reserved2[157];
  char IdentityTextA[16];
  uint8_t BodyPose;   ///< 0 supine, 1 prone, 2 decubitus right, 3 decubitus left
  uint8_t BodyEntry;  ///< 0 head first, 1 feet first, 2 not given
  char IdentityTextB[16];
  float PhysicalWidth;   ///< Columns x spacing along a row, mm
  float PhysicalHeight;  ///< Rows x spacing along a column, mm
  uint16_t Columns;
  uint16_t Rows;
  char InstanceText[16];
  float RowDirection[3];
  float ColumnDirection[3];
  float CenterPosition[3];  ///< centre of the slice (not of its first pixel), mm
  float WindowCenter;
  float WindowWidth;
  float RescaleIntercept;
  float RescaleSlope;
  uint8_t TagPad[2];
  SliceTagEntry Tags[kSliceTagCount];
  int32_t PixelType;  ///< 0 signed 16-bit, 1 unsigned 16-bit, 2 float
  void* Pixels;       ///< first pixel of this slice
};

struct SliceHeaderList {
  SliceHeaderRecord* Records;
  int32_t Count;
  int32_t PixelType;
  void* Pixels;  ///< all slices, slice after slice, without gaps
  uint8_t Flags[2];
  double SliceSpacing;
};

#pragma pack(pop)

static_assert(sizeof(SliceTagEntry) == 72, "tag entry size");
static_assert(sizeof(SliceHeaderRecord) == 5123, "slice record size");
static_assert(sizeof(SliceHeaderList) == 34, "slice list size");

/// Bytes of the record a series copies (everything before PixelType).
constexpr int kSliceRecordCopyBytes = 5111;

/// Pixel types of lists and records.
enum SlicePixelType { kSliceInt16 = 0, kSliceUInt16 = 1, kSliceFloat = 2 };

/// Tag table indices whose values are dates and times (reformatted by lookups).
bool sliceTagIsDate(uint16_t group, uint16_t element);
bool sliceTagIsTime(uint16_t group, uint16_t element);

/// A fresh record: zeros, the tag numbers set, Pixels null, PixelType 0.
void InitSliceHeaderRecord(SliceHeaderRecord* record);

/// Modality code of a record's text: "DCMPET" or "DCMPT" 1 (PET), "DCMMR" 2 (MR), else 0.
int SliceModalityCode(const char* modalityText);

/// What a list writer needs of a volume.
struct SliceVolumeSource {
  int dims[3] = {0, 0, 0};  ///< columns, rows, slices
  double spacing[3] = {1, 1, 1};
  void* pixels = nullptr;  ///< contiguous, all slices
  int pixelType = kSliceInt16;
  /// World matrix, element (r, c) at [r][c]: columns 0-2 the axes, column 3 the first pixel.
  double matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  int bodyPose = 0;
  int bodyEntry = 2;
  bool isPet = false;
  float windowWidth = 0;
  float windowCenter = 0;
  /// Output value = stored x slope + intercept; the window is in output values.
  float rescaleSlope = 1;
  float rescaleIntercept = 0;
};

/// Builds a list of records from a volume (the pixels are not copied: the list points at
/// `source.pixels`). Free it with FreeSliceHeaderList. @return null for an empty volume.
SliceHeaderList* WriteSliceHeaderList(const SliceVolumeSource& source);
/// The source of an image-SDK volume with its volume buffer (or a single slice with its
/// pixels). @return false for 8-bit or RGB data, or data without such pixels (no list is
/// made for those).
bool SliceVolumeSourceFrom(rzImageSDK::rzImageData* volume, SliceVolumeSource* source);
/// Frees a list from WriteSliceHeaderList and its records (not the pixels).
void FreeSliceHeaderList(SliceHeaderList* list);
