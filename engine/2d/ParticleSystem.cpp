/*
 * Simulates a particle emitter on the CPU: settings come from setters or a property dictionary,
 * and update turns them into births, motion and deaths. The records lie in one array whose first
 * _particleCount entries are alive; a birth appends at that boundary and a death moves the last
 * live record into the gap. A successful init has to come before update, since it allocates the
 * array. In a batch each record also carries a quad slot inside this system's range, so capacity
 * changes and deaths are passed on to the batch node.
 */
#include "engine/2d/ParticleSystem.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/2d/BoundedInflate.h"
#include "engine/2d/ParticleBatchNode.h"
#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// a ± b: a + b × R with R in [-1, 1] from rand(), in single precision.
inline float randomMinus1To1() {
  return static_cast<float>(rand()) / 2147483648.0f * 2.0f - 1.0f;
}

inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Per-second change that reaches `to` from `from` in `life` seconds. A particle born with
// no life dies at its next step, before the change is used.
inline float perSecond(float to, float from, float life) { return (to - from) / life; }

// The reference points into the map or at the shared null value, so it must not outlive the map. A
// missing key is no error here.
const Value& valueOf(const ValueMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? Value::Null : it->second;
}

}  // namespace

ParticleSystem::ParticleSystem() : _blendFunc{GL_ONE, GL_ONE_MINUS_SRC_ALPHA} {}

ParticleSystem::~ParticleSystem() {
  free(_particles);
  _particles = nullptr;
  if (_texture != nullptr) _texture->release();
}

ParticleSystem* ParticleSystem::create(const std::string& plistFile) {
  auto* system = new ParticleSystem();
  if (system->initWithFile(plistFile)) return static_cast<ParticleSystem*>(system->autorelease());
  delete system;
  return nullptr;
}

ParticleSystem* ParticleSystem::createWithTotalParticles(int numberOfParticles) {
  auto* system = new ParticleSystem();
  if (system->initWithTotalParticles(numberOfParticles))
    return static_cast<ParticleSystem*>(system->autorelease());
  delete system;
  return nullptr;
}

bool ParticleSystem::init() { return initWithTotalParticles(150); }

// Allocates zeroed records and puts mode, position type, blend function and auto-removal back to
// their defaults. The dictionary init therefore calls it before reading its own values.
bool ParticleSystem::initWithTotalParticles(int numberOfParticles) {
  if (numberOfParticles < 0) return false;
  _totalParticles = numberOfParticles;
  free(_particles);
  // At least one record is requested, because calloc may return null for a size of 0, which would
  // look like a failed allocation.
  _particles = static_cast<Particle*>(
      calloc(static_cast<size_t>(std::max(1, numberOfParticles)), sizeof(Particle)));
  if (_particles == nullptr) {
    _allocatedParticles = 0;
    return false;
  }
  _allocatedParticles = numberOfParticles;
  if (_batchNode != nullptr)
    for (int i = 0; i < _totalParticles; ++i) _particles[i].atlasIndex = static_cast<unsigned>(i);
  _isActive = true;
  _blendFunc = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  _positionType = static_cast<int32_t>(PositionType::FREE);
  _emitterMode = static_cast<int32_t>(Mode::GRAVITY);
  _isAutoRemoveOnFinish = false;
  return true;
}

bool ParticleSystem::initWithFile(const std::string& plistFile) {
  _plistFile = FileUtils::getInstance()->fullPathForFilename(plistFile);
  ValueMap dict = FileUtils::getInstance()->getValueMapFromFile(_plistFile);
  const size_t slash = plistFile.find_last_of('/');
  const std::string dirname = slash == std::string::npos ? "" : plistFile.substr(0, slash + 1);
  return initWithDictionary(dict, dirname);
}

bool ParticleSystem::initWithDictionary(const ValueMap& dictionary) {
  return initWithDictionary(dictionary, "");
}

// Fills the settings, then looks for a texture: first the named file, then the embedded image. On
// false, the settings read so far stay changed, so the caller should drop the system, as create
// does. A missing texture alone is no failure.
bool ParticleSystem::initWithDictionary(const ValueMap& dict, const std::string& dirname) {
  auto f = [&dict](const char* key) { return valueOf(dict, key).asFloat(); };
  auto i = [&dict](const char* key) { return valueOf(dict, key).asInt(); };

  const int maxParticles = i("maxParticles");
  if (!initWithTotalParticles(maxParticles)) return false;
  _configName = valueOf(dict, "configName").asString();
  _angle = f("angle");
  _angleVar = f("angleVariance");
  _duration = f("duration");
  _blendFunc.src = _configName.empty() ? static_cast<unsigned>(i("blendFuncSource"))
                                       : static_cast<unsigned>(static_cast<int>(f("blendFuncSource")));
  _blendFunc.dst = static_cast<unsigned>(i("blendFuncDestination"));
  _startColor = Color4F(f("startColorRed"), f("startColorGreen"), f("startColorBlue"),
                        f("startColorAlpha"));
  _startColorVar = Color4F(f("startColorVarianceRed"), f("startColorVarianceGreen"),
                           f("startColorVarianceBlue"), f("startColorVarianceAlpha"));
  _endColor = Color4F(f("finishColorRed"), f("finishColorGreen"), f("finishColorBlue"),
                      f("finishColorAlpha"));
  _endColorVar = Color4F(f("finishColorVarianceRed"), f("finishColorVarianceGreen"),
                         f("finishColorVarianceBlue"), f("finishColorVarianceAlpha"));
  _startSize = f("startParticleSize");
  _startSizeVar = f("startParticleSizeVariance");
  _endSize = f("finishParticleSize");
  _endSizeVar = f("finishParticleSizeVariance");
  // Moves the node itself; _sourcePosition, the birth offset inside the node, is not touched.
  setPosition(f("sourcePositionx"), f("sourcePositiony"));
  _posVar = Vec2(f("sourcePositionVariancex"), f("sourcePositionVariancey"));
  _startSpin = f("rotationStart");
  _startSpinVar = f("rotationStartVariance");
  _endSpin = f("rotationEnd");
  _endSpinVar = f("rotationEndVariance");
  _emitterMode = i("emitterType");
  if (_emitterMode == static_cast<int>(Mode::GRAVITY)) {
    _modeA.gravity = Vec2(f("gravityx"), f("gravityy"));
    _modeA.speed = f("speed");
    _modeA.speedVar = f("speedVariance");
    _modeA.radialAccel = f("radialAcceleration");
    _modeA.radialAccelVar = f("radialAccelVariance");
    _modeA.tangentialAccel = f("tangentialAcceleration");
    _modeA.tangentialAccelVar = f("tangentialAccelVariance");
    _modeA.rotationIsDir = valueOf(dict, "rotationIsDir").asBool();
  } else if (_emitterMode == static_cast<int>(Mode::RADIUS)) {
    auto r = [&](const char* key) {
      return _configName.empty() ? f(key) : static_cast<float>(i(key));
    };
    _modeB.startRadius = r("maxRadius");
    _modeB.startRadiusVar = f("maxRadiusVariance");
    _modeB.endRadius = r("minRadius");
    _modeB.endRadiusVar = dict.count("minRadiusVariance") ? f("minRadiusVariance") : 0.0f;
    _modeB.rotatePerSecond = r("rotatePerSecond");
    _modeB.rotatePerSecondVar = f("rotatePerSecondVariance");
  } else {
    log("Particles: invalid emitterType %d", _emitterMode);
    return false;
  }
  _life = f("particleLifespan");
  _lifeVar = f("particleLifespanVariance");
  // Births per second that keep the population near capacity: 100 records and a life of 2 s give
  // 50. Later changes to capacity or life do not recompute it.
  _emissionRate = static_cast<float>(_totalParticles) / _life;

  // Batched quads are drawn with the batch's texture, so nothing below is read, yCoordFlipped
  // included.
  if (_batchNode != nullptr) return true;

  _opacityModifyRGB = false;
  std::string name = valueOf(dict, "textureFileName").asString();
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    // The image is looked for beside the description: with dirname "fx/", "img/spark.png" becomes
    // "fx/spark.png".
    if (!dirname.empty() && name.substr(0, slash + 1) != dirname)
      name = dirname + name.substr(slash + 1);
  } else if (!dirname.empty() && !name.empty()) {
    name = dirname + name;
  }
  Texture2D* texture = nullptr;
  if (!name.empty()) {
    // Notification is off for this one lookup, since a missing file may still be replaced by the
    // embedded image.
    const bool notify = FileUtils::getPopupNotify();
    FileUtils::setPopupNotify(false);
    texture = TextureCache::getInstance()->addImage(name);
    FileUtils::setPopupNotify(notify);
  }
  if (texture != nullptr) {
    // Has to come after the blend settings are read, because setTexture may adjust them to the
    // texture's alpha.
    setTexture(texture);
  } else if (dict.count("textureImageData")) {
    const std::string data = valueOf(dict, "textureImageData").asString();
    if (!data.empty()) {
      if (data.size() > 0x7fffffffu) return false;
      unsigned char* decoded = nullptr;
      const int length = base64Decode(reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<unsigned>(data.size()), &decoded);
      if (decoded == nullptr || length <= 0) {
        free(decoded);
        log("Particles: textureImageData is not base64");
        return false;
      }
      std::vector<unsigned char> bytes;
      const bool inflated =
          boundedInflate(decoded, static_cast<size_t>(length), kMaxEmbeddedImageBytes, &bytes);
      free(decoded);
      if (!inflated || bytes.empty()) {
        log("Particles: textureImageData does not inflate");
        return false;
      }
      auto* image = new Image();
      const bool ok = image->initWithImageData(bytes.data(), static_cast<ssize_t>(bytes.size()));
      if (!ok) {
        image->release();
        log("Particles: textureImageData is not an image");
        return false;
      }
      // The key joins the description's path and the image name, so images embedded under one name
      // in two descriptions get separate entries.
      Texture2D* embedded = TextureCache::getInstance()->addImage(image, _plistFile + name);
      image->release();
      if (embedded != nullptr) setTexture(embedded);
    }
  }
  _yCoordFlipped = dict.count("yCoordFlipped") ? i("yCoordFlipped") : 1;
  return true;
}

// Grows the array first, then has the batch resize its range, and stores the capacity last, so a
// refusal in between leaves the old capacity in force. Lowering keeps the array and the live
// records: with 100 alive and a capacity of 60, births stop until fewer than 60 remain.
void ParticleSystem::setTotalParticles(int totalParticles) {
  // addParticle writes the record at _particleCount, which may reach the new capacity.
  if (totalParticles > _allocatedParticles) {
    const size_t n = static_cast<size_t>(totalParticles);
    auto* particles = static_cast<Particle*>(realloc(_particles, n * sizeof(Particle)));
    if (particles == nullptr) return;
    // Stored at once, since realloc may have freed the old block, even if the batch then refuses
    // the range.
    _particles = particles;
    // In a batch the new records' quads must lie in this system's own range.
    if (_batchNode != nullptr && !_batchNode->resizeChildRange(this, totalParticles)) return;
    const size_t old = static_cast<size_t>(std::max(0, _allocatedParticles));
    // Going from 100 to 150 clears records 100 to 149 and, in a batch, gives them slots 100 to
    // 149.
    memset(particles + old, 0, (n - old) * sizeof(Particle));
    if (_batchNode != nullptr)
      for (size_t i = old; i < n; ++i) particles[i].atlasIndex = static_cast<unsigned>(i);
    _allocatedParticles = totalParticles;
  } else if (_batchNode != nullptr && !_batchNode->resizeChildRange(this, totalParticles)) {
    return;
  }
  _totalParticles = totalParticles;
}

bool ParticleSystem::addParticle() {
  if (isFull()) return false;
  // Fills the first dead record. Its atlasIndex is left alone, because the slot was assigned
  // earlier and must not be shared with another live record.
  initParticle(&_particles[_particleCount]);
  ++_particleCount;
  return true;
}

// Draws the start values and turns start and end settings into per-second changes, so that update
// only has to add them up. The draws share one rand() sequence, so adding, removing or reordering
// one shifts the values that follow.
void ParticleSystem::initParticle(Particle* p) {
  p->timeToLive = std::max(0.0f, _life + _lifeVar * randomMinus1To1());
  // In radius mode update replaces pos with a value computed from angle and radius before using
  // it.
  p->pos.x = _sourcePosition.x + _posVar.x * randomMinus1To1();
  p->pos.y = _sourcePosition.y + _posVar.y * randomMinus1To1();

  Color4F start, end;
  start.r = clamp01(_startColor.r + _startColorVar.r * randomMinus1To1());
  start.g = clamp01(_startColor.g + _startColorVar.g * randomMinus1To1());
  start.b = clamp01(_startColor.b + _startColorVar.b * randomMinus1To1());
  start.a = clamp01(_startColor.a + _startColorVar.a * randomMinus1To1());
  end.r = clamp01(_endColor.r + _endColorVar.r * randomMinus1To1());
  end.g = clamp01(_endColor.g + _endColorVar.g * randomMinus1To1());
  end.b = clamp01(_endColor.b + _endColorVar.b * randomMinus1To1());
  end.a = clamp01(_endColor.a + _endColorVar.a * randomMinus1To1());
  const float ttl = p->timeToLive;
  p->color = start;
  p->deltaColor = Color4F(perSecond(end.r, start.r, ttl), perSecond(end.g, start.g, ttl),
                          perSecond(end.b, start.b, ttl), perSecond(end.a, start.a, ttl));

  const float startSize = std::max(0.0f, _startSize + _startSizeVar * randomMinus1To1());
  p->size = startSize;
  if (_endSize != START_SIZE_EQUAL_TO_END_SIZE) {
    const float endSize = std::max(0.0f, _endSize + _endSizeVar * randomMinus1To1());
    p->deltaSize = perSecond(endSize, startSize, ttl);
  } else {
    p->deltaSize = 0.0f;
  }

  const float startAngle = _startSpin + _startSpinVar * randomMinus1To1();
  const float endAngle = _endSpin + _endSpinVar * randomMinus1To1();
  p->rotation = startAngle;
  p->deltaRotation = perSecond(endAngle, startAngle, ttl);

  // Remembers where the emitter was at birth, so update can cancel its later movement. GROUPED
  // stores nothing, because its particles follow the emitter.
  if (_positionType == static_cast<int32_t>(PositionType::FREE))
    p->startPos = convertToWorldSpace(Vec2(0, 0));
  else if (_positionType == static_cast<int32_t>(PositionType::RELATIVE))
    p->startPos = getPosition();

  const float a = (_angle + _angleVar * randomMinus1To1()) * kPi / 180.0f;

  if (_emitterMode != static_cast<int32_t>(Mode::GRAVITY)) {
    const float startRadius = _modeB.startRadius + _modeB.startRadiusVar * randomMinus1To1();
    const float endRadius = _modeB.endRadius + _modeB.endRadiusVar * randomMinus1To1();
    p->modeB.radius = startRadius;
    p->modeB.deltaRadius = _modeB.endRadius == START_RADIUS_EQUAL_TO_END_RADIUS
                               ? 0.0f
                               : perSecond(endRadius, startRadius, ttl);
    p->modeB.angle = a;
    // Despite the field's name this is in radians per second, as update adds it to an angle in
    // radians: 180 becomes about 3.14.
    p->modeB.degreesPerSecond =
        (_modeB.rotatePerSecond + _modeB.rotatePerSecondVar * randomMinus1To1()) * kPi / 180.0f;
  } else {
    const float s = _modeA.speed + _modeA.speedVar * randomMinus1To1();
    p->modeA.dir = Vec2(std::cos(a) * s, std::sin(a) * s);
    p->modeA.radialAccel = _modeA.radialAccel + _modeA.radialAccelVar * randomMinus1To1();
    p->modeA.tangentialAccel =
        _modeA.tangentialAccel + _modeA.tangentialAccelVar * randomMinus1To1();
    // Replaces the start rotation with the flight direction, negated and in degrees: a dir of (0,
    // 50) gives -90. deltaRotation still comes from the spin settings.
    if (_modeA.rotationIsDir)
      p->rotation = -std::atan2(p->modeA.dir.y, p->modeA.dir.x) * 180.0f / kPi;
  }
}

// Ends emission only: live particles go on moving and ageing in update until their time is up.
void ParticleSystem::stopSystem() {
  _isActive = false;
  _elapsed = _duration;
  _emitCounter = 0;
}

// Restarts emission and lets the present particles expire at the next update instead of setting
// the count to 0. They then take the normal death path, which also clears their quads in a batch.
void ParticleSystem::resetSystem() {
  _isActive = true;
  _elapsed = 0;
  for (_particleIdx = 0; _particleIdx < _particleCount; ++_particleIdx)
    _particles[_particleIdx].timeToLive = 0;
}

void ParticleSystem::onEnter() {
  Node::onEnter();
  scheduleUpdateWithPriority(1);
}

void ParticleSystem::onExit() {
  unscheduleUpdate();
  Node::onExit();
}

// Handles births first, then ageing, motion and deaths, so a particle born here is already aged by
// dt in the same call.
void ParticleSystem::update(float dt) {
  if (_isActive && _emissionRate != 0.0f) {
    // Seconds per birth, despite the name: 50 births per second give 0.02.
    const float rate = 1.0f / _emissionRate;
    if (_particleCount < _totalParticles) {
      // Leftover time carries over: at 0.02 s per birth and a dt of 0.05, two are born and 0.01
      // stays. While the system is full the counter does not grow, so no backlog builds up.
      _emitCounter += dt;
      while (_particleCount < _totalParticles && _emitCounter > rate) {
        addParticle();
        _emitCounter -= rate;
      }
    }
    _elapsed += dt;
    if (_duration != DURATION_INFINITY && _elapsed > _duration) stopSystem();
  }

  _particleIdx = 0;
  Vec2 currentPosition;
  if (_positionType == static_cast<int32_t>(PositionType::FREE))
    currentPosition = convertToWorldSpace(Vec2(0, 0));
  else if (_positionType == static_cast<int32_t>(PositionType::RELATIVE))
    currentPosition = getPosition();
  const Mat4 worldToNode = getWorldToNodeTransform();

  while (_particleIdx < _particleCount) {
    Particle* p = &_particles[_particleIdx];
    p->timeToLive -= dt;
    if (p->timeToLive > 0.0f) {
      if (_emitterMode == static_cast<int32_t>(Mode::GRAVITY)) {
        Vec2 radial;
        if (p->pos.x != 0.0f || p->pos.y != 0.0f) {
          radial = p->pos;
          radial.normalize();
        }
        // The outward direction turned by 90 degrees: (1, 0) gives (0, 1).
        Vec2 tangential(-radial.y, radial.x);
        tangential = tangential * p->modeA.tangentialAccel;
        const Vec2 accel = radial * p->modeA.radialAccel + tangential + _modeA.gravity;
        p->modeA.dir = p->modeA.dir + accel * dt;
        p->pos = p->pos + p->modeA.dir * dt * static_cast<float>(_yCoordFlipped);
      } else {
        p->modeB.angle += p->modeB.degreesPerSecond * dt;
        p->modeB.radius += p->modeB.deltaRadius * dt;
        p->pos.x = -std::cos(p->modeB.angle) * p->modeB.radius;
        p->pos.y = -std::sin(p->modeB.angle) * p->modeB.radius * _yCoordFlipped;
      }
      p->color.r += p->deltaColor.r * dt;
      p->color.g += p->deltaColor.g * dt;
      p->color.b += p->deltaColor.b * dt;
      p->color.a += p->deltaColor.a * dt;
      p->size = std::max(0.0f, p->size + p->deltaSize * dt);
      p->rotation += p->deltaRotation * dt;

      Vec2 newPos;
      if (_positionType == static_cast<int32_t>(PositionType::RELATIVE)) {
        // Subtracts the emitter's movement since birth: if it went from (0, 0) to (10, 0), the
        // particle shifts by -10 in x and so, without rotation or scale, stays put in the parent.
        newPos = p->pos - (currentPosition - p->startPos);
      } else if (_positionType == static_cast<int32_t>(PositionType::FREE)) {
        Vec3 current, start;
        worldToNode.transformVector(currentPosition.x, currentPosition.y, 0.0f, 1.0f, &current);
        worldToNode.transformVector(p->startPos.x, p->startPos.y, 0.0f, 1.0f, &start);
        // Does the same for world space. Both points are brought into node space first, because
        // pos is measured there.
        newPos = p->pos - Vec2(current.x - start.x, current.y - start.y);
      } else {
        newPos = p->pos;
      }
      // A batched quad lies in the batch's space, so this node's position is added by hand.
      if (_batchNode != nullptr) newPos = newPos + getPosition();
      updateQuadWithParticle(p, newPos);
      ++_particleIdx;
    } else {
      // Has to be read before the copy below overwrites the record.
      const unsigned int freedIndex = p->atlasIndex;
      // Fills the gap with the last live record. _particleIdx stays as it is, so the moved record
      // gets its own step next; the order of particles is not kept.
      if (_particleIdx != _particleCount - 1) *p = _particles[_particleCount - 1];
      if (_batchNode != nullptr) {
        // A slot past a lowered capacity is no longer this system's quad.
        if (freedIndex < static_cast<unsigned>(std::max(0, _totalParticles)))
          _batchNode->disableParticle(_atlasIndex + static_cast<int>(freedIndex));
        // Gives the freed slot to the record that is now dead, so that no slot is lost or used
        // twice. With slots 0, 1, 2 and the first particle dying, the records end up with 2, 1, 0.
        _particles[_particleCount - 1].atlasIndex = freedIndex;
      }
      --_particleCount;
      if (_particleCount == 0 && _isAutoRemoveOnFinish) {
        unscheduleUpdate();
        if (getParent() != nullptr) getParent()->removeChild(this, true);
        // removeChild may destroy this object, so no member is touched afterwards.
        return;
      }
    }
  }
  // A hidden system skips postStep although its particles still advance; in a batch, the batch
  // node does the drawing.
  if (isVisible() && _batchNode == nullptr) postStep();
}

// Stores the pointer without taking a reference. On joining a batch the slots start again as 0, 1,
// 2 and so on; the loop has two limits because capacity and allocated count can differ.
void ParticleSystem::setBatchNode(ParticleBatchNode* batchNode) {
  if (_batchNode == batchNode) return;
  _batchNode = batchNode;
  if (batchNode != nullptr)
    for (int i = 0; i < _totalParticles && i < _allocatedParticles; ++i)
      _particles[i].atlasIndex = static_cast<unsigned>(i);
}

void ParticleSystem::setTexture(Texture2D* texture) {
  if (_texture == texture) return;
  if (texture != nullptr) texture->retain();
  if (_texture != nullptr) _texture->release();
  _texture = texture;
  updateBlendFunc();
}

// Adapts the default blend pair to the texture and leaves a custom pair alone. With premultiplied
// alpha the pair stays and _opacityModifyRGB is set; otherwise the source factor becomes
// GL_SRC_ALPHA, so that blending does the multiplication.
void ParticleSystem::updateBlendFunc() {
  if (_texture == nullptr) return;
  _opacityModifyRGB = false;
  if (_blendFunc == BlendFunc{GL_ONE, GL_ONE_MINUS_SRC_ALPHA}) {
    if (_texture->hasPremultipliedAlpha())
      _opacityModifyRGB = true;
    else
      _blendFunc = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
  }
}

void ParticleSystem::setBlendFunc(const BlendFunc& blendFunc) {
  if (_blendFunc == blendFunc) return;
  _blendFunc = blendFunc;
  updateBlendFunc();
}

bool ParticleSystem::isBlendAdditive() const {
  return _blendFunc == BlendFunc{GL_SRC_ALPHA, GL_ONE};
}

// Switching off picks the pair that suits the texture's alpha. Without a texture it takes the
// default, which setTexture can still adapt later.
void ParticleSystem::setBlendAdditive(bool additive) {
  if (additive)
    _blendFunc = {GL_SRC_ALPHA, GL_ONE};
  else if (_texture == nullptr || _texture->hasPremultipliedAlpha())
    _blendFunc = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  else
    _blendFunc = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
}

}  // namespace ge
