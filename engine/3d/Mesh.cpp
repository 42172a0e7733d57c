/*
 * Draws one part of a 3D model by filling a render command and queuing it. The setters swap
 * retained references and then refresh what depends on them, such as the bounding box, the vertex
 * bindings of the passes and the command's material id. Each draw refills the command, writes
 * colour, bone palette and light uniforms into the passes of the current technique, and hands the
 * renderer a pointer to the command, which is a member of the mesh. Light values pass through one
 * scratch structure shared by all meshes, which ties drawing to a single thread.
 */
#include "engine/3d/Mesh.h"

#include <GL/gl.h>

#include "engine/2d/Light.h"
#include "engine/2d/Scene.h"
#include "engine/3d/MeshSkin.h"
#include "engine/3d/MeshVertexData.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Material.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace ge {

namespace {

constexpr int kNormalBit = 1 << 6;  // VERTEX_ATTRIB_NORMAL

/// Scratch light uniforms shared by every mesh; refilled on each use.
struct LightUniforms {
  std::vector<Vec3> dirColor, dirDirection;
  std::vector<Vec3> pointColor, pointPosition;
  std::vector<float> pointRangeInverse;
  std::vector<Vec3> spotColor, spotPosition, spotDirection;
  std::vector<float> spotInnerCos, spotOuterCos, spotRangeInverse;

  // Zeroing as well as resizing matters: slots beyond the lights found reach the shader as black
  // instead of as leftovers from the previous mesh.
  void reset(int dirs, int points, int spots) {
    dirColor.assign(dirs, Vec3());
    dirDirection.assign(dirs, Vec3());
    pointColor.assign(points, Vec3());
    pointPosition.assign(points, Vec3());
    pointRangeInverse.assign(points, 0.0f);
    spotColor.assign(spots, Vec3());
    spotPosition.assign(spots, Vec3());
    spotDirection.assign(spots, Vec3());
    spotInnerCos.assign(spots, 0.0f);
    spotOuterCos.assign(spots, 0.0f);
    spotRangeInverse.assign(spots, 0.0f);
  }
};
LightUniforms gLights;

// Scales 0..255 channels by the intensity: channel 128 at intensity 0.5 gives about 0.25. Nothing
// is clamped here, so a strong light can exceed 1.
Vec3 lightColor(const BaseLight* light) {
  const Color3B& c = light->getDisplayedColor();
  const float k = light->getIntensity() / 255.0f;
  return Vec3(c.r * k, c.g * k, c.b * k);
}

Vec3 worldPosition(const BaseLight* light) {
  // Elements 12 to 14 of the column-major matrix are its translation, the light's origin in world
  // space.
  const Mat4 m = light->getNodeToWorldTransform();
  return Vec3(m.m[12], m.m[13], m.m[14]);
}

Vec3 normalized(Vec3 v) {
  v.normalize();
  return v;
}

// Visits the current technique only. setMaterial walks all techniques instead, so that vertex
// bindings exist whichever one is current later.
template <class Fn>
void forEachPass(Material* material, Fn fn) {
  if (material == nullptr || material->getTechnique() == nullptr) return;
  for (Pass* pass : material->getTechnique()->getPasses()) fn(pass);
}

Pass* firstPass(Material* material) {
  Technique* technique = material != nullptr ? material->getTechnique() : nullptr;
  return technique != nullptr && technique->getPassCount() > 0 ? technique->getPassByIndex(0)
                                                               : nullptr;
}

}  // namespace

Mesh* Mesh::create(const std::string& name, MeshIndexData* indexData, MeshSkin* skin) {
  auto* mesh = new Mesh();
  mesh->autorelease();
  // No material exists yet, so this call and the one inside setMeshIndexData return early; a later
  // setter forms the material id.
  mesh->bindMeshCommand();
  mesh->name_ = name;
  mesh->setMeshIndexData(indexData);
  mesh->setSkin(skin);
  return mesh;
}

Mesh* Mesh::create(const std::vector<float>& vertices, int, const IndexArray& indices,
                   const std::vector<MeshVertexAttrib>& attribs) {
  MeshData record;
  record.attributes = attribs;
  record.vertices = vertices;
  // All indices form part 0, the one fetched below. The unnamed size parameter is ignored, as the
  // vertex size comes from the attributes.
  record.partIndices.push_back(indices);
  record.partIds.emplace_back();
  MeshVertexData* vertexData = MeshVertexData::create(record);
  if (vertexData == nullptr) return nullptr;
  Mesh* mesh = create("", vertexData->getMeshIndexDataByIndex(0));
  // The index data does not retain its owner, so without this reference the autoreleased vertex
  // data would die with the pool and leave the mesh a dangling pointer. The destructor gives the
  // reference back.
  vertexData->retain();
  mesh->arraysVertexData_ = vertexData;
  return mesh;
}

Mesh* Mesh::create(const std::vector<float>& positions, const std::vector<float>& normals,
                   const std::vector<float>& texs, const IndexArray& indices) {
  std::vector<MeshVertexAttrib> attribs;
  // This order must match the order in which the loop below appends floats, because stream offsets
  // are summed along the list. With all three present a vertex takes 12 + 12 + 8 = 32 bytes.
  if (!positions.empty()) attribs.push_back({3, GL_FLOAT, GLProgram::VERTEX_ATTRIB_POSITION, 12});
  if (!normals.empty()) attribs.push_back({3, GL_FLOAT, GLProgram::VERTEX_ATTRIB_NORMAL, 12});
  if (!texs.empty()) attribs.push_back({2, GL_FLOAT, GLProgram::VERTEX_ATTRIB_TEX_COORD, 8});
  // A trailing incomplete position is ignored: 10 floats give 3 vertices.
  const size_t count = positions.size() / 3;
  // Short normal or texture arrays would be read past their end.
  if ((!normals.empty() && normals.size() < 3 * count) || (!texs.empty() && texs.size() < 2 * count)) {
    return nullptr;
  }
  std::vector<float> vertices;
  int perVertex = 0;
  // For i = 1 this takes position floats 3 to 5, normal floats 3 to 5 and texture floats 2 and 3.
  // An absent stream adds nothing, just as it has no entry in attribs.
  for (size_t i = 0; i < count; ++i) {
    vertices.insert(vertices.end(), &positions[3 * i], &positions[3 * i] + 3);
    if (!normals.empty()) vertices.insert(vertices.end(), &normals[3 * i], &normals[3 * i] + 3);
    if (!texs.empty()) vertices.insert(vertices.end(), &texs[2 * i], &texs[2 * i] + 2);
  }
  for (const MeshVertexAttrib& a : attribs) perVertex += a.size;
  return create(vertices, perVertex, indices, attribs);
}

Mesh::~Mesh() {
  if (texture_ != nullptr) texture_->release();
  if (skin_ != nullptr) skin_->release();
  if (meshIndexData_ != nullptr) meshIndexData_->release();
  if (arraysVertexData_ != nullptr) arraysVertexData_->release();
  if (material_ != nullptr) material_->release();
}

void Mesh::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // Called after the flag is stored, and only on a real change, so the callback can read the new
  // state.
  if (visibleChanged_) visibleChanged_();
}

void Mesh::setTexture(const std::string& path) {
  TextureCache* cache = linkedTextureCache();
  setTexture(cache != nullptr ? cache->addImage(path) : nullptr);
}

void Mesh::setTexture(Texture2D* texture) {
  if (texture == nullptr) {
    TextureCache* cache = linkedTextureCache();
    if (cache != nullptr) {
      // The placeholder is made once and then found by its key, so meshes without a texture share
      // it. With no cache, or when the image cannot be set up, the texture stays null.
      texture = cache->getTextureForKey("/dummyTexture");
      if (texture == nullptr) {
        const unsigned char pixel[4] = {0, 0, 0, 0};
        auto* image = new Image();
        if (image->initWithRawData(pixel, 4, 1, 1, 1, false)) {
          texture = cache->addImage(image, "/dummyTexture");
        }
        image->release();
      }
    }
  }
  if (texture != texture_) {
    // Retaining the new texture before releasing the old one keeps it alive even if the old one
    // held the last reference to it.
    if (texture != nullptr) texture->retain();
    if (texture_ != nullptr) texture_->release();
    texture_ = texture;
  }
  // Runs for an unchanged texture too: setGLProgramState passes texture_ back in to fill the
  // passes of a fresh material.
  forEachPass(material_, [this](Pass* pass) { pass->setTexture(texture_); });
  bindMeshCommand();
}

void Mesh::setSkin(MeshSkin* skin) {
  if (skin == skin_) return;
  if (skin != nullptr) skin->retain();
  if (skin_ != nullptr) skin_->release();
  skin_ = skin;
  // The skin's root bone moves the box. Bones that move later do not update it by themselves; that
  // takes another calculateAABB call.
  calculateAABB();
}

void Mesh::setMeshIndexData(MeshIndexData* indexData) {
  if (indexData == meshIndexData_) return;
  if (indexData != nullptr) indexData->retain();
  if (meshIndexData_ != nullptr) meshIndexData_->release();
  meshIndexData_ = indexData;
  calculateAABB();
  // Both buffer names are part of the material id, so new index data needs a new id.
  bindMeshCommand();
}

void Mesh::setMaterial(Material* material) {
  if (material != material_) {
    if (material != nullptr) material->retain();
    if (material_ != nullptr) material_->release();
    material_ = material;
  }
  // Reached for an unchanged material as well, which rebuilds its bindings against the current
  // index data. A binding needs the vertex layout, so index data must be in place before this call
  // for any to be made.
  if (material_ == nullptr || meshIndexData_ == nullptr) return;
  for (Technique* technique : material_->getTechniques()) {
    for (Pass* pass : technique->getPasses()) {
      pass->setVertexAttribBinding(
          VertexAttribBinding::create(meshIndexData_, pass->getGLProgramState()));
    }
  }
}

// The new material knows neither the mesh's texture nor its blend, so both are applied again after
// setMaterial. A null texture_ is skipped, because setTexture would replace it with the
// placeholder.
void Mesh::setGLProgramState(GLProgramState* state) {
  setMaterial(Material::createWithGLStateProgram(state));
  if (texture_ != nullptr) setTexture(texture_);
  if (material_ != nullptr) {
    material_->getStateBlock()->setBlendFunc(blend_.src, blend_.dst);
  }
  bindMeshCommand();
}

GLProgramState* Mesh::getGLProgramState() const {
  Pass* pass = firstPass(material_);
  return pass != nullptr ? pass->getGLProgramState() : nullptr;
}

void Mesh::setBlendFunc(const BlendFunc& blend) {
  blend_ = blend;
  // Also an unchanged blend: a material set from outside takes it.
  if (material_ != nullptr) {
    material_->getStateBlock()->setBlendFunc(blend_.src, blend_.dst);
    bindMeshCommand();
  }
}

void Mesh::calculateAABB() {
  if (meshIndexData_ == nullptr) return;
  // Starts again from the part's own box, so repeated calls do not pile up transforms.
  aabb_ = meshIndexData_->getAABB();
  if (skin_ == nullptr || skin_->getBoneCount() == 0) return;
  // The topmost skin bone above the first one.
  Bone3D* root = skin_->getBoneByIndex(0);
  // Stops below a parent outside the skin, since such a bone has no inverse bind pose of its own.
  // If the spine is bone 0, its parent the hip is a skin bone and the hip's parent is not, the hip
  // is chosen.
  while (root->getParentBone() != nullptr && skin_->getBoneIndex(root->getParentBone()) >= 0) {
    root = root->getParentBone();
  }
  // The right-hand factor applies first: the inverse bind pose takes the box into the root bone's
  // space, then the world matrix places it. One bone stands for the whole skin, so limbs posed far
  // from the root can reach outside the box.
  aabb_.transform(root->getWorldMat() * skin_->getInvBindPose(root));
}

void Mesh::bindMeshCommand() {
  Pass* pass = firstPass(material_);
  // The early return lets setters call this in any order, before the mesh is complete.
  if (pass == nullptr || meshIndexData_ == nullptr) return;
  const unsigned int texture = texture_ != nullptr ? texture_->getName() : 0;
  // Each pass binds its own blend when drawn, batched or not: the id leaves it out.
  meshCommand_.genMaterialID(texture, pass->getGLProgramState(), getVertexBuffer(),
                             getIndexBuffer(), BlendFunc{GL_ONE, GL_ONE_MINUS_SRC_ALPHA});
  // Culling and depth test are switched on at every rebind, so a material's own choice for these
  // two lasts only until the next setter that ends here.
  material_->getStateBlock()->setCullFace(true);
  material_->getStateBlock()->setDepthTest(true);
}

unsigned int Mesh::getVertexBuffer() const {
  return meshIndexData_ != nullptr ? meshIndexData_->getVertexBufferName() : 0;
}

unsigned int Mesh::getIndexBuffer() const {
  return meshIndexData_ != nullptr ? meshIndexData_->getIndexBufferName() : 0;
}

unsigned int Mesh::getPrimitiveType() const {
  return meshIndexData_ != nullptr ? meshIndexData_->getPrimitiveType() : GL_TRIANGLES;
}

// A part without indices has no index buffer, so it counts 0 and draws nothing.
ssize_t Mesh::getIndexCount() const {
  return meshIndexData_ != nullptr && meshIndexData_->getIndexBuffer() != nullptr
             ? meshIndexData_->getIndexBuffer()->getIndexNumber()
             : 0;
}

int Mesh::getVertexSizeInBytes() const {
  return meshIndexData_ != nullptr ? meshIndexData_->getSizePerVertex() : 0;
}

bool Mesh::hasVertexAttrib(int attrib) const {
  return meshIndexData_ != nullptr && meshIndexData_->getMeshVertexData() != nullptr &&
         meshIndexData_->getMeshVertexData()->hasVertexAttrib(attrib);
}

ssize_t Mesh::getMeshVertexAttribCount() const {
  return meshIndexData_ != nullptr ? static_cast<ssize_t>(meshIndexData_->getVertexLayout().size())
                                   : 0;
}

const MeshVertexAttrib& Mesh::getMeshVertexAttribute(int index) const {
  return meshIndexData_->getVertexLayout()[static_cast<size_t>(index)];
}

void Mesh::draw(Renderer* renderer, float globalZOrder, const Mat4& transform, uint32_t flags,
                unsigned int lightMask, const Vec4& color, bool /*forceDepthWrite*/) {
  if (!visible_ || material_ == nullptr || meshIndexData_ == nullptr) return;
  // The flag or the colour alone is enough: alpha 0.99 makes the draw transparent, 1.0 does not.
  const bool transparent = transparent_ || color.w < 1.0f;
  // A transparent draw loses the caller's global order and is queued at 0.
  const float globalOrder = transparent ? 0.0f : globalZOrder;
  if (transparent) flags |= FLAGS_RENDER_AS_3D;
  // The command is reused by every draw of this mesh, so drawing again before the renderer has
  // consumed it overwrites the earlier values.
  meshCommand_.init(globalOrder, material_, getVertexBuffer(), getIndexBuffer(),
                    getPrimitiveType(), getIndexFormat(), getIndexCount(), transform, flags);
  RenderState::StateBlock* block = material_->getStateBlock();
  block->setDepthWrite(true);
  meshCommand_.setSkipBatching(transparent);
  meshCommand_.setTransparent(transparent);
  meshCommand_.set3D(!force2DQueue_);
  // Meshes in the 2D queue blend even when opaque.
  block->setBlend(force2DQueue_ || transparent);

  Scene* scene = Director::getInstance()->getRunningScene();
  const bool lit = scene != nullptr && !scene->getLights().empty();
  forEachPass(material_, [&](Pass* pass) {
    GLProgramState* state = pass->getGLProgramState();
    if (state == nullptr) return;
    // Must come before setLightUniforms, which may overwrite u_color with a version tinted by
    // ambient light.
    state->setUniformVec4("u_color", color);
    if (skin_ != nullptr) {
      // The count is in Vec4 rows, not bones: 20 bones give 60.
      state->setUniformVec4v("u_matrixPalette", skin_->getMatrixPaletteSize(),
                             skin_->getMatrixPalette());
    }
    if (lit) setLightUniforms(pass, scene, color, lightMask);
  });
  renderer->addCommand(&meshCommand_);
}

void Mesh::setLightUniforms(Pass* pass, Scene* scene, const Vec4& color, unsigned int lightMask) {
  GLProgramState* state = pass->getGLProgramState();
  VertexAttribBinding* binding = pass->getVertexAttributeBinding();
  const uint32_t attribs = binding != nullptr ? binding->getVertexAttribsFlags() : 0;
  // A light counts when it is enabled and shares a bit with the mask: flag 2 counts under mask 3
  // but not under mask 4.
  auto counts = [lightMask](const BaseLight* light) {
    return light->isEnabled() && (static_cast<unsigned int>(light->getLightFlag()) & lightMask) != 0;
  };
  using Type = BaseLight::LightType;

  // Without normals, surfaces cannot be shaded by direction, so ambient light alone is multiplied
  // into u_color. A pass without a vertex binding has flags of 0 and lands here too.
  if ((attribs & kNormalBit) == 0) {
    Vec3 ambient;
    bool found = false;
    for (const BaseLight* light : scene->getLights()) {
      if (!counts(light) || light->getLightType() != Type::AMBIENT) continue;
      const Color3B& c = light->getDisplayedColor();
      // Summed in 0..255 units and scaled once afterwards: two lights with channel 51 at intensity
      // 1 give 102, a factor of 0.4.
      ambient += Vec3(c.r, c.g, c.b) * light->getIntensity();
      found = true;
    }
    // With no matching ambient light the colour set by draw stays; multiplying by a zero sum would
    // turn the mesh black.
    if (found) {
      ambient = ambient * (1.0f / 255.0f);
      state->setUniformVec4("u_color",
                            Vec4(color.x * ambient.x, color.y * ambient.y, color.z * ambient.z, color.w));
    }
    return;
  }

  const Configuration* conf = Configuration::getInstance();
  const int maxDir = conf->getMaxDirLightsInShader();
  const int maxPoint = conf->getMaxPointLightsInShader();
  const int maxSpot = conf->getMaxSpotLightsInShader();
  // Sized to the shader's limits, not to the lights found, because whole arrays are uploaded
  // below.
  gLights.reset(maxDir, maxPoint, maxSpot);
  int dirs = 0, points = 0, spots = 0;
  Vec3 ambient;
  for (const BaseLight* light : scene->getLights()) {
    if (!counts(light)) continue;
    switch (light->getLightType()) {
      case Type::DIRECTIONAL:
        // Lights beyond the limit are dropped in scene order: with a limit of 1, the second
        // matching directional light has no effect.
        if (dirs < maxDir) {
          gLights.dirColor[dirs] = lightColor(light);
          gLights.dirDirection[dirs] =
              normalized(static_cast<const DirectionLight*>(light)->getDirectionInWorld());
          ++dirs;
        }
        break;
      case Type::POINT:
        if (points < maxPoint) {
          gLights.pointColor[points] = lightColor(light);
          gLights.pointPosition[points] = worldPosition(light);
          gLights.pointRangeInverse[points] = 1.0f / static_cast<const PointLight*>(light)->getRange();
          ++points;
        }
        break;
      case Type::SPOT:
        if (spots < maxSpot) {
          // The type tag tested by the switch is what makes this downcast valid.
          const auto* spot = static_cast<const SpotLight*>(light);
          gLights.spotColor[spots] = lightColor(light);
          gLights.spotPosition[spots] = worldPosition(light);
          gLights.spotDirection[spots] = normalized(spot->getDirectionInWorld());
          gLights.spotInnerCos[spots] = spot->getCosInnerAngle();
          gLights.spotOuterCos[spots] = spot->getCosOuterAngle();
          gLights.spotRangeInverse[spots] = 1.0f / spot->getRange();
          ++spots;
        }
        break;
      case Type::AMBIENT:
        // Ambient lights have no slot limit, since they all add into one colour.
        ambient += lightColor(light);
        break;
    }
  }
  // A limit of 0 leaves the vectors empty, so there is no array to upload.
  if (maxDir > 0) {
    state->setUniformVec3v("u_DirLightSourceColor", maxDir, gLights.dirColor.data());
    state->setUniformVec3v("u_DirLightSourceDirection", maxDir, gLights.dirDirection.data());
  }
  if (maxPoint > 0) {
    state->setUniformVec3v("u_PointLightSourceColor", maxPoint, gLights.pointColor.data());
    state->setUniformVec3v("u_PointLightSourcePosition", maxPoint, gLights.pointPosition.data());
    state->setUniformFloatv("u_PointLightSourceRangeInverse", maxPoint,
                            gLights.pointRangeInverse.data());
  }
  if (maxSpot > 0) {
    state->setUniformVec3v("u_SpotLightSourceColor", maxSpot, gLights.spotColor.data());
    state->setUniformVec3v("u_SpotLightSourcePosition", maxSpot, gLights.spotPosition.data());
    state->setUniformVec3v("u_SpotLightSourceDirection", maxSpot, gLights.spotDirection.data());
    state->setUniformFloatv("u_SpotLightSourceInnerAngleCos", maxSpot, gLights.spotInnerCos.data());
    state->setUniformFloatv("u_SpotLightSourceOuterAngleCos", maxSpot, gLights.spotOuterCos.data());
    state->setUniformFloatv("u_SpotLightSourceRangeInverse", maxSpot,
                            gLights.spotRangeInverse.data());
  }
  // Sent even when no ambient light matched, so that a value from an earlier draw does not linger.
  state->setUniformVec3("u_AmbientLightSourceColor", ambient);
}

}  // namespace ge
