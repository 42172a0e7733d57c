#pragma once
#include <vector>

#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

class PSScriptTranslator;

/// Emits at the points of a list (offsets from the emitter, scaled), in order once per
/// start or at random.
class PSPositionEmitter : public PSEmitter {
 public:
  static PSPositionEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSPositionEmitter>(this, PSParticleReach::Own);
  }
  void onStart() override;
  unsigned short computeRequestedCount(float dt) override;
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;

  void addPosition(const Vec3& p) { positionList.push_back(p); }
  void removeAllPositions() { index = 0; positionList.clear(); }
  void setRandomized(bool on) { randomized = on; }
  bool getRandomized() const { return randomized; }
  const std::vector<Vec3>& getPositions() const { return positionList; }

  std::vector<Vec3> positionList;
  bool randomized = true;
  size_t index = 0;
};

/// Settings for emitting on a named mesh's surface. No triangles are ever sampled here, so
/// particles start at the emitter's position.
class PSMeshSurfaceEmitter : public PSEmitter {
 public:
  enum MeshSurfaceDistribution : int { HOMOGENEOUS = 0, HETEROGENEOUS_1 = 1, HETEROGENEOUS_2 = 2, EDGE = 4 };
  struct MeshInfo {
    struct Triangle {
      Vec3 v1, v2, v3;
    };
    std::vector<Triangle> triangles;
    MeshSurfaceDistribution distribution = HOMOGENEOUS;
  };

  ~PSMeshSurfaceEmitter() override;
  static PSMeshSurfaceEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSMeshSurfaceEmitter>(this, PSParticleReach::Own);
  }
  void prepareRun() override;
  unsigned short computeRequestedCount(float dt) override;
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;
  void generateDirection(PSParticle3D* particle) override;

  void setMeshName(const std::string& n, bool doBuild = true);
  const std::string& getMeshName() const { return meshName; }
  void build();
  void setDistribution(MeshSurfaceDistribution d) { distribution = d; }
  MeshSurfaceDistribution getDistribution() const { return distribution; }
  void setScale(const Vec3& s) { scale = s; }
  const Vec3& getScale() const { return scale; }
  /// The mesh's turn (hides the particles' fixed orientation of the base).
  const Quaternion& getOrientation() const { return meshOrientation; }

  std::string meshName;
  Quaternion meshOrientation;
  Vec3 scale{1.0f, 1.0f, 1.0f};
  MeshSurfaceDistribution distribution = HOMOGENEOUS;
  MeshInfo* meshInfo = nullptr;
  size_t triangleIndex = 0;
  bool directionSet = false;
};

/// Emits one particle wherever the master technique (a sibling, by name) emits one, and
/// links the new particle's slave behaviours to it. Listens to the master technique from
/// preparation to the end of the run; disabled in between.
class PSSlaveEmitter : public PSEmitter, public PSListener {
 public:
  ~PSSlaveEmitter() override;
  static PSSlaveEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSSlaveEmitter>(this, PSParticleReach::Own);
  }
  void onStart() override;
  void prepareRun() override;
  void finishRun() override;
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;
  void generateDirection(PSParticle3D* particle) override;
  void particleEmitted(ParticleSystem3D* system, PSParticle3D* particle) override;
  void particleExpired(ParticleSystem3D*, PSParticle3D*) override {}
  void systemDestroyed(ParticleSystem3D* system) override;

  void setMasterTechniqueName(const std::string& n) { masterTechniqueName = n; }
  const std::string& getMasterTechniqueName() const { return masterTechniqueName; }
  void setMasterEmitterName(const std::string& n) { masterEmitterName = n; masterEmitterNameSet = true; }
  const std::string& getMasterEmitterName() const { return masterEmitterName; }

  PSParticle3D* masterParticle = nullptr;  // not retained
  std::string masterTechniqueName;
  std::string masterEmitterName;
  Vec3 masterPosition;
  Vec3 masterDirection;
  bool masterEmitterNameSet = false;

 private:
  PSParticleSystem3D* findMasterTechnique() const;
  PSParticleSystem3D* listenedTechnique_ = nullptr;  // cleared when it goes
};

/// Registers "Position", "MeshSurface" and "Slave".
void psRegisterSpecialEmitters(PSEmitterManager* manager);
/// Their kind translators, or null.
PSScriptTranslator* psSpecialEmitterTranslator(const std::string& type);

}  // namespace ge
