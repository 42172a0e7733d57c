#pragma once
#include <string>

#include "engine/math/Quaternion.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"

namespace ge {

/// Base of the translators that turn abstract script nodes into engine objects: the value
/// readers, the validation of a property's values and the hand-over of nested objects.
/// Translators never fail a translation: what they cannot use is dropped (and noted in the
/// script debug log).
class PSScriptTranslator {
 public:
  enum ValueKind : int {
    REAL = 0,
    BOOL = 1,
    UINT = 2,
    INT = 3,
    STRING = 4,
    VECTOR2 = 5,
    VECTOR3 = 6,
    VECTOR4 = 7,
    COLOUR = 8,
    QUATERNION = 9
  };

  virtual ~PSScriptTranslator() = default;
  virtual void translate(PSScriptCompiler* /*compiler*/, PSAbstractNode* /*node*/) {}
  virtual bool translateProperty(PSScriptCompiler* /*compiler*/, PSPropertyAbstractNode* /*prop*/) {
    return false;
  }
  virtual bool translateNestedObject(PSScriptCompiler* /*compiler*/, PSObjectAbstractNode* /*obj*/) {
    return false;
  }
  virtual bool translatesSystem() const { return false; }

  using Iterator = PSAbstractNodeList::const_iterator;

  static bool getFloat(const PSAbstractNode* node, float* out);
  static bool getInt(const PSAbstractNode* node, int* out);
  /// Refuses a minus sign (no wrapping of negative numbers).
  static bool getUInt(const PSAbstractNode* node, unsigned int* out);
  static bool getBoolean(const PSAbstractNode* node, bool* out);
  static bool getString(const PSAbstractNode* node, std::string* out);
  static bool getVector2(Iterator first, Iterator end, Vec2* out, int maxEntries = 2);
  static bool getVector3(Iterator first, Iterator end, Vec3* out, int maxEntries = 3);
  static bool getVector4(Iterator first, Iterator end, Vec4* out, int maxEntries = 4);
  /// Four values in the order w, x, y, z.
  static bool getQuaternion(Iterator first, Iterator end, Quaternion* out, int maxEntries = 4);

  bool validateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop,
                        const std::string& keyword, int kind);
  bool hasValues(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop, const std::string& keyword);
  bool hasAtMostValues(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop,
                       const std::string& keyword, unsigned int maxCount);
  bool hasValueCountInRange(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop,
                            const std::string& keyword, unsigned int minCount, unsigned short maxCount);
  bool checkBoolean(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkInt(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkUInt(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkFloat(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkVector2(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkVector3(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkVector4(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  bool checkQuaternion(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);

  void dispatchNode(PSScriptCompiler* compiler, PSAbstractNode* node);
  /// Both only note the dropped node in the script debug log.
  void reportUnexpectedNode(PSScriptCompiler* compiler, PSAbstractNode* node);
  void reportUnexpectedProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
};

}  // namespace ge
