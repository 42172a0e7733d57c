#pragma once
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzVRPreset.h"

namespace ge {
class Ref;
}

namespace rzImageSDK {

class rzImageData;

/// What renders the missing thumbnails of the preset menus: the volume rendering layer,
/// which installs it (rzPresetReader::setThumbnailRenderer). Main thread only.
class rzPresetThumbnailRenderer {
 public:
  virtual ~rzPresetThumbnailRenderer() = default;
  /// Renders the thumbnail (100 by 100, into the record's thumbnail path) and then posts
  /// 9148 to the record's thumbnailScope, with the data's object id as the payload's object
  /// id.
  virtual void render(rzImageData* data, const rzVRPreset& preset) = 0;
};

/// The volume-rendering presets: the global list read from "preset.dat" and the offer of
/// the presets that suit a volume to a preset menu.
///
/// "preset.dat" is an XML property list: a dictionary whose array "presets" holds one
/// dictionary per preset with the keys of rzVRPreset ("pixel" and "pixel2": arrays of
/// [red, green, blue, opacity, position]; "num", "num2", "vrtype", "type", "bkcolor" as
/// [r, g, b], "opacityFun", "shading", "diffuse", "ambient", "specular", "specularPower",
/// "name"). Missing keys keep the blank record's values; counts are clamped to the points
/// given.
///
/// Main thread only.
class rzPresetReader {
 public:
  rzPresetReader() = default;
  ~rzPresetReader() = default;
  rzPresetReader(const rzPresetReader&) = delete;
  rzPresetReader& operator=(const rzPresetReader&) = delete;

  /// Replaces the global list with the presets of a preset file found through the search
  /// paths. False (the list emptied) when the file is missing or holds no preset.
  static bool loadPresets(const std::string& name = "preset.dat");
  static const std::vector<rzVRPreset>& getPresets();
  static void clearPresets();

  /// The renderer of missing thumbnails (not owned; null: none, and no thumbnail is made).
  static void setThumbnailRenderer(rzPresetThumbnailRenderer* renderer);

  /// For every preset of the global list that suits the data's modality (kind 0, or the
  /// modality code + 1 of the first slice): posts 9148 to the menu (no sender, queued) with
  /// a heap copy of the record (owned by the notification), the thumbnail path as text and
  /// the data's object id,
  /// at once when "<folder of the first slice>/thrumb/<name>.png" exists; otherwise hands
  /// the record to the thumbnail renderer, when one is installed. Makes the thumbnail
  /// folder when missing; nothing is posted when that fails.
  /// @return the number of presets posted at once.
  int read(rzImageData* data, ge::Ref* menu);
};

}  // namespace rzImageSDK
