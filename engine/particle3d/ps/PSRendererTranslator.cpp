/*
 * Turns one renderer object of a parsed particle script into a live renderer on its technique. The
 * parent object's context supplies the technique, whose material gives the texture path; the
 * object's name then picks the branch that creates the renderer and reads its properties. A
 * property's setter runs only after validateProperty and a getter have both succeeded, so a bad
 * value leaves the earlier setting alone. Material settings come last, just before the technique
 * receives the renderer and the node's context records it.
 */
#include "engine/particle3d/ps/PSRendererTranslator.h"

#include "engine/particle3d/ps/PSBeamRender.h"
#include "engine/particle3d/ps/PSEntityRenders.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRibbonTrailRender.h"

namespace ge {

namespace {

// The first value of a property, or null.
const PSAbstractNode* psRendererFirstValue(const PSPropertyAbstractNode* prop) {
  return prop->values.empty() ? nullptr : prop->values.front();
}

// Index of a word in a list, or -1.
template <size_t N>
int psRendererWordIndex(const std::string& word, const char* const (&words)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<int>(i);
  return -1;
}

// An atlas count as written: taken modulo 65536; 0 (0, 65536, ...) is refused.
bool psRendererAtlasCount(unsigned int value, unsigned short* out) {
  // With 65537 the remainder is 1 and is accepted; with 131072 it is 0, so out stays untouched and
  // the caller leaves the quad's count as it was.
  const auto count = static_cast<unsigned short>(value % 65536u);
  if (count == 0) return false;
  *out = count;
  return true;
}

}  // namespace

// Cuts the path twice at its last slash: first the file name goes, then the script's own folder.
// For "media/scripts/fire.pu" folder is "media/scripts", its last slash is at 5, and the result is
// "media/textures/". Both "fire.pu" and "scripts/fire.pu" end as plain "textures/".
std::string PSRendererTranslator::textureFolderFor(const std::string& scriptFile) {
  const size_t last = scriptFile.rfind('/');
  if (last == std::string::npos) return "textures/";
  const std::string folder = scriptFile.substr(0, last);
  const size_t parent = folder.rfind('/');
  if (parent == std::string::npos) return "textures/";
  return folder.substr(0, parent + 1) + "textures/";
}

std::string PSRendererTranslator::modelFileFor(const std::string& meshName) {
  const size_t dot = meshName.rfind('.');
  if (dot == std::string::npos) return "g3b";
  return meshName.substr(0, dot + 1) + "g3b";
}

void PSRendererTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  // The member outlives this call, so it must start at null; otherwise an unknown kind could
  // install the renderer made for an earlier object.
  render_ = nullptr;
  const std::string kind = obj->name;
  // The parent must already have been translated, with its context holding a PSParticleSystem3D:
  // the cast is unchecked. Without a parent or context there is nowhere to install a renderer, so
  // the node's context is cleared and the work ends.
  PSParticleSystem3D* technique =
      obj->parent && obj->parent->context ? static_cast<PSParticleSystem3D*>(obj->parent->context) : nullptr;
  if (!technique) {
    obj->context = nullptr;
    return;
  }
  PSMaterial* material = PSMaterialCache::Instance()->getMaterial(technique->getMaterialName());
  // Stays empty when no material is found; the renderer is still created, but without the depth
  // and blend settings applied at the end.
  std::string texturePath;
  if (material) texturePath = textureFolderFor(obj->file) + material->textureFile;

  // Visits properties in script order, so when a key is repeated the last valid value wins. Child
  // nodes of other types are passed over. The first value handed to apply is null for a property
  // that has no values.
  auto eachProperty = [&](auto&& apply) {
    for (PSAbstractNode* child : obj->children) {
      if (child->type != ANODE_PROPERTY) continue;
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      apply(prop, psRendererFirstValue(prop));
    }
  };

  if (kind == "Billboard") {
    PSParticle3DQuadRender* quad = PSParticle3DQuadRender::create(texturePath);
    render_ = quad;
    // A word's position is cast straight to PSParticle3DQuadRender::Type, so this order must match
    // that enum; "oriented_self" is passed on as 2. The origins below depend on Origin in the same
    // way, where "center" is 4.
    static const char* const kTypes[] = {"point", "oriented_common", "oriented_self", "oriented_shape",
                                         "perpendicular_common", "perpendicular_self"};
    static const char* const kOrigins[] = {"top_left", "top_center", "top_right", "center_left", "center",
                                           "center_right", "bottom_left", "bottom_center", "bottom_right"};
    if (quad) eachProperty([&](PSPropertyAbstractNode* prop, const PSAbstractNode* first) {
      const std::string& key = prop->name;
      std::string word;
      unsigned int count = 0;
      Vec3 v;
      unsigned short cells = 0;
      if (key == "billboard_type") {
        if (validateProperty(compiler, prop, key, STRING) && getString(first, &word)) {
          const int i = psRendererWordIndex(word, kTypes);
          if (i >= 0) quad->setBillboardType(static_cast<PSParticle3DQuadRender::Type>(i));
        }
      } else if (key == "billboard_origin") {
        if (validateProperty(compiler, prop, key, STRING) && getString(first, &word)) {
          const int i = psRendererWordIndex(word, kOrigins);
          if (i >= 0) quad->origin = static_cast<PSParticle3DQuadRender::Origin>(i);
        }
      } else if (key == "common_direction") {
        // Vectors need three numbers, so the whole value range goes to the getter rather than only
        // the first value.
        if (validateProperty(compiler, prop, key, VECTOR3) && getVector3(prop->values.begin(), prop->values.end(), &v, 3))
          quad->commonDirection = v;
      } else if (key == "common_up_vector") {
        if (validateProperty(compiler, prop, key, VECTOR3) && getVector3(prop->values.begin(), prop->values.end(), &v, 3))
          quad->commonUpVector = v;
      } else if (key == "texture_coords_rows") {
        if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count) && psRendererAtlasCount(count, &cells))
          quad->setTextureCoordsRows(cells);
      } else if (key == "texture_coords_columns") {
        if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count) && psRendererAtlasCount(count, &cells))
          quad->setTextureCoordsColumns(cells);
      } else if (key == "billboard_rotation_type") {
        if (validateProperty(compiler, prop, key, STRING) && getString(first, &word)) {
          if (word == "vertex") quad->rotationType = PSParticle3DQuadRender::VERTEX;
          if (word == "texcoord") quad->rotationType = PSParticle3DQuadRender::TEXTURE_COORDS;
        }
      }
    });
  } else if (kind == "Entity") {
    // An Entity has no renderer until a usable mesh_name is read, since the model file comes from
    // that property. Without one render_ stays null and the technique keeps what it had. If the
    // key is repeated, the last model that could be created is installed.
    eachProperty([&](PSPropertyAbstractNode* prop, const PSAbstractNode* first) {
      std::string mesh;
      if (prop->name == "mesh_name" && validateProperty(compiler, prop, prop->name, STRING) && getString(first, &mesh))
        if (PSParticle3DModelRender* model = PSParticle3DModelRender::create(modelFileFor(mesh), texturePath)) {
          model->autorelease();  // the creation reference is ours; the technique retains it
          render_ = model;
        }
    });
  } else if (kind == "Box") {
    render_ = PSParticle3DBoxRender::create(texturePath);
  } else if (kind == "Sphere") {
    render_ = PSSphereRender::create(texturePath);
  } else if (kind == "Beam") {
    PSBeamRender* beam = PSBeamRender::create(texturePath);
    render_ = beam;
    if (beam) eachProperty([&](PSPropertyAbstractNode* prop, const PSAbstractNode* first) {
      const std::string& key = prop->name;
      float real = 0.0f;
      unsigned int count = 0;
      bool flag = false;
      std::string word;
      // Several settings accept two spellings, one of them starting with "beam_"; both end in the
      // same setter, so the later of the two in the script wins.
      if (key == "update_interval" || key == "beam_update_interval") {
        if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) beam->setUpdateInterval(real);
      } else if (key == "beam_deviation") {
        if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) beam->setDeviation(real);
      } else if (key == "number_of_segments" || key == "beam_number_segments") {
        if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count)) beam->setNumberOfSegments(count);
      } else if (key == "beam_jump_segments") {
        if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first, &flag)) beam->setJump(flag);
      } else if (key == "beam_texcoord_direction") {
        if (validateProperty(compiler, prop, key, STRING) && getString(first, &word)) {
          if (word == "tcd_u") beam->setTexCoordDirection(PSBillboardChain::TCD_U);
          if (word == "tcd_v") beam->setTexCoordDirection(PSBillboardChain::TCD_V);
        }
      } else if (key == "use_vertex_colours" || key == "beam_vertex_colours") {
        if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first, &flag)) beam->setUseVertexColours(flag);
      } else if (key == "max_elements" || key == "beam_max_elements") {
        if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count)) beam->setMaxChainElements(count);
      }
    });
  } else if (kind == "RibbonTrail") {
    PSRibbonTrailRender* trail = PSRibbonTrailRender::create(texturePath);
    render_ = trail;
    if (trail) eachProperty([&](PSPropertyAbstractNode* prop, const PSAbstractNode* first) {
      const std::string& key = prop->name;
      float real = 0.0f;
      unsigned int count = 0;
      bool flag = false;
      Vec4 colour;
      if (key == "use_vertex_colours" || key == "ribbontrail_vertex_colours") {
        if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first, &flag)) trail->setUseVertexColours(flag);
      } else if (key == "max_elements" || key == "ribbontrail_max_elements") {
        if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count)) trail->setMaxChainElements(count);
      } else if (key == "ribbontrail_length") {
        // The setter also marks the length as set, which makes prepareRun use it instead of the
        // system's default height; the width works the same way with the default width.
        if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) trail->setTrailLength(real);
      } else if (key == "ribbontrail_width") {
        if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) trail->setTrailWidth(real);
      } else if (key == "random_initial_colour" || key == "ribbontrail_random_initial_colour") {
        if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first, &flag)) trail->setRandomInitialColour(flag);
      } else if (key == "initial_colour" || key == "ribbontrail_initial_colour") {
        if (validateProperty(compiler, prop, key, COLOUR) && getVector4(prop->values.begin(), prop->values.end(), &colour, 4))
          trail->setInitialColour(colour);
      } else if (key == "colour_change" || key == "ribbontrail_colour_change") {
        if (validateProperty(compiler, prop, key, COLOUR) && getVector4(prop->values.begin(), prop->values.end(), &colour, 4))
          trail->setColourChange(colour);
      }
    });
  }

  // Null here means an unknown kind, a failed creation or an Entity without a usable mesh; the
  // technique is then left alone and the context becomes null.
  if (render_) {
    if (material) {
      render_->setDepthTest(material->depthTest);
      render_->setDepthWrite(material->depthWrite);
      render_->setBlendFunc(material->blendFunc);
      render_->renderType = kind;
    }
    technique->setRender(render_);
  }
  obj->context = render_;
}

}  // namespace ge
