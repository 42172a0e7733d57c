#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/actions/ActionGrid.h"

namespace ge {

/// The random draws of the tile effects: the C library's process-wide generator. Effects
/// with a seed reseed it (`srand`) at every start, for the whole process; the seed
/// 0xFFFFFFFF means "do not reseed" (the draws then carry on from wherever the process's
/// generator stands).
class TileRandom {
 public:
  void seed(unsigned int s) { std::srand(s); }
  /// A value in 0 .. RAND_MAX.
  unsigned int next() { return static_cast<unsigned int>(std::rand()); }
};

/// Every tile shakes around its starting place on every frame by up to `range` points.
class ShakyTiles3D : public TiledGrid3DAction {
 public:
  /// @param range [in] at least 1.
  static ShakyTiles3D* create(float duration, const Size& gridSize, int range, bool shakeZ);
  bool initWithDuration(float duration, const Size& gridSize, int range, bool shakeZ);
  ShakyTiles3D* clone() const override;
  void update(float time) override;

 protected:
  ShakyTiles3D() = default;
  int range_ = 0;
  bool shakeZ_ = false;
  TileRandom random_;
};

/// Throws every tile once, on the first update, and leaves it there.
class ShatteredTiles3D : public TiledGrid3DAction {
 public:
  static ShatteredTiles3D* create(float duration, const Size& gridSize, int range, bool shatterZ);
  bool initWithDuration(float duration, const Size& gridSize, int range, bool shatterZ);
  ShatteredTiles3D* clone() const override;
  void update(float time) override;

 protected:
  ShatteredTiles3D() = default;
  int range_ = 0;
  bool once_ = false;
  bool shatterZ_ = false;
  TileRandom random_;
};

/// One tile of a ShuffleTiles: offsets in cells.
struct Tile {
  Vec2 position;
  Vec2 startPosition;
  Size delta;
};

/// Moves every tile onto the place of another, in a shuffled order fixed by the seed.
class ShuffleTiles : public TiledGrid3DAction {
 public:
  static ShuffleTiles* create(float duration, const Size& gridSize, unsigned int seed);
  bool initWithDuration(float duration, const Size& gridSize, unsigned int seed);
  ~ShuffleTiles() override;
  ShuffleTiles* clone() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;
  /// Fisher-Yates from the end, with this effect's generator.
  void shuffle(unsigned int* array, unsigned int len);
  Size getDelta(const Size& pos) const;
  void placeTile(const Vec2& pos, Tile* tile);

 protected:
  ShuffleTiles() = default;
  unsigned int seed_ = 0;
  unsigned int tilesCount_ = 0;
  unsigned int tileRows_ = 0;  // whole rows at the last start
  unsigned int* tilesOrder_ = nullptr;
  Tile* tiles_ = nullptr;
  TileRandom random_;
};

/// Tiles vanish from the bottom-left corner towards the top-right as time goes on.
class FadeOutTRTiles : public TiledGrid3DAction {
 public:
  static FadeOutTRTiles* create(float duration, const Size& gridSize);
  FadeOutTRTiles* clone() const override;
  void update(float time) override;
  /// 0: the tile is gone, 1 or more: it is whole, between: it is shrunk.
  virtual float testFunc(const Size& pos, float time);
  virtual void transformTile(const Vec2& pos, float distance);
  void turnOnTile(const Vec2& pos);
  void turnOffTile(const Vec2& pos);

 protected:
  FadeOutTRTiles() = default;
};

/// From the top-right corner towards the bottom-left.
class FadeOutBLTiles : public FadeOutTRTiles {
 public:
  static FadeOutBLTiles* create(float duration, const Size& gridSize);
  FadeOutBLTiles* clone() const override;
  float testFunc(const Size& pos, float time) override;

 protected:
  FadeOutBLTiles() = default;
};

/// Row by row from the bottom; tiles shrink vertically only.
class FadeOutUpTiles : public FadeOutTRTiles {
 public:
  static FadeOutUpTiles* create(float duration, const Size& gridSize);
  FadeOutUpTiles* clone() const override;
  float testFunc(const Size& pos, float time) override;
  void transformTile(const Vec2& pos, float distance) override;

 protected:
  FadeOutUpTiles() = default;
};

/// Row by row from the top.
class FadeOutDownTiles : public FadeOutUpTiles {
 public:
  static FadeOutDownTiles* create(float duration, const Size& gridSize);
  FadeOutDownTiles* clone() const override;
  float testFunc(const Size& pos, float time) override;

 protected:
  FadeOutDownTiles() = default;
};

/// Turns tiles off one by one in a shuffled order fixed by the seed (0 by default).
class TurnOffTiles : public TiledGrid3DAction {
 public:
  static TurnOffTiles* create(float duration, const Size& gridSize);
  static TurnOffTiles* create(float duration, const Size& gridSize, unsigned int seed);
  bool initWithDuration(float duration, const Size& gridSize, unsigned int seed);
  ~TurnOffTiles() override;
  TurnOffTiles* clone() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;
  void shuffle(unsigned int* array, unsigned int len);
  void turnOnTile(const Vec2& pos);
  void turnOffTile(const Vec2& pos);

 protected:
  TurnOffTiles() = default;
  unsigned int seed_ = 0;
  unsigned int tilesCount_ = 0;
  unsigned int tileRows_ = 0;  // whole rows at the last start
  unsigned int* tilesOrder_ = nullptr;
  TileRandom random_;
};

/// Tiles wave up and down in z.
class WavesTiles3D : public TiledGrid3DAction {
 public:
  static WavesTiles3D* create(float duration, const Size& gridSize, unsigned int waves,
                              float amplitude);
  bool initWithDuration(float duration, const Size& gridSize, unsigned int waves,
                        float amplitude);
  WavesTiles3D* clone() const override;
  void update(float time) override;
  float getAmplitude() const { return amplitude_; }
  void setAmplitude(float amplitude) { amplitude_ = amplitude; }
  float getAmplitudeRate() const { return amplitudeRate_; }
  void setAmplitudeRate(float rate) { amplitudeRate_ = rate; }

 protected:
  WavesTiles3D() = default;
  unsigned int waves_ = 0;
  float amplitude_ = 0.0f;
  float amplitudeRate_ = 1.0f;
};

/// Tiles jump in z, the two checkerboard colours in opposite phase.
class JumpTiles3D : public TiledGrid3DAction {
 public:
  static JumpTiles3D* create(float duration, const Size& gridSize, unsigned int jumps,
                             float amplitude);
  bool initWithDuration(float duration, const Size& gridSize, unsigned int jumps,
                        float amplitude);
  JumpTiles3D* clone() const override;
  void update(float time) override;
  float getAmplitude() const { return amplitude_; }
  void setAmplitude(float amplitude) { amplitude_ = amplitude; }
  float getAmplitudeRate() const { return amplitudeRate_; }
  void setAmplitudeRate(float rate) { amplitudeRate_ = rate; }

 protected:
  JumpTiles3D() = default;
  unsigned int jumps_ = 0;
  float amplitude_ = 0.0f;
  float amplitudeRate_ = 1.0f;
};

/// Even rows slide out to the left, odd ones to the right, by the window width in pixels.
class SplitRows : public TiledGrid3DAction {
 public:
  static SplitRows* create(float duration, unsigned int rows);
  bool initWithDuration(float duration, unsigned int rows);
  SplitRows* clone() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  SplitRows() = default;
  unsigned int rows_ = 0;
  Size winSize_;
};

/// Even columns slide down, odd ones up, by the window height in pixels.
class SplitCols : public TiledGrid3DAction {
 public:
  static SplitCols* create(float duration, unsigned int cols);
  bool initWithDuration(float duration, unsigned int cols);
  SplitCols* clone() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  SplitCols() = default;
  unsigned int cols_ = 0;
  Size winSize_;
};

}  // namespace ge
