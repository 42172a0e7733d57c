#pragma once
#include <vector>

namespace rzImageSDK {

/// Transfer function of the processor volume renderer: 256 entries of (opacity, red, green,
/// blue) on the scale 0..255 indexed by an 8-bit transfer index, and the pre-integrated
/// table of 256 x 256 entries for a segment whose front sample has index f and back sample
/// index b (row b, column f). Reads rebuild a pending pre-integration first; indices are
/// clamped to 0..255.
///
/// Not thread-safe: a read may rebuild both tables.
class vrTransferFunction {
 public:
  static constexpr int kEntries = 256;

  /// Grey ramp (i, i, i, i), average mode, dirty.
  vrTransferFunction();

  /// Entry i becomes (i, red[i], green[i], blue[i]) from 768 bytes of RGB triples.
  void setColors(const unsigned char* rgb);
  /// Copies 256 x 4 floats.
  void setTable(const float* table);
  void setModeAverage() { setMode(0); }
  void setModeIntegral() { setMode(1); }
  void setModeExponential() { setMode(2); }
  int getMode() const { return mode_; }

  void getEntry(int index, float out[4]);
  float getOpacity(int index);
  void getColor(int index, int out[3]);
  void getPreIntegrated(int front, int back, float out[4]);
  const float* getTable();
  /// 256 x 256 x 4 floats, entry (back x 256 + front).
  const float* getPreIntegratedTable();
  /// Rebuilds the pre-integrated table when dirty.
  void buildPreIntegration();

  /// Integral mode terms for the segment f -> b, t in 0 (front) .. 1 (back).
  double meanOpacity(int front, int back, double t0, double t1, int intervals) const;
  void attenuatedColorAt(int front, int back, double t, double out[3]) const;
  void meanColor(int front, int back, double t0, double t1, int intervals, double out[3]) const;
  void integrateSegment(int front, int back, float out[4]) const;

 private:
  void setMode(int mode);
  int indexAt(int front, int back, double t) const;
  double alphaAt(int front, int back, double t) const;
  void buildAverage();
  void buildExponential();
  void buildIntegral();

  int mode_ = 0;
  bool dirty_ = true;
  std::vector<float> table_;
  std::vector<float> preIntegrated_;
};

/// One point light, a Phong material and the eye, in the ray functions' voxel units.
/// Not thread-safe: updateMaterial and changes of the material colour write the object.
class cuLight {
 public:
  struct Material {
    float ambientProduct[3];
    float specularProduct[3];
    float diffuseProduct[3];
    float shininess;
    float ka[3];
    float ks[3];
    float kd[3];
    float color[3];  ///< 0..1
  };
  struct Point {
    float position[3];
    float normal[3];  ///< unit length
  };

  /// Global ambient 0.2, white light at the origin, ka 0.15, ks 0.3, kd 0.9, shininess 15,
  /// white material; the eye at the origin until setEyePosition.
  cuLight();
  virtual ~cuLight() = default;

  void setEyePosition(float x, float y, float z);
  void setLightPosition(float x, float y, float z);
  void setLightColors(const float ambient[3], const float diffuse[3], const float specular[3]);
  void setMaterial(const float ka[3], const float kd[3], const float ks[3], float shininess);
  void setShininess(float shininess) { material_.shininess = shininess; }
  void setGlobalAmbient(float r, float g, float b);
  void resetGlobalAmbient() { setGlobalAmbient(0.2f, 0.2f, 0.2f); }
  void clearGlobalAmbient() { setGlobalAmbient(0.0f, 0.0f, 0.0f); }
  /// Ambient, specular and diffuse colours, then the position (12 floats).
  const float* getLightColors() const { return lightAmbient_; }
  Material* getMaterial() { return &material_; }
  /// Products = coefficient x material colour per channel.
  void updateMaterial();
  /// Phong colour of a point; channels above 1 become 1.
  void shade(const Point& point, float out[3]) const;

 private:
  float globalAmbient_[3];
  float lightAmbient_[3];
  float lightSpecular_[3];
  float lightDiffuse_[3];
  float lightPosition_[3];
  Material material_;
  float eye_[3];
};

}  // namespace rzImageSDK
