#include "engine/actions/ActionTiledGrid.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/2d/NodeGrid.h"
#include "engine/2d/TiledGrid3D.h"
#include "engine/platform/Director.h"

namespace ge {

namespace {

constexpr unsigned int kNoReseed = 0xFFFFFFFFu;
constexpr float kPi = 3.1415927f;

template <class T, class... Args>
T* make(Args... args) {
  T* ret = new (std::nothrow) T();
  if (ret && ret->initWithDuration(args...)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

// The step of the target's grid (the size of one cell in points); zero without a grid.
Vec2 stepOf(NodeGrid* node) {
  GridBase* grid = node ? node->getGrid() : nullptr;
  return grid ? grid->getStep() : Vec2();
}

// Adds a fresh offset in [-range, range) to each listed coordinate, in the fixed order.
void shake(Quad3* q, int range, bool z, TileRandom* random) {
  auto r = [&] {
    return static_cast<float>(static_cast<int>(random->next() % (2u * range)) - range);
  };
  q->bl.x += r(); q->br.x += r(); q->tl.x += r(); q->tr.x += r();
  q->bl.y += r(); q->br.y += r(); q->tl.y += r(); q->tr.y += r();
  if (z) {
    q->bl.z += r(); q->br.z += r(); q->tl.z += r(); q->tr.z += r();
  }
}

void shuffleWith(TileRandom* random, unsigned int* array, unsigned int len) {
  for (int i = static_cast<int>(len) - 1; i >= 0; --i) {
    const unsigned int j = random->next() % (i + 1);
    const unsigned int v = array[i];
    array[i] = array[j];
    array[j] = v;
  }
}

}  // namespace

// ---- ShakyTiles3D and ShatteredTiles3D ------------------------------------------------------

ShakyTiles3D* ShakyTiles3D::create(float duration, const Size& gridSize, int range, bool shakeZ) {
  struct Maker : ShakyTiles3D {};
  return make<Maker>(duration, gridSize, range, shakeZ);
}

bool ShakyTiles3D::initWithDuration(float duration, const Size& gridSize, int range, bool shakeZ) {
  // The draw divides by twice the range.
  if (range < 1 || !TiledGrid3DAction::initWithDuration(duration, gridSize)) return false;
  range_ = range;
  shakeZ_ = shakeZ;
  return true;
}

ShakyTiles3D* ShakyTiles3D::clone() const {
  return create(duration_, gridSize_, range_, shakeZ_);
}

void ShakyTiles3D::update(float) {
  int columns, rows;
  if (!wholeTiles(&columns, &rows)) return;
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      const Vec2 pos(i, j);
      Quad3 coords = getOriginalTile(pos);
      shake(&coords, range_, shakeZ_, &random_);
      setTile(pos, coords);
    }
  }
}

ShatteredTiles3D* ShatteredTiles3D::create(float duration, const Size& gridSize, int range,
                                           bool shatterZ) {
  struct Maker : ShatteredTiles3D {};
  return make<Maker>(duration, gridSize, range, shatterZ);
}

bool ShatteredTiles3D::initWithDuration(float duration, const Size& gridSize, int range,
                                        bool shatterZ) {
  if (range < 1 || !TiledGrid3DAction::initWithDuration(duration, gridSize)) return false;
  once_ = false;
  range_ = range;
  shatterZ_ = shatterZ;
  return true;
}

ShatteredTiles3D* ShatteredTiles3D::clone() const {
  return create(duration_, gridSize_, range_, shatterZ_);
}

void ShatteredTiles3D::update(float) {
  if (once_) return;
  int columns, rows;
  wholeTiles(&columns, &rows);
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      const Vec2 pos(i, j);
      Quad3 coords = getOriginalTile(pos);
      shake(&coords, range_, shatterZ_, &random_);
      setTile(pos, coords);
    }
  }
  once_ = true;
}

// ---- ShuffleTiles ---------------------------------------------------------------------------

ShuffleTiles* ShuffleTiles::create(float duration, const Size& gridSize, unsigned int seed) {
  struct Maker : ShuffleTiles {};
  return make<Maker>(duration, gridSize, seed);
}

bool ShuffleTiles::initWithDuration(float duration, const Size& gridSize, unsigned int seed) {
  if (!TiledGrid3DAction::initWithDuration(duration, gridSize)) return false;
  seed_ = seed;
  return true;
}

ShuffleTiles::~ShuffleTiles() {
  delete[] tilesOrder_;
  delete[] tiles_;
}

ShuffleTiles* ShuffleTiles::clone() const { return create(duration_, gridSize_, seed_); }

void ShuffleTiles::shuffle(unsigned int* array, unsigned int len) {
  shuffleWith(&random_, array, len);
}

Size ShuffleTiles::getDelta(const Size& pos) const {
  // Positions index the tiles of the last start; one outside them has no destination.
  const float at = pos.width * tileRows_ + pos.height;
  if (!(at >= 0 && at < static_cast<float>(tilesCount_))) return Size();
  const unsigned int k = tilesOrder_[static_cast<unsigned int>(at)];
  const unsigned int h = tileRows_;
  return Size(static_cast<int>(k / h - pos.width), static_cast<int>(k % h - pos.height));
}

void ShuffleTiles::placeTile(const Vec2& pos, Tile* t) {
  Quad3 coords = getOriginalTile(pos);
  const Vec2 step = stepOf(gridNodeTarget_);
  const float dx = static_cast<int>(step.x * t->position.x);
  const float dy = static_cast<int>(step.y * t->position.y);
  coords.bl.x += dx; coords.br.x += dx; coords.tl.x += dx; coords.tr.x += dx;
  coords.bl.y += dy; coords.br.y += dy; coords.tl.y += dy; coords.tr.y += dy;
  setTile(pos, coords);
}

void ShuffleTiles::startWithTarget(Node* target) {
  TiledGrid3DAction::startWithTarget(target);
  if (seed_ != kNoReseed) random_.seed(seed_);
  // The whole tiles: a fractional side has no part tile (the records and the order must
  // hold as many tiles as the loops walk), and no grid has none.
  int columns, rows;
  wholeTiles(&columns, &rows);
  tileRows_ = static_cast<unsigned int>(rows);
  tilesCount_ = static_cast<unsigned int>(columns * rows);
  delete[] tilesOrder_;
  delete[] tiles_;
  tilesOrder_ = new unsigned int[tilesCount_];
  for (unsigned int k = 0; k < tilesCount_; ++k) tilesOrder_[k] = k;
  shuffle(tilesOrder_, tilesCount_);
  tiles_ = new Tile[tilesCount_]();
  Tile* tile = tiles_;
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      tile->position = Vec2(i, j);
      tile->startPosition = Vec2(i, j);
      tile->delta = getDelta(Size(i, j));
      ++tile;
    }
  }
}

void ShuffleTiles::update(float time) {
  // The records of the last start, in loop order.
  for (unsigned int k = 0; k < tilesCount_; ++k) {
    Tile* tile = &tiles_[k];
    tile->position = Vec2(tile->delta.width * time, tile->delta.height * time);
    placeTile(tile->startPosition, tile);
  }
}

// ---- Fade-out family ------------------------------------------------------------------------

FadeOutTRTiles* FadeOutTRTiles::create(float duration, const Size& gridSize) {
  struct Maker : FadeOutTRTiles {};
  return make<Maker>(duration, gridSize);
}
FadeOutTRTiles* FadeOutTRTiles::clone() const { return create(duration_, gridSize_); }

float FadeOutTRTiles::testFunc(const Size& pos, float time) {
  const Vec2 n(gridSize_.width * time, gridSize_.height * time);
  if (n.x + n.y == 0.0f) return 1.0f;
  return powf((pos.width + pos.height) / (n.x + n.y), 6);
}

void FadeOutTRTiles::turnOnTile(const Vec2& pos) { setTile(pos, getOriginalTile(pos)); }

void FadeOutTRTiles::turnOffTile(const Vec2& pos) {
  Quad3 coords;
  std::memset(&coords, 0, sizeof(Quad3));
  setTile(pos, coords);
}

void FadeOutTRTiles::transformTile(const Vec2& pos, float distance) {
  Quad3 coords = getOriginalTile(pos);
  const Vec2 step = stepOf(gridNodeTarget_);
  const float dx = step.x * 0.5f * (1.0f - distance);
  const float dy = step.y * 0.5f * (1.0f - distance);
  coords.bl.x += dx; coords.bl.y += dy;
  coords.br.x -= dx; coords.br.y += dy;
  coords.tl.x += dx; coords.tl.y -= dy;
  coords.tr.x -= dx; coords.tr.y -= dy;
  setTile(pos, coords);
}

void FadeOutTRTiles::update(float time) {
  int columns, rows;
  if (!wholeTiles(&columns, &rows)) return;
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      const float distance = testFunc(Size(i, j), time);
      if (distance == 0.0f)
        turnOffTile(Vec2(i, j));
      else if (distance < 1.0f)
        transformTile(Vec2(i, j), distance);
      else
        turnOnTile(Vec2(i, j));
    }
  }
}

FadeOutBLTiles* FadeOutBLTiles::create(float duration, const Size& gridSize) {
  struct Maker : FadeOutBLTiles {};
  return make<Maker>(duration, gridSize);
}
FadeOutBLTiles* FadeOutBLTiles::clone() const { return create(duration_, gridSize_); }

float FadeOutBLTiles::testFunc(const Size& pos, float time) {
  const Vec2 n(gridSize_.width * (1.0f - time), gridSize_.height * (1.0f - time));
  if (pos.width + pos.height == 0.0f) return 1.0f;
  return powf((n.x + n.y) / (pos.width + pos.height), 6);
}

FadeOutUpTiles* FadeOutUpTiles::create(float duration, const Size& gridSize) {
  struct Maker : FadeOutUpTiles {};
  return make<Maker>(duration, gridSize);
}
FadeOutUpTiles* FadeOutUpTiles::clone() const { return create(duration_, gridSize_); }

float FadeOutUpTiles::testFunc(const Size& pos, float time) {
  const float ny = gridSize_.height * time;
  if (ny == 0.0f) return 1.0f;
  return powf(pos.height / ny, 6);
}

void FadeOutUpTiles::transformTile(const Vec2& pos, float distance) {
  Quad3 coords = getOriginalTile(pos);
  const float dy = (1.0f - distance) * stepOf(gridNodeTarget_).y * 0.5f;
  coords.bl.y += dy;
  coords.br.y += dy;
  coords.tl.y -= dy;
  coords.tr.y -= dy;
  setTile(pos, coords);
}

FadeOutDownTiles* FadeOutDownTiles::create(float duration, const Size& gridSize) {
  struct Maker : FadeOutDownTiles {};
  return make<Maker>(duration, gridSize);
}
FadeOutDownTiles* FadeOutDownTiles::clone() const { return create(duration_, gridSize_); }

float FadeOutDownTiles::testFunc(const Size& pos, float time) {
  const float ny = gridSize_.height * (1.0f - time);
  if (pos.height == 0.0f) return 1.0f;
  return powf(ny / pos.height, 6);
}

// ---- TurnOffTiles ---------------------------------------------------------------------------

TurnOffTiles* TurnOffTiles::create(float duration, const Size& gridSize) {
  return create(duration, gridSize, 0);
}

TurnOffTiles* TurnOffTiles::create(float duration, const Size& gridSize, unsigned int seed) {
  struct Maker : TurnOffTiles {};
  return make<Maker>(duration, gridSize, seed);
}

bool TurnOffTiles::initWithDuration(float duration, const Size& gridSize, unsigned int seed) {
  if (!TiledGrid3DAction::initWithDuration(duration, gridSize)) return false;
  seed_ = seed;
  return true;
}

TurnOffTiles::~TurnOffTiles() { delete[] tilesOrder_; }

TurnOffTiles* TurnOffTiles::clone() const { return create(duration_, gridSize_, seed_); }

void TurnOffTiles::shuffle(unsigned int* array, unsigned int len) {
  shuffleWith(&random_, array, len);
}

void TurnOffTiles::turnOnTile(const Vec2& pos) { setTile(pos, getOriginalTile(pos)); }

void TurnOffTiles::turnOffTile(const Vec2& pos) {
  Quad3 coords;
  std::memset(&coords, 0, sizeof(Quad3));
  setTile(pos, coords);
}

void TurnOffTiles::startWithTarget(Node* target) {
  TiledGrid3DAction::startWithTarget(target);
  if (seed_ != kNoReseed) random_.seed(seed_);
  // The whole tiles, as ShuffleTiles counts them: a height between 0 and 1 has none, and
  // no tile is divided by it.
  int columns, rows;
  wholeTiles(&columns, &rows);
  tileRows_ = static_cast<unsigned int>(rows);
  tilesCount_ = static_cast<unsigned int>(columns * rows);
  delete[] tilesOrder_;
  tilesOrder_ = new unsigned int[tilesCount_];
  for (unsigned int i = 0; i < tilesCount_; ++i) tilesOrder_[i] = i;
  shuffle(tilesOrder_, tilesCount_);
}

void TurnOffTiles::update(float time) {
  // An eased time may leave 0 .. 1: below 0 (or NaN) no tile is off, from 1 on all are.
  const unsigned int l = !(time > 0) ? 0u
                         : time >= 1 ? tilesCount_
                                     : static_cast<unsigned int>(time * tilesCount_);
  const unsigned int h = tileRows_;
  for (unsigned int i = 0; i < tilesCount_; ++i) {
    const unsigned int t = tilesOrder_[i];
    const Vec2 pos(static_cast<float>(t / h), static_cast<float>(t % h));
    if (i < l)
      turnOffTile(pos);
    else
      turnOnTile(pos);
  }
}

// ---- WavesTiles3D and JumpTiles3D -----------------------------------------------------------

WavesTiles3D* WavesTiles3D::create(float duration, const Size& gridSize, unsigned int waves,
                                   float amplitude) {
  struct Maker : WavesTiles3D {};
  return make<Maker>(duration, gridSize, waves, amplitude);
}

bool WavesTiles3D::initWithDuration(float duration, const Size& gridSize, unsigned int waves,
                                    float amplitude) {
  if (!TiledGrid3DAction::initWithDuration(duration, gridSize)) return false;
  waves_ = waves;
  amplitude_ = amplitude;
  amplitudeRate_ = 1.0f;
  return true;
}

WavesTiles3D* WavesTiles3D::clone() const {
  return create(duration_, gridSize_, waves_, amplitude_);
}

void WavesTiles3D::update(float time) {
  int columns, rows;
  if (!wholeTiles(&columns, &rows)) return;
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      Quad3 coords = getOriginalTile(Vec2(i, j));
      const float z = sinf(time * kPi * waves_ * 2 + (coords.bl.y + coords.bl.x) * 0.01f) *
                      amplitude_ * amplitudeRate_;
      coords.bl.z = coords.br.z = coords.tl.z = coords.tr.z = z;
      setTile(Vec2(i, j), coords);
    }
  }
}

JumpTiles3D* JumpTiles3D::create(float duration, const Size& gridSize, unsigned int jumps,
                                 float amplitude) {
  struct Maker : JumpTiles3D {};
  return make<Maker>(duration, gridSize, jumps, amplitude);
}

bool JumpTiles3D::initWithDuration(float duration, const Size& gridSize, unsigned int jumps,
                                   float amplitude) {
  if (!TiledGrid3DAction::initWithDuration(duration, gridSize)) return false;
  jumps_ = jumps;
  amplitude_ = amplitude;
  amplitudeRate_ = 1.0f;
  return true;
}

JumpTiles3D* JumpTiles3D::clone() const {
  return create(duration_, gridSize_, jumps_, amplitude_);
}

void JumpTiles3D::update(float time) {
  const float sinz = sinf(kPi * time * jumps_ * 2) * amplitude_ * amplitudeRate_;
  const float sinz2 = sinf(kPi * (time * jumps_ * 2 + 1)) * amplitude_ * amplitudeRate_;
  int columns, rows;
  if (!wholeTiles(&columns, &rows)) return;
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      Quad3 coords = getOriginalTile(Vec2(i, j));
      const float dz = ((i + j) % 2 == 0) ? sinz : sinz2;
      coords.bl.z += dz;
      coords.br.z += dz;
      coords.tl.z += dz;
      coords.tr.z += dz;
      setTile(Vec2(i, j), coords);
    }
  }
}

// ---- SplitRows and SplitCols ----------------------------------------------------------------

SplitRows* SplitRows::create(float duration, unsigned int rows) {
  struct Maker : SplitRows {};
  return make<Maker>(duration, rows);
}

bool SplitRows::initWithDuration(float duration, unsigned int rows) {
  rows_ = rows;
  return TiledGrid3DAction::initWithDuration(duration, Size(1, rows));
}

SplitRows* SplitRows::clone() const { return create(duration_, rows_); }

void SplitRows::startWithTarget(Node* target) {
  TiledGrid3DAction::startWithTarget(target);
  winSize_ = Director::getInstance()->getWinSizeInPixels();
}

void SplitRows::update(float time) {
  int columns, rows;
  if (!wholeTiles(&columns, &rows)) return;
  for (int j = 0; j < rows; ++j) {
    Quad3 coords = getOriginalTile(Vec2(0, j));
    const float direction = (j % 2 == 0) ? -1.0f : 1.0f;
    const float dx = direction * winSize_.width * time;
    coords.bl.x += dx;
    coords.br.x += dx;
    coords.tl.x += dx;
    coords.tr.x += dx;
    setTile(Vec2(0, j), coords);
  }
}

SplitCols* SplitCols::create(float duration, unsigned int cols) {
  struct Maker : SplitCols {};
  return make<Maker>(duration, cols);
}

bool SplitCols::initWithDuration(float duration, unsigned int cols) {
  cols_ = cols;
  return TiledGrid3DAction::initWithDuration(duration, Size(cols, 1));
}

SplitCols* SplitCols::clone() const { return create(duration_, cols_); }

void SplitCols::startWithTarget(Node* target) {
  TiledGrid3DAction::startWithTarget(target);
  winSize_ = Director::getInstance()->getWinSizeInPixels();
}

void SplitCols::update(float time) {
  int columns, rows;
  if (!wholeTiles(&columns, &rows)) return;
  for (int i = 0; i < columns; ++i) {
    Quad3 coords = getOriginalTile(Vec2(i, 0));
    const float direction = (i % 2 == 0) ? -1.0f : 1.0f;
    const float dy = direction * winSize_.height * time;
    coords.bl.y += dy;
    coords.br.y += dy;
    coords.tl.y += dy;
    coords.tr.y += dy;
    setTile(Vec2(i, 0), coords);
  }
}

}  // namespace ge
