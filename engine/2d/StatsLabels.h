#pragma once

namespace ge {

class LabelAtlas;
class Renderer;

/// The director's statistics display: three character-map labels (vertices, draw calls,
/// frame rate) at the bottom left of the visible area, over the built-in glyph strip,
/// which is kept in the texture cache under kTextureKey. The scene graph's connection
/// owns the one instance and draws it for the director. Main thread only.
class StatsLabels {
 public:
  static constexpr const char* kTextureKey = "/ge_fps_images";

  StatsLabels() = default;
  ~StatsLabels();
  StatsLabels(const StatsLabels&) = delete;
  StatsLabels& operator=(const StatsLabels&) = delete;

  /// Makes the labels again (keeping the texts of labels that exist, else "00.0", "000"
  /// and "00000"), placed for the director's current visible origin and content scale.
  /// Without a texture cache, or when the image cannot be made, there are no labels.
  void rebuild();
  /// Sets the texts given (null leaves one as it is) and queues the vertices, draw-call
  /// and frame-rate labels into the renderer in that order. Nothing without labels.
  void draw(Renderer* renderer, const char* fps, const char* calls, const char* verts);
  /// Releases the labels.
  void release();

  LabelAtlas* fpsLabel() const { return fps_; }
  LabelAtlas* drawCallsLabel() const { return calls_; }
  LabelAtlas* verticesLabel() const { return verts_; }

 private:
  LabelAtlas* fps_ = nullptr;    // retained
  LabelAtlas* calls_ = nullptr;  // retained
  LabelAtlas* verts_ = nullptr;  // retained
};

}  // namespace ge
