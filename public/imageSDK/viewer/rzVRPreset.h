#pragma once
#include <cstdint>
#include <type_traits>

namespace rzImageSDK {

/// One point of a volume-rendering transfer function.
struct rzVRPoint {
  float red;       ///< 0 to 1
  float green;     ///< 0 to 1
  float blue;      ///< 0 to 1
  float opacity;   ///< 0 to 1
  float position;  ///< scalar value
};

/// A volume-rendering preset, read from "preset.dat" (whose keys name the fields). Plain
/// data: copied whole (memcpy) into notification payloads and view commands. A blank
/// record is a value-initialised one (rzVRPreset{}).
struct rzVRPreset {
  rzVRPoint pixel[256];   ///< table 0
  int32_t num;            ///< points used in table 0
  rzVRPoint pixel2[256];  ///< table 1
  int32_t num2;           ///< points used in table 1
  int32_t vrtype;         ///< rendering type (2: the second blend kind)
  int32_t type;           ///< preset kind: 0 any modality, else modality code + 1
  uint8_t bkcolor[3];     ///< background red, green, blue
  int32_t opacityFun;     ///< opacity function kind
  bool shading;
  float diffuse;
  float ambient;
  float specular;
  float specularPower;
  char name[256];          ///< zero-terminated
  char thumbnail[1024];    ///< zero-terminated path of the thumbnail picture
  int32_t thumbnailScope;  ///< object id the thumbnail's 9148 goes to; 0: no thumbnail
  int32_t spriteFrame;     ///< 1 when `thumbnail` names a sprite frame, 0 for a file
};

static_assert(std::is_trivially_copyable_v<rzVRPreset>, "presets are copied as one block");

}  // namespace rzImageSDK
