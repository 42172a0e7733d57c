#pragma once
// The volume-rendering preset and mask records the view commands carry (packed, copied
// whole).
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
/// One transfer-function point: X is a pixel value as the slices store it (before the view
/// data's shift and scale); colour 0..255; opacity 0..1.
struct VRPresetPoint {
  double X;
  double Opacity;
  uint8_t Red, Green, Blue;
  uint8_t reserved[5];
};
struct VRGradientPoint {
  double X;
  double Y;
  uint8_t reserved[8];
};
/// A preset: shading, blend mode (0 maximum, 1 minimum, 2 composite), points, gradient
/// points, cropping (world units; modes 0..4) and lighting.
struct VRPresetRecord {
  int32_t Shade;
  int32_t GradientOpacityOn;
  int32_t BlendMode;
  int32_t reserved0;
  VRPresetPoint Points[256];
  int32_t PointCount;
  int32_t reserved1;
  VRGradientPoint GradientPoints[256];
  int32_t GradientPointCount;
  int32_t reserved2;
  double CroppingPlanes[6];
  int32_t Cropping;
  int32_t CroppingMode;
  double Diffuse;
  double Ambient;
  double Specular;
  double SpecularPower;
};
#pragma pack(pop)
static_assert(sizeof(VRPresetRecord) == 12408, "preset records are 12,408 bytes");

/// A source mask to resample into the volume actor's mask image. The record and its voxels
/// stay the caller's.
struct MaskVolumeRecord {
  float Matrix[16];     // row by row: source millimetres to volume coordinates
  const void* Voxels;   // x fastest, then y, then z
  int32_t Dimensions[3];
  float Spacing[3];     // mm
  int32_t VoxelType;    // 2 float32, 1 signed 16-bit, else unsigned 16-bit (labels)
  float ValueMin;       // lowest source value to represent
  float ValueMax;       // highest
};
static_assert(offsetof(MaskVolumeRecord, Dimensions) == 64 + sizeof(void*) &&
                  offsetof(MaskVolumeRecord, ValueMax) == 96 + sizeof(void*),
              "mask record layout");
