/*
 * Reads typed values from the atoms of abstract script nodes, checks a property's values against
 * an expected kind, and passes objects on to their translators. The getters parse an atom's text
 * and report success by their return value; the validate, has and check methods build on them or
 * on the value count and discard what was read. dispatchNode asks PSTranslateManager for an
 * object's translator and runs it. Nothing is remembered here between calls.
 */
#include "engine/particle3d/ps/PSScriptTranslator.h"

#include <cstdio>

#include "engine/particle3d/ps/PSTranslateManager.h"

namespace ge {

namespace {

// The type tag decides the cast; null, objects and properties give null, which makes the getters
// return false.
const PSAtomAbstractNode* psAtomOf(const PSAbstractNode* node) {
  return node && node->type == ANODE_ATOM ? static_cast<const PSAtomAbstractNode*>(node) : nullptr;
}

// Reads up to maxEntries values into n components (the rest are read and dropped).
bool psReadFloats(PSScriptTranslator::Iterator first, PSScriptTranslator::Iterator end,
                  float* components, int n, int maxEntries) {
  int read = 0;
  for (auto it = first; it != end && read < maxEntries; ++it) {
    float value = 0.0f;
    // Components read before a value that is no number stay written, and the vector getters copy
    // them back even when they return false.
    if (!PSScriptTranslator::getFloat(*it, &value)) return false;
    if (read < n) components[read] = value;
    ++read;
  }
  // With n = 3 and maxEntries = 3, two values fail; with maxEntries = 2 they pass and the third
  // component keeps its old value. With maxEntries = 5, three or four values pass.
  return read == maxEntries || read >= n;
}

}  // namespace

bool PSScriptTranslator::getFloat(const PSAbstractNode* node, float* out) {
  const PSAtomAbstractNode* atom = psAtomOf(node);
  if (!atom) return false;
  float value = 0.0f;
  // sscanf takes a leading number and ignores the rest, so "12abc" gives 12, while "abc" fails and
  // leaves *out unchanged.
  if (std::sscanf(atom->value.c_str(), "%f", &value) != 1) return false;
  *out = value;
  return true;
}

bool PSScriptTranslator::getInt(const PSAbstractNode* node, int* out) {
  const PSAtomAbstractNode* atom = psAtomOf(node);
  if (!atom) return false;
  int value = 0;
  // "1.5" passes as 1, since %d stops at the point.
  if (std::sscanf(atom->value.c_str(), "%d", &value) != 1) return false;
  *out = value;
  return true;
}

bool PSScriptTranslator::getUInt(const PSAbstractNode* node, unsigned int* out) {
  const PSAtomAbstractNode* atom = psAtomOf(node);
  if (!atom) return false;
  // "%u" takes a minus sign too and wraps the value.
  unsigned int value = 0;
  if (std::sscanf(atom->value.c_str(), "%u", &value) != 1) return false;
  *out = value;
  return true;
}

// Succeeds for any atom: "true" gives true and other text, "1" and "True" included, gives false.
bool PSScriptTranslator::getBoolean(const PSAbstractNode* node, bool* out) {
  const PSAtomAbstractNode* atom = psAtomOf(node);
  if (!atom) return false;
  *out = atom->value == "true";
  return true;
}

bool PSScriptTranslator::getString(const PSAbstractNode* node, std::string* out) {
  const PSAtomAbstractNode* atom = psAtomOf(node);
  if (!atom) return false;
  *out = atom->value;
  return true;
}

bool PSScriptTranslator::getVector2(Iterator first, Iterator end, Vec2* out, int maxEntries) {
  // Starts from the caller's values, so components that are not read keep them; out must be
  // initialised.
  float c[2] = {out->x, out->y};
  const bool ok = psReadFloats(first, end, c, 2, maxEntries);
  out->x = c[0];
  out->y = c[1];
  return ok;
}

bool PSScriptTranslator::getVector3(Iterator first, Iterator end, Vec3* out, int maxEntries) {
  float c[3] = {out->x, out->y, out->z};
  const bool ok = psReadFloats(first, end, c, 3, maxEntries);
  *out = Vec3(c[0], c[1], c[2]);
  return ok;
}

bool PSScriptTranslator::getVector4(Iterator first, Iterator end, Vec4* out, int maxEntries) {
  float c[4] = {out->x, out->y, out->z, out->w};
  const bool ok = psReadFloats(first, end, c, 4, maxEntries);
  *out = Vec4(c[0], c[1], c[2], c[3]);
  return ok;
}

bool PSScriptTranslator::getQuaternion(Iterator first, Iterator end, Quaternion* out, int maxEntries) {
  // The script puts w first, so "1 0 0 0" is the identity rotation.
  float c[4] = {out->w, out->x, out->y, out->z};
  const bool ok = psReadFloats(first, end, c, 4, maxEntries);
  out->w = c[0];
  out->x = c[1];
  out->y = c[2];
  out->z = c[3];
  return ok;
}

// A property without values fails for every kind, and the single-value kinds refuse a second
// value.
bool PSScriptTranslator::validateProperty(PSScriptCompiler* /*compiler*/, PSPropertyAbstractNode* prop,
                                          const std::string& /*keyword*/, int kind) {
  const size_t count = prop->values.size();
  if (count == 0) return false;
  const PSAbstractNode* first = prop->values.front();
  switch (kind) {
    case REAL: {
      float v;
      return count == 1 && getFloat(first, &v);
    }
    case BOOL: {
      bool v;
      return count == 1 && getBoolean(first, &v);
    }
    case UINT: {
      unsigned int v;
      return count == 1 && getUInt(first, &v);
    }
    case INT: {
      int v;
      return count == 1 && getInt(first, &v);
    }
    case STRING:
      return count == 1;
    case VECTOR2: {
      Vec2 v;
      // The count limit refuses extra values and getVector2 refuses missing ones, so exactly two
      // numbers pass. The larger vectors and QUATERNION work alike.
      return count <= 2 && getVector2(prop->values.begin(), prop->values.end(), &v, 2);
    }
    case VECTOR3: {
      Vec3 v;
      return count <= 3 && getVector3(prop->values.begin(), prop->values.end(), &v, 3);
    }
    case VECTOR4: {
      Vec4 v;
      return count <= 4 && getVector4(prop->values.begin(), prop->values.end(), &v, 4);
    }
    case QUATERNION: {
      Quaternion v;
      return count <= 4 && getQuaternion(prop->values.begin(), prop->values.end(), &v, 4);
    }
    case COLOUR:
      // Tests the count alone, not whether the values are numbers.
      return count == 3 || count == 4;
    default:
      // An unknown kind passes once there is at least one value.
      return true;
  }
}

bool PSScriptTranslator::hasValues(PSScriptCompiler*, PSPropertyAbstractNode* prop, const std::string&) {
  return !prop->values.empty();
}

bool PSScriptTranslator::hasAtMostValues(PSScriptCompiler*, PSPropertyAbstractNode* prop,
                                         const std::string&, unsigned int maxCount) {
  return prop->values.size() <= maxCount;
}

bool PSScriptTranslator::hasValueCountInRange(PSScriptCompiler*, PSPropertyAbstractNode* prop,
                                              const std::string&, unsigned int minCount,
                                              unsigned short maxCount) {
  const size_t count = prop->values.size();
  // Both limits are inclusive.
  return count >= minCount && count <= maxCount;
}

// The scalar checks look at the first value only, so "1 2" passes checkInt but fails
// validateProperty with INT.
bool PSScriptTranslator::checkBoolean(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  bool v;
  return !prop->values.empty() && getBoolean(prop->values.front(), &v);
}

bool PSScriptTranslator::checkInt(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  int v;
  return !prop->values.empty() && getInt(prop->values.front(), &v);
}

bool PSScriptTranslator::checkUInt(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  unsigned int v;
  return !prop->values.empty() && getUInt(prop->values.front(), &v);
}

bool PSScriptTranslator::checkFloat(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  float v;
  return !prop->values.empty() && getFloat(prop->values.front(), &v);
}

// There is no upper count limit: "1 2 3" passes on its first two values. An empty property fails
// because nothing is read.
bool PSScriptTranslator::checkVector2(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  Vec2 v;
  return getVector2(prop->values.begin(), prop->values.end(), &v, 2);
}

bool PSScriptTranslator::checkVector3(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  Vec3 v;
  return getVector3(prop->values.begin(), prop->values.end(), &v, 3);
}

bool PSScriptTranslator::checkVector4(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  Vec4 v;
  return getVector4(prop->values.begin(), prop->values.end(), &v, 4);
}

bool PSScriptTranslator::checkQuaternion(PSScriptCompiler*, PSPropertyAbstractNode* prop) {
  Quaternion v;
  return getQuaternion(prop->values.begin(), prop->values.end(), &v, 4);
}

// Objects marked abstract, and objects for which no translator is found, are passed over silently;
// the caller gets no sign of it.
void PSScriptTranslator::dispatchNode(PSScriptCompiler* compiler, PSAbstractNode* node) {
  if (!node || node->type != ANODE_OBJECT) return;
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  if (object->abstract) return;
  if (PSScriptTranslator* translator = PSTranslateManager::Instance()->getTranslator(node))
    translator->translate(compiler, node);
}

void PSScriptTranslator::reportUnexpectedNode(PSScriptCompiler*, PSAbstractNode*) {}

void PSScriptTranslator::reportUnexpectedProperty(PSScriptCompiler*, PSPropertyAbstractNode*) {}

}  // namespace ge
