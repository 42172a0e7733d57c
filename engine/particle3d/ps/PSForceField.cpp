/*
 * Pushes particles along the differences of a layered noise field that fills a box around the
 * affector. PSForceFieldAffector holds the settings and hands them to its PSForceField in
 * prepareRun, which must come before the updates because it places the box and records the rest
 * position for the sway. For each particle the field makes the position relative to the box
 * corner, and the calculation scales it to 0..1 and samples PSNoise3D on both sides along each
 * axis. A script translator fills in the settings by property name, with generation deferred
 * meanwhile.
 */
#include "engine/particle3d/ps/PSForceField.h"

#include <cmath>
#include <new>

#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

// ---- Noise ----

namespace {
const int kPsNoisePermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Eases a fraction from 0 to 1 with zero slope and curvature at both ends, so neighbouring noise
// cells join without a visible seam; 0.5 maps to 0.5.
double psNoiseFade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double psNoiseLerp(double t, double a, double b) { return a + t * (b - a); }
double psNoiseGrad(int hash, double x, double y, double z) {
  // The low four bits of the hash pick two of the coordinates and their signs, which is a dot
  // product with a gradient without storing any: h = 0 gives x + y, h = 5 gives -x + z.
  const int h = hash & 15;
  const double u = h < 8 ? x : y;
  const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
}  // namespace

void PSNoise3D::setUp(unsigned short o, double f, double a, double p) {
  octaves = o;
  frequency = f;
  amplitude = a;
  persistence = p;
  // The table is stored twice in a row so that octaveSample needs no wrapping: an entry of at most
  // 255 plus a cell index of at most 255, plus 1 for the next corner, reaches 511 at most.
  for (int i = 0; i < 256; ++i) permutation[i] = permutation[i + 256] = kPsNoisePermutation[i];
}

double PSNoise3D::octaveSample(double x, double y, double z) const {
  // The mask wraps the cell index to 0..255, negative cells included (-1 becomes 255), so the
  // noise repeats every 256 units on each axis.
  const int X = static_cast<int>(std::floor(x)) & 255;
  const int Y = static_cast<int>(std::floor(y)) & 255;
  const int Z = static_cast<int>(std::floor(z)) & 255;
  // From here on x, y and z are the fractions inside the cell; the cell indices above had to be
  // taken first.
  x -= std::floor(x);
  y -= std::floor(y);
  z -= std::floor(z);
  const double u = psNoiseFade(x), v = psNoiseFade(y), w = psNoiseFade(z);
  const int* p = permutation;
  // Hashes the cell's corners one axis at a time: A and B are the two x sides, the second letter
  // picks the y side, and + 1 on the final index picks the far z side.
  const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
  const double r = psNoiseLerp(
      w,
      psNoiseLerp(v, psNoiseLerp(u, psNoiseGrad(p[AA], x, y, z), psNoiseGrad(p[BA], x - 1, y, z)),
                  psNoiseLerp(u, psNoiseGrad(p[AB], x, y - 1, z), psNoiseGrad(p[BB], x - 1, y - 1, z))),
      psNoiseLerp(v, psNoiseLerp(u, psNoiseGrad(p[AA + 1], x, y, z - 1), psNoiseGrad(p[BA + 1], x - 1, y, z - 1)),
                  psNoiseLerp(u, psNoiseGrad(p[AB + 1], x, y - 1, z - 1),
                              psNoiseGrad(p[BB + 1], x - 1, y - 1, z - 1))));
  // Folds negative values up, so an octave is never below zero; where all three coordinates are
  // whole numbers it is exactly 0.
  return std::fabs(r);
}

double PSNoise3D::sample(double x, double y, double z) const {
  double sum = 0.0, f = frequency, a = amplitude;
  // Each octave doubles the frequency and scales the weight by persistence: from frequency 1,
  // amplitude 1 and persistence 0.5, three octaves run at 1, 2 and 4 with weights 1, 0.5 and 0.25.
  // With no octaves the sum is 0.
  for (unsigned short i = 0; i < octaves; ++i) {
    sum += octaveSample(f * x, f * y, f * z) * a;
    f *= 2.0;
    a *= persistence;
  }
  return sum;
}

// ---- Calculation ----

void PSRealTimeForceFieldCalculationFactory::rebuild(unsigned int, unsigned short o, const Vec3& ws, double f,
                                                     double a, double p) {
  octaves = o;
  frequency = f;
  amplitude = a;
  persistence = p;
  worldSize = ws;
  noise.setUp(o, f, a, p);
  // An all-zero world size would divide by zero, so the former inverse is kept.
  if (!(ws.x == 0.0f && ws.y == 0.0f && ws.z == 0.0f))
    inverseWorldSize = Vec3(1.0f / ws.x, 1.0f / ws.y, 1.0f / ws.z);
}

void PSRealTimeForceFieldCalculationFactory::forceAt(const Vec3& p, Vec3& force, float delta) {
  // p is relative to the box's lowest corner, so points inside the box come out in 0..1: with a
  // world size of 100, 25 becomes 0.25.
  lastSample = Vec3(p.x * inverseWorldSize.x, p.y * inverseWorldSize.y, p.z * inverseWorldSize.z);
  const double x = lastSample.x, y = lastSample.y, z = lastSample.z;
  // Outside the box force is left as the caller passed it, which is why PSForceField::forceAt
  // clears it first. The faces themselves count as inside.
  if (x < 0 || x > 1 || y < 0 || y > 1 || z < 0 || z > 1) return;
  // delta is an offset in the scaled 0..1 space, not in world units.
  const double d = delta;
  // The difference of two samples, not divided by their spacing, so the force points towards the
  // higher noise value and its size depends on delta too.
  force.x = static_cast<float>(noise.sample(x + d, y, z) - noise.sample(x - d, y, z));
  force.y = static_cast<float>(noise.sample(x, y + d, z) - noise.sample(x, y - d, z));
  force.z = static_cast<float>(noise.sample(x, y, z + d) - noise.sample(x, y, z - d));
}

// ---- Field ----

void PSForceField::setUp(PSForceFieldType type, const Vec3& position, unsigned int size, unsigned short o, double f,
                         double a, double p, const Vec3& ws) {
  setUp(type, size, o, f, a, p, ws);
  // position is the centre of the box while origin is its lowest corner: a size of 100 centred on
  // 0 starts at -50, and a particle at 0 is then 50 in, or 0.5 once scaled. The overload without a
  // position leaves origin alone.
  origin = position - ws * 0.5f;
}

void PSForceField::setUp(PSForceFieldType type, unsigned int size, unsigned short o, double f, double a, double p,
                         const Vec3& ws) {
  // If no calculation could be allocated, the settings below are still stored and forceAt gives
  // zero force.
  if (PSForceFieldCalculationFactory* c = makeCalculation(type)) c->rebuild(size, o, ws, f, a, p);
  // Kept, so that a later change of type sets the field up again as it is now.
  octaves = o;
  frequency = f;
  amplitude = a;
  persistence = p;
  worldSize = ws;
  forceFieldSize = size;
}

PSForceFieldCalculationFactory* PSForceField::makeCalculation(PSForceFieldType type) {
  forceFieldType = type;
  // Both types compute in real time: a field without a table of its own has no other way.
  if (!calculation) calculation = new (std::nothrow) PSRealTimeForceFieldCalculationFactory();
  // May be null after a failed allocation; the field keeps ownership otherwise.
  return calculation;
}

void PSForceField::setForceFieldType(PSForceFieldType type) {
  forceFieldType = type;
  // Rebuilds from the settings kept by the last setUp or setter. Before a calculation exists only
  // the type is noted, and setUp creates the calculation later.
  if (calculation) setUp(type, forceFieldSize, octaves, frequency, amplitude, persistence, worldSize);
}

void PSForceField::setCalculation(PSForceFieldCalculationFactory* c) {
  // The field owns its calculation and deletes the one it replaces, so setting the same one again
  // must not get that far.
  if (c == calculation) return;
  delete calculation;
  calculation = c;
}

// Like the setters after it, keeps the value for a later rebuild and passes it on if a calculation
// already exists.
void PSForceField::setOctaves(unsigned short v) {
  octaves = v;
  if (calculation) calculation->setOctaves(v);
}

void PSForceField::setFrequency(double v) {
  frequency = v;
  if (calculation) calculation->setFrequency(v);
}

void PSForceField::setAmplitude(double v) {
  amplitude = v;
  if (calculation) calculation->setAmplitude(v);
}

void PSForceField::setPersistence(double v) {
  persistence = v;
  if (calculation) calculation->setPersistence(v);
}

void PSForceField::setForceFieldSize(unsigned int v) {
  forceFieldSize = v;
  if (calculation) calculation->setForceFieldSize(v);
}

void PSForceField::setWorldSize(const Vec3& v) {
  worldSize = v;
  if (calculation) calculation->setWorldSize(v);
}

void PSForceField::forceAt(const Vec3& position, Vec3& force, float delta) {
  // Cleared first because the calculation writes nothing for a point outside the box, and the
  // caller reuses the same vector from particle to particle.
  force = Vec3();
  if (calculation) calculation->forceAt(position - origin, force, delta);
}

// ---- Affector ----

PSForceFieldAffector* PSForceFieldAffector::create() {
  auto* a = new (std::nothrow) PSForceFieldAffector();
  if (a) a->autorelease();
  return a;
}

void PSForceFieldAffector::setForceFieldType(PSForceFieldType t) {
  // While generation is deferred, this and the setters below change only the affector's own copy;
  // the field gets the values when prepareRun sets it up.
  forceFieldType = t;
  if (!deferGeneration) forceField.setForceFieldType(t);
}

void PSForceFieldAffector::setOctaves(unsigned short v) {
  octaves = v;
  if (!deferGeneration) forceField.setOctaves(v);
}

void PSForceFieldAffector::setFrequency(double v) {
  frequency = v;
  if (!deferGeneration) forceField.setFrequency(v);
}

void PSForceFieldAffector::setAmplitude(double v) {
  amplitude = v;
  if (!deferGeneration) forceField.setAmplitude(v);
}

void PSForceFieldAffector::setPersistence(double v) {
  persistence = v;
  if (!deferGeneration) forceField.setPersistence(v);
}

void PSForceFieldAffector::setForceFieldSize(unsigned int v) {
  forceFieldSize = v;
  if (!deferGeneration) forceField.setForceFieldSize(v);
}

void PSForceFieldAffector::setWorldSize(const Vec3& v) {
  worldSize = v;
  if (!deferGeneration) forceField.setWorldSize(v);
}

void PSForceFieldAffector::prepareRun() {
  forceField.setUp(forceFieldType, getDerivedPosition(), forceFieldSize, octaves, frequency, amplitude, persistence,
                   worldSize);
  // The corner the box was just given; beforeUpdate sways around it rather than adding to the
  // current origin, so the offsets do not pile up.
  restPosition = forceField.getOrigin();
}

void PSForceFieldAffector::beforeUpdate(float dt) {
  // movementFrequency serves as the length of one sway in seconds. A frame longer than that is
  // skipped, and the field stays where it was.
  if (!moving || dt > movementFrequency) return;
  float c = movementTime + dt;
  // With movementTime and dt each at most one period, the sum is at most two, so a single
  // subtraction brings it back in range.
  if (c > movementFrequency) c -= movementFrequency;
  movementTime = c;
  // One full sine per period: with movementFrequency 4, time 1 gives the whole movement vector,
  // time 2 about zero, and time 3 the vector reversed.
  const float s = static_cast<float>(std::sin(c * 6.283185307179586 / movementFrequency));
  swayOffset = movement * s;
  forceField.setOrigin(restPosition + swayOffset);
}

void PSForceFieldAffector::affectParticle(PSParticle3D* particle, float dt) {
  // particleForce is scratch space, overwritten for each particle; it is zero for particles
  // outside the box.
  forceField.forceAt(particle->position, particleForce, delta);
  if (ignoreNegativeX) particleForce.x = 0.0f;
  if (ignoreNegativeY) particleForce.y = 0.0f;
  if (ignoreNegativeZ) particleForce.z = 0.0f;
  particle->direction += particleForce * (dt * forceScale);
}

void PSForceFieldAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSForceFieldAffector*>(target);
  if (!t) return;
  // Members are assigned directly, not through the setters, so the target's field is untouched
  // until its own prepareRun. Running state such as movementTime and restPosition is not copied.
  t->forceFieldType = forceFieldType;
  t->delta = delta;
  t->forceScale = forceScale;
  t->octaves = octaves;
  t->frequency = frequency;
  t->amplitude = amplitude;
  t->persistence = persistence;
  t->forceFieldSize = forceFieldSize;
  t->worldSize = worldSize;
  t->ignoreNegativeX = ignoreNegativeX;
  t->ignoreNegativeY = ignoreNegativeY;
  t->ignoreNegativeZ = ignoreNegativeZ;
  t->moving = moving;
  t->movementFrequency = movementFrequency;
  t->movement = movement;
}

// ---- Translator ----

namespace {
class PSForceFieldAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    if (!p->parent || !p->parent->context) return false;
    // The static_cast relies on the parent's context being a PSAffector; the dynamic_cast then
    // turns away affectors of other kinds.
    auto* a = dynamic_cast<PSForceFieldAffector*>(static_cast<PSAffector*>(p->parent->context));
    if (!a) return false;
    // Keeps the setters from rebuilding the field for every property read. apply hands its result
    // back here on every path, so the flag is cleared for unknown or malformed properties too.
    a->setDeferGeneration(true);
    const bool taken = apply(c, p, a);
    a->setDeferGeneration(false);
    return taken;
  }

 private:
  bool apply(PSScriptCompiler* c, PSPropertyAbstractNode* p, PSForceFieldAffector* a) {
    const std::string& k = p->name;
    float f = 0.0f;
    unsigned int u = 0;
    bool b = false;
    Vec3 v;
    // These helpers read a value only after validateProperty has accepted the property, and they
    // leave the result in the shared locals f, u, b and v.
    auto real = [&] { return validateProperty(c, p, k, REAL) && getFloat(p->values.front(), &f); };
    auto uint = [&] { return validateProperty(c, p, k, UINT) && getUInt(p->values.front(), &u); };
    auto boolean = [&] { return validateProperty(c, p, k, BOOL) && getBoolean(p->values.front(), &b); };
    auto vec3 = [&] {
      return validateProperty(c, p, k, VECTOR3) && getVector3(p->values.begin(), p->values.end(), &v, 3);
    };
    if (k == "forcefield_type") {
      std::string w;
      if (!validateProperty(c, p, k, STRING) || !getString(p->values.front(), &w)) return false;
      // Any other word is reported as not taken and leaves the type as it was.
      if (w == "realtime") a->setForceFieldType(ForceFieldRealtime);
      else if (w == "matrix") a->setForceFieldType(ForceFieldMatrix);
      else return false;
      return true;
    }
    // The comma expression turns a setter without a result into true, so a property counts as
    // taken only when its value was read and stored.
    if (k == "delta") return real() && (a->setDelta(f), true);
    if (k == "force") return real() && (a->setForceScale(f), true);
    // Only the low 16 bits are kept, to fit the setter's type: 65537 becomes 1.
    if (k == "octaves") return uint() && (a->setOctaves(static_cast<unsigned short>(u & 0xFFFFu)), true);
    if (k == "frequency") return real() && (a->setFrequency(f), true);
    if (k == "amplitude") return real() && (a->setAmplitude(f), true);
    if (k == "persistence") return real() && (a->setPersistence(f), true);
    if (k == "forcefield_size") return uint() && (a->setForceFieldSize(u), true);
    if (k == "worldsize") return vec3() && (a->setWorldSize(v), true);
    if (k == "ignore_negative_x") return boolean() && (a->ignoreNegativeX = b, true);
    if (k == "ignore_negative_y") return boolean() && (a->ignoreNegativeY = b, true);
    if (k == "ignore_negative_z") return boolean() && (a->ignoreNegativeZ = b, true);
    if (k == "movement") return vec3() && (a->setMovement(v), true);
    if (k == "movement_frequency") return real() && (a->setMovementFrequency(f), true);
    return false;
  }
};
}  // namespace

void psRegisterForceField(PSAffectorManager* manager) {
  manager->registerKind("ForceField", [] { return static_cast<PSAffector*>(PSForceFieldAffector::create()); });
}

PSScriptTranslator* psForceFieldTranslator() {
  // One translator, built on the first call and shared by all callers, who must not delete it.
  static PSForceFieldAffectorTranslator translator;
  return &translator;
}

}  // namespace ge
