/*
 * Derives a force on particles from 3D noise and keeps the settings that shape it.
 * PSForceFieldAffector holds a PSForceField by value, the field owns a calculation, and the
 * calculation holds the noise, so octaves, frequency, amplitude and persistence are stored at each
 * of these levels. A change travels downwards: a setter stores its value and passes it on, and the
 * calculation answers with a rebuild. Queries travel the same way, with a position measured from
 * the cube's minimum corner by the time it reaches the calculation.
 */
#pragma once
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

/// Improved gradient noise in 3D (absolute value per octave), summed over octaves.
class PSNoise3D {
 public:
  virtual ~PSNoise3D() = default;
  void setUp(unsigned short octaves, double frequency, double amplitude, double persistence);
  double sample(double x, double y, double z) const;
  double sample(const Vec3& p) const { return sample(p.x, p.y, p.z); }
  double octaveSample(double x, double y, double z) const;

  int permutation[512] = {};
  unsigned short octaves = 2;
  double frequency = 1.0;
  double amplitude = 1.0;
  double persistence = 1.0;
};

enum PSForceFieldType : int { ForceFieldRealtime = 0, ForceFieldMatrix = 1 };

/// Turns a position inside the field's cube into a force.
class PSForceFieldCalculationFactory {
 public:
  // Must stay virtual: PSForceField deletes its calculation through a pointer to this base.
  virtual ~PSForceFieldCalculationFactory() = default;
  // Takes the complete set of settings at once. The parameters carry the same names as the members
  // and hide them inside an override, so storing one needs this->.
  virtual void rebuild(unsigned int forceFieldSize, unsigned short octaves, const Vec3& worldSize, double frequency,
                       double amplitude, double persistence) = 0;
  /// p relative to the cube's minimum corner.
  virtual void forceAt(const Vec3& p, Vec3& force, float delta) = 0;
  unsigned short getOctaves() const { return octaves; }
  // Each setter here rebuilds at once, so changing four settings one by one costs four rebuilds,
  // while a single rebuild call with the new values costs one.
  void setOctaves(unsigned short v) { octaves = v; regenerate(); }
  double getFrequency() const { return frequency; }
  double getAmplitude() const { return amplitude; }
  double getPersistence() const { return persistence; }
  const Vec3& getWorldSize() const { return worldSize; }
  void setFrequency(double v) { frequency = v; regenerate(); }
  void setAmplitude(double v) { amplitude = v; regenerate(); }
  void setPersistence(double v) { persistence = v; regenerate(); }
  // The size is not stored at this level. The answer is the constant 1, which regenerate then
  // passes to rebuild; the size a user chose is kept in PSForceField.
  unsigned int getForceFieldSize() const { return 1; }
  void setForceFieldSize(unsigned int n) {
    // A size of 0 is ignored and the present field stays in force. Any other value goes straight
    // to rebuild with the settings already held.
    if (n != 0) rebuild(n, octaves, worldSize, frequency, amplitude, persistence);
  }
  void setWorldSize(const Vec3& v) {
    // A size of zero on all three axes is refused before anything is stored, so the previous cube
    // and its field remain.
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) return;
    worldSize = v;
    regenerate();
  }

  // Held by value, so each calculation has its own noise and a rebuild of one field cannot disturb
  // another.
  PSNoise3D noise;
  unsigned short octaves = 2;
  double frequency = 1.0;
  double amplitude = 1.0;
  double persistence = 1.0;
  Vec3 inverseWorldSize;
  Vec3 worldSize{500.0f, 500.0f, 500.0f};
  Vec3 lastSample;

 private:
  // Passes the members themselves, and worldSize goes by reference: inside rebuild that parameter
  // is the member, so writing the member also changes the parameter.
  void regenerate() { rebuild(getForceFieldSize(), octaves, worldSize, frequency, amplitude, persistence); }
};

/// Central differences of the noise at the sampled point; nothing outside the unit cube.
class PSRealTimeForceFieldCalculationFactory : public PSForceFieldCalculationFactory {
 public:
  void rebuild(unsigned int forceFieldSize, unsigned short octaves, const Vec3& worldSize, double frequency,
               double amplitude, double persistence) override;
  void forceAt(const Vec3& p, Vec3& force, float delta) override;
};

/// The field: its settings, its cube's minimum corner and its calculation (owned).
class PSForceField {
 public:
  // The field is the sole owner of its calculation. It must not be copied by value, because two
  // fields with the same pointer would both delete it.
  virtual ~PSForceField() { delete calculation; }
  void setUp(PSForceFieldType type, const Vec3& position, unsigned int forceFieldSize, unsigned short octaves,
             double frequency, double amplitude, double persistence, const Vec3& worldSize);
  void setUp(PSForceFieldType type, unsigned int forceFieldSize, unsigned short octaves, double frequency,
             double amplitude, double persistence, const Vec3& worldSize);
  /// The calculation for a type: the one held, or a new real-time one when there is none.
  PSForceFieldCalculationFactory* makeCalculation(PSForceFieldType type);
  /// Stores the type; a field with a calculation sets itself up again with its settings.
  void setForceFieldType(PSForceFieldType type);
  PSForceFieldType getForceFieldType() const { return forceFieldType; }
  // The position is given in the same space as origin, whereas the calculation's own forceAt
  // expects it relative to that corner.
  void forceAt(const Vec3& position, Vec3& force, float delta);
  const Vec3& getOrigin() const { return origin; }
  void setOrigin(const Vec3& o) { origin = o; }
  PSForceFieldCalculationFactory* getCalculation() const { return calculation; }
  /// Takes ownership; the previous calculation is destroyed.
  void setCalculation(PSForceFieldCalculationFactory* c);

  // Each setter stores its value and hands it to the calculation, which rebuilds.
  unsigned short getOctaves() const { return octaves; }
  void setOctaves(unsigned short v);
  double getFrequency() const { return frequency; }
  void setFrequency(double v);
  double getAmplitude() const { return amplitude; }
  void setAmplitude(double v);
  double getPersistence() const { return persistence; }
  void setPersistence(double v);
  unsigned int getForceFieldSize() const { return forceFieldSize; }
  void setForceFieldSize(unsigned int v);
  const Vec3& getWorldSize() const { return worldSize; }
  void setWorldSize(const Vec3& v);

  // These settings live beside the calculation, not only in it, so that they outlast a calculation
  // being replaced and can set up the next one.
  unsigned short octaves = 2;
  double frequency = 1.0;
  double amplitude = 1.0;
  double persistence = 1.0;
  Vec3 worldSize{500.0f, 500.0f, 500.0f};
  unsigned int forceFieldSize = 64;
  // Null until a calculation is made or handed over, so code that uses getCalculation has to allow
  // for null.
  PSForceFieldCalculationFactory* calculation = nullptr;
  Vec3 origin;
  PSForceFieldType forceFieldType = ForceFieldRealtime;
};

class PSForceFieldAffector : public PSAffector {
 public:
  static PSForceFieldAffector* create();
  // Restarts the movement clock alone; swayOffset and restPosition keep what the last run left in
  // them.
  void onStart() override { movementTime = 0.0f; }
  void prepareRun() override;
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;

  /// Setters rebuild a prepared field with the affector's settings unless deferred.
  // Unless generation is deferred, each setter hands its value on to the field.
  void setForceFieldType(PSForceFieldType t);
  void setOctaves(unsigned short v);
  void setFrequency(double v);
  void setAmplitude(double v);
  void setPersistence(double v);
  void setForceFieldSize(unsigned int v);
  void setWorldSize(const Vec3& v);
  PSForceFieldType getForceFieldType() const { return forceFieldType; }
  unsigned short getOctaves() const { return octaves; }
  double getFrequency() const { return frequency; }
  double getAmplitude() const { return amplitude; }
  double getPersistence() const { return persistence; }
  unsigned int getForceFieldSize() const { return forceFieldSize; }
  const Vec3& getWorldSize() const { return worldSize; }
  float getDelta() const { return delta; }
  float getForceScale() const { return forceScale; }
  bool getIgnoreNegativeX() const { return ignoreNegativeX; }
  bool getIgnoreNegativeY() const { return ignoreNegativeY; }
  bool getIgnoreNegativeZ() const { return ignoreNegativeZ; }
  void setIgnoreNegativeX(bool b) { ignoreNegativeX = b; }
  void setIgnoreNegativeY(bool b) { ignoreNegativeY = b; }
  void setIgnoreNegativeZ(bool b) { ignoreNegativeZ = b; }
  const Vec3& getMovement() const { return movement; }
  float getMovementFrequency() const { return movementFrequency; }
  bool getDeferGeneration() const { return deferGeneration; }
  void setDelta(float d) { delta = d; }
  void setForceScale(float f) { forceScale = f; }
  // Derives moving from the vector: (0, 0, 0) switches movement off, any non-zero component
  // switches it on. setMovementFrequency writes the same flag, so the later of the two calls
  // decides.
  void setMovement(const Vec3& m) { movement = m; moving = !(m.x == 0.0f && m.y == 0.0f && m.z == 0.0f); }
  void setMovementFrequency(float f) { movementFrequency = f; moving = f > 0.0f; }
  // Stores the flag and nothing else: switching deferral off does not itself start a rebuild.
  void setDeferGeneration(bool on) { deferGeneration = on; }

  PSForceField forceField;
  PSForceFieldType forceFieldType = ForceFieldRealtime;
  float delta = 1.0f;
  Vec3 particleForce;
  float forceScale = 400.0f;
  unsigned short octaves = 2;
  double frequency = 1.0;
  double amplitude = 1.0;
  // Differs from the 1.0 that the field, the calculation and the noise start with, so the
  // affector's value has to be handed down before it has an effect.
  double persistence = 3.0;
  unsigned int forceFieldSize = 64;
  Vec3 worldSize{500.0f, 500.0f, 500.0f};
  bool ignoreNegativeX = false;
  bool ignoreNegativeY = false;
  bool ignoreNegativeZ = false;
  Vec3 movement{500.0f, 0.0f, 0.0f};
  // Starts false although movement and movementFrequency have non-zero defaults, so the defaults
  // cause no movement until one of the two setters has run.
  bool moving = false;
  float movementFrequency = 5.0f;
  float movementTime = 0.0f;
  Vec3 swayOffset;
  Vec3 restPosition;
  bool deferGeneration = false;
};

void psRegisterForceField(PSAffectorManager* manager);
PSScriptTranslator* psForceFieldTranslator();

}  // namespace ge
