/*
 * Turns material scripts into PSMaterial objects and keeps them by name. A load compiles a script
 * into a node tree and, on that file's first compile, passes the tree to the translate manager.
 * The translators walk it downwards from material to technique, pass and texture unit. They share
 * one PSMaterial through the context pointer of the object nodes, which a level must set before it
 * translates its children. Passes have no storage of their own, so a setting in a later pass
 * overwrites the same setting of an earlier one.
 */
#include "engine/particle3d/ps/PSMaterial.h"

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "engine/particle3d/ps/PSTranslateManager.h"
#include "engine/platform/FileUtils.h"

namespace ge {

// The result is autoreleased: whoever keeps it beyond the current pool must retain it, as
// addMaterial does.
PSMaterial* PSMaterial::create() {
  auto* material = new (std::nothrow) PSMaterial();
  if (!material) return nullptr;
  material->autorelease();
  return material;
}

// ---- Cache ----

PSMaterialCache* PSMaterialCache::Instance() {
  static PSMaterialCache cache;
  return &cache;
}

PSMaterialCache::~PSMaterialCache() {
  // Gives back the reference that addMaterial took for each entry.
  for (PSMaterial* material : materials_) material->release();
}

PSMaterial* PSMaterialCache::getMaterial(const std::string& name) const {
  for (PSMaterial* material : materials_)
    if (material->name == name) return material;
  return nullptr;
}

void PSMaterialCache::addMaterial(PSMaterial* material) {
  // The name is compared here, so it must be set before the call. A second material of the same
  // name is dropped without a retain.
  if (!material || getMaterial(material->name)) return;
  material->retain();
  materials_.push_back(material);
}

bool PSMaterialCache::loadMaterials(const std::string& file) {
  bool firstCompile = false;
  const PSAbstractNodeList* nodes = PSScriptCompiler::Instance()->compile(file, firstCompile);
  // Fails for a script that doesn't compile and also for one with no nodes.
  if (!nodes || nodes->empty()) return false;
  // A file compiled earlier still returns true, but its nodes aren't translated again; its
  // materials were handled the first time.
  if (firstCompile) PSTranslateManager::Instance()->translateMaterialSystem(this, nodes);
  return true;
}

void PSMaterialCache::loadMaterialFile(const std::string& file) {
  // The result is dropped on purpose of the walk: one script that fails doesn't keep the others
  // from loading.
  if (FileUtils::getInstance()->getFileExtension(file) == ".material") loadMaterials(file);
}

namespace {

// nftw offers no user pointer: the cache of the walk in progress (main thread only).
PSMaterialCache* psMaterialWalkCache = nullptr;

int psMaterialWalkEntry(const char* path, const struct stat* st, int kind, struct FTW*) {
  // nftw reports FTW_F for non-directories in general, devices and sockets included, so the mode
  // is checked for a regular file too.
  if (kind == FTW_F && st && S_ISREG(st->st_mode)) psMaterialWalkCache->loadMaterialFile(path);
  // Any value but 0 would end the walk at this entry.
  return 0;
}

}  // namespace

void PSMaterialCache::loadMaterialsFromSearchPaths(const std::string& folder) {
  // The walk follows links; it enters no directory twice.
  PSMaterialCache* outer = psMaterialWalkCache;
  // The former value is put back afterwards, so a walk started inside another one leaves the outer
  // walk its own cache.
  psMaterialWalkCache = this;
  // At most 500 directories are held open at once; flags of 0 make the walk follow links. A folder
  // that can't be read simply adds nothing, as the result isn't looked at.
  nftw(folder.c_str(), psMaterialWalkEntry, 500, 0);
  psMaterialWalkCache = outer;
}

// ---- Translators ----

void PSMaterialTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  if (!node || node->type != ANODE_OBJECT || !cache_) return;
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  material_ = PSMaterial::create();
  if (!material_) return;
  material_->fileName = object->file;
  material_->name = object->name;
  // Must follow the name assignment, which the duplicate check reads. If the name is taken, the
  // cached material stays as it is and the rest of this tree fills the new, uncached one.
  cache_->addMaterial(material_);
  object->context = material_;
  for (PSAbstractNode* child : object->children) {
    if (child->type == ANODE_OBJECT && static_cast<PSObjectAbstractNode*>(child)->cls == "technique")
      PSMaterialTechniqueTranslator().translate(compiler, child);
  }
}

void PSMaterialTechniqueTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  // A technique holds no settings; it only hands the material on to its passes.
  if (object->parent) object->context = object->parent->context;
  for (PSAbstractNode* child : object->children) {
    if (child->type == ANODE_OBJECT && static_cast<PSObjectAbstractNode*>(child)->cls == "pass")
      PSMaterialPassTranslator().translate(compiler, child);
  }
}

namespace {

// "on" / "off" into flag; other words leave it.
void psOnOff(const PSPropertyAbstractNode* prop, bool* flag) {
  // Reads the first value, so the list must not be empty; the callers run validateProperty first.
  std::string word;
  if (!PSScriptTranslator::getString(prop->values.front(), &word)) return;
  if (word == "on") *flag = true;
  if (word == "off") *flag = false;
}

}  // namespace

void PSMaterialPassTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  auto* material = object->parent ? static_cast<PSMaterial*>(object->parent->context) : nullptr;
  object->context = material;
  if (!material) return;
  for (PSAbstractNode* child : object->children) {
    if (child->type == ANODE_OBJECT) {
      if (static_cast<PSObjectAbstractNode*>(child)->cls == "texture_unit")
        PSMaterialTextureUnitTranslator().translate(compiler, child);
      continue;
    }
    if (child->type != ANODE_PROPERTY) continue;
    auto* prop = static_cast<PSPropertyAbstractNode*>(child);
    const std::string& key = prop->name;
    if (key == "lighting") {
      if (validateProperty(compiler, prop, key, STRING)) psOnOff(prop, &material->lightingEnabled);
    } else if (key == "ambient" || key == "diffuse" || key == "emissive") {
      Vec4 colour;
      // The colour is read into a local first, so a line with a wrong count or an unreadable
      // number leaves the material's colour untouched.
      if (prop->values.size() == 4 && validateProperty(compiler, prop, key, VECTOR4) &&
          getVector4(prop->values.begin(), prop->values.end(), &colour, 4)) {
        Vec4& target = key == "ambient" ? material->ambient
                       : key == "diffuse" ? material->diffuse : material->emissive;
        target = colour;
      }
    } else if (key == "specular") {
      float c[5] = {0, 0, 0, 0, 0};
      int i = 0;
      // The index advances past unreadable values too, so the later ones keep their places.
      // "specular 1 1 1 1 20" gives the colour (1, 1, 1, 1) and shininess 20; with four values
      // shininess becomes 0.
      for (auto it = prop->values.begin(); it != prop->values.end() && i < 5; ++it, ++i) {
        float v = 0.0f;
        if (getFloat(*it, &v)) c[i] = v;
      }
      material->specular = Vec4(c[0], c[1], c[2], c[3]);
      material->shininess = c[4];
    } else if (key == "scene_blend") {
      if (prop->values.empty()) continue;
      std::string first;
      getString(prop->values.front(), &first);
      BlendFunc& blend = material->blendFunc;
      if (first == "add") {
        blend = {1u, 1u};
      } else if (first == "alpha_blend") {
        blend = {0x0302u, 0x0303u};
      } else if (first == "colour_blend") {
        blend = {0x0300u, 0x0301u};
      } else if (first == "modulate") {
        blend = {0x0306u, 0u};
      } else if (first == "replace") {
        blend = {1u, 0u};
      } else if (first == "src_colour") {
        // This word and the next set the source factor alone; the destination keeps its value
        // unless a second word follows.
        blend.src = 0x0300u;
      } else if (first == "dest_colour") {
        blend.src = 0x0306u;
      }
      // A second word replaces only the destination factor: "dest_colour zero" sets 0x0306 and
      // then 0, the same pair as "modulate".
      if (prop->values.size() == 2) {
        std::string second;
        getString(prop->values.back(), &second);
        if (second == "one") blend.dst = 1u;
        else if (second == "zero") blend.dst = 0u;
        else if (second == "src_colour") blend.dst = 0x0300u;
        else if (second == "dest_colour") blend.dst = 0x0306u;
      }
    } else if (key == "depth_check") {
      if (validateProperty(compiler, prop, key, STRING)) psOnOff(prop, &material->depthTest);
    } else if (key == "depth_write") {
      if (validateProperty(compiler, prop, key, STRING)) psOnOff(prop, &material->depthWrite);
    }
  }
}

void PSMaterialTextureUnitTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  auto* material = object->parent ? static_cast<PSMaterial*>(object->parent->context) : nullptr;
  if (!material) return;
  for (PSAbstractNode* child : object->children) {
    if (child->type != ANODE_PROPERTY) continue;
    auto* prop = static_cast<PSPropertyAbstractNode*>(child);
    if (prop->name == "texture") {
      // The name is stored as written. With several texture units, the last readable one stays.
      if (!prop->values.empty()) getString(prop->values.front(), &material->textureFile);
    } else if (prop->name == "tex_address_mode") {
      if (!validateProperty(compiler, prop, prop->name, STRING)) continue;
      // An unknown word matches no branch and leaves the wrap mode as it was.
      std::string mode;
      getString(prop->values.front(), &mode);
      if (mode == "clamp") material->wrapMode = 0x812F;
      else if (mode == "repeat") material->wrapMode = 0x2901;
      else if (mode == "mirror") material->wrapMode = 0x8370;
    }
  }
}

}  // namespace ge
