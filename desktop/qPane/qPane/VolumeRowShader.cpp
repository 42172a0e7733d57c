/*
 * Generates the GLSL that lets one volume be drawn through several transfer functions, stored as
 * rows of two-dimensional tables. The pre-replacements fill VTK's tags with table lookups and, for
 * composite blending, with loops that run over the rows at each sample. The post-replacements
 * match GLSL code instead of tags, so they need text in which VTK has already written out its
 * lighting function. ApplyShaderReplacements carries out either list, and the generated pieces
 * share the row globals declared with the opacity code.
 */
#include "desktop/qPane/qPane/VolumeRowShader.h"

namespace {

// Selects the form of the lookup functions: when true, computeOpacity and computeColor take an
// extra component argument, and every generated call has to match. A single independent component
// uses the plain form.
bool multiIndependent(const RowShaderState& s) { return s.independent && s.components > 1; }

// The row globals: row step and height (a constant initialiser, the same two values as
// step * 0.5), the row counters and the per-sample gradient.
const char* const kRowGlobals =
    "const float us_propHeightStep = 1.0 / 16.0;\n"
    "float us_propHeight = 1.0 / 32.0;\n"
    "int vrIndex = 0;\n"
    "uniform int vrMaxIndex;\n"
    "vec4 g_gradValue = vec4(0.0);\n"
    "bool g_gradReady = false;\n";

// The row globals come first because the lookup functions here and in colorDec read us_propHeight.
// A step of 1/16 leaves room for sixteen rows, and sampling at row centres avoids blending
// neighbours: row 0 is read at 1/32, row 2 at 5/32.
std::string opacityDec(const RowShaderState& s) {
  std::string out = kRowGlobals;
  if (multiIndependent(s)) {
    for (int c = 0; c < s.components; ++c) out += "uniform sampler2D " + RowOpacitySampler(c) + ";\n";
    out += "float computeOpacity(vec4 scalar, int component)\n{\n";
    for (int c = 0; c < s.components; ++c) {
      const std::string i = std::to_string(c);
      out += "  if (component == " + i + ")\n    return texture2D(" + RowOpacitySampler(c) +
             ", vec2(scalar[" + i + "], us_propHeight)).r;\n";
    }
    return out + "  return 0.0;\n}\n";
  }
  // Two dependent components take opacity from the second one. A single component can be read from
  // w because fetchScalar copies it to all four channels.
  const char* channel = s.components == 2 ? "y" : "w";
  return out + "uniform sampler2D " + RowOpacitySampler(0) +
         ";\nfloat computeOpacity(vec4 scalar)\n{\n  return texture2D(" + RowOpacitySampler(0) +
         ", vec2(scalar." + channel + ", us_propHeight)).r;\n}\n";
}

// Colour is looked up at the same row height as opacity, then lit and clamped to 0..1. With two
// dependent components the first one picks the colour, while the second has already picked the
// opacity.
std::string colorDec(const RowShaderState& s) {
  if (multiIndependent(s)) {
    std::string out;
    for (int c = 0; c < s.components; ++c) out += "uniform sampler2D " + RowColorSampler(c) + ";\n";
    out += "vec4 computeColor(vec4 scalar, float opacity, int component)\n{\n";
    for (int c = 0; c < s.components; ++c) {
      const std::string i = std::to_string(c);
      out += "  if (component == " + i + ")\n    return clamp(computeLighting(vec4(texture2D(" +
             RowColorSampler(c) + ", vec2(scalar[" + i + "], us_propHeight)).xyz, opacity), " + i +
             ", 0.0), 0.0, 1.0);\n";
    }
    return out + "  return vec4(0.0);\n}\n";
  }
  if (s.components >= 3) {
    // Dependent RGB(A) data carries its own colour: every row shows the same.
    return "vec4 computeColor(vec4 scalar, float opacity)\n{\n"
           "  return clamp(computeLighting(vec4(scalar.xyz, opacity), 0, 0.0), 0.0, 1.0);\n}\n";
  }
  const char* channel = s.components == 2 ? "x" : "w";
  return "uniform sampler2D " + RowColorSampler(0) +
         ";\nvec4 computeColor(vec4 scalar, float opacity)\n{\n"
         "  return clamp(computeLighting(vec4(texture2D(" +
         RowColorSampler(0) + ", vec2(scalar." + channel +
         ", us_propHeight)).xyz, opacity), 0, 0.0), 0.0, 1.0);\n}\n";
}

// The sample into `name` (declared here when `declare`), scaled and biased.
std::string fetchScalar(const RowShaderState& s, const std::string& name, bool declare = false) {
  // The emitted text declares the variable only on request, so a caller that asks for it has to
  // place the text inside its own GLSL block to avoid a clash of names.
  std::string out = "      " + std::string(declare ? "vec4 " : "") + name +
                    " = texture3D(in_volume[0], g_dataPos);\n";
  if (s.components == 1)
    return out + "      " + name + ".r = " + name + ".r * in_volume_scale[0].r + in_volume_bias[0].r;\n" +
           "      " + name + " = vec4(" + name + ".r);\n";
  return out + "      " + name + " = " + name + " * in_volume_scale[0] + in_volume_bias[0];\n";
}

// Every volume row composited front to back into `target`, row 0 in front. `component`
// names the tables of independent components ("" for the others).
std::string volumeRows(const char* target, const std::string& component = "") {
  const std::string t = target;
  const std::string which = component.empty() ? "" : ", " + component;
  // Counter and height restart here since both are globals that the previous loop left past its
  // last row. Colour is multiplied by its opacity before blending, as the front-to-back formula
  // requires: a target alpha of 0.6 and a row alpha of 0.5 give 0.4 * 0.5 + 0.6 = 0.8. Rows with
  // zero opacity skip colour lookup and lighting.
  return "      vrIndex = 0;\n"
         "      us_propHeight = us_propHeightStep * 0.5;\n"
         "      while (vrIndex < vrMaxIndex)\n"
         "        {\n"
         "        g_srcColor = vec4(0.0);\n"
         "        g_srcColor.a = computeOpacity(scalar" + which + ");\n"
         "        if (g_srcColor.a > 0.0)\n"
         "          {\n"
         "          g_srcColor = computeColor(scalar, g_srcColor.a" + which + ");\n"
         "          g_srcColor.rgb *= g_srcColor.a;\n"
         "          " + t + " = (1.0f - " + t + ".a) * g_srcColor + " + t + ";\n"
         "          }\n"
         "        vrIndex = vrIndex + 1;\n"
         "        us_propHeight = us_propHeight + us_propHeightStep;\n"
         "        }\n";
}

const char* const kMaskDec =
    "vec4 destColor;\n"
    "uniform float in_maskBlendFactor;\n"
    "uniform int in_maskMaxIndex;\n"
    "uniform sampler2D in_maskOpacity;\n"
    "uniform sampler2D in_maskColor;\n"
    "uniform sampler3D in_mask;\n"
    // Texel of a label: x = mask value * scale + shift (one texel per label index).
    "uniform vec2 in_maskCoord;\n";

// Independent components have per-component tables: their volume rows read component
// 0's (the mapper evaluates no mask rows for more than one component).
std::string maskImpl(const RowShaderState& s) {
  // Gathers one sample in destColor: first the volume rows, then the mask rows behind them, so an
  // opaque volume row hides the mask. A blend factor of 0 skips the mask rows. The factor scales
  // only the mask's colour; its opacity enters unscaled. The result is left in g_srcColor, from
  // where the shading text of RowShaderPreReplacements blends it into the ray.
  return "    {\n" + fetchScalar(s, "scalar", true) +
         "      destColor = vec4(0.0);\n" +
         volumeRows("destColor", multiIndependent(s) ? "0" : "") +
         "      if (in_maskBlendFactor > 0.0)\n"
         "        {\n"
         "        float maskX = texture3D(in_mask, g_dataPos).r * in_maskCoord.x + in_maskCoord.y;\n"
         "        vrIndex = 0;\n"
         "        us_propHeight = us_propHeightStep * 0.5;\n"
         "        while (vrIndex < in_maskMaxIndex)\n"
         "          {\n"
         "          g_srcColor = vec4(0.0);\n"
         "          g_srcColor.a = texture2D(in_maskOpacity, vec2(maskX, us_propHeight)).r;\n"
         "          if (g_srcColor.a > 0.0)\n"
         "            {\n"
         "            g_srcColor.rgb = computeLighting(vec4(texture2D(in_maskColor,\n"
         "              vec2(maskX, us_propHeight)).rgb, g_srcColor.a), 0, 1.0).rgb;\n"
         "            g_srcColor.rgb *= g_srcColor.a * in_maskBlendFactor;\n"
         "            destColor = (1.0f - destColor.a) * g_srcColor + destColor;\n"
         "            }\n"
         "          vrIndex = vrIndex + 1;\n"
         "          us_propHeight = us_propHeight + us_propHeightStep;\n"
         "          }\n"
         "        }\n"
         "      g_srcColor = destColor;\n"
         "      vrIndex = 0;\n"
         "    }\n";
}

}  // namespace

// Component 0 has no number in its name, component 2 gives in_opacityTransferFunc2. Code that
// binds the tables must use these same names.
std::string RowOpacitySampler(int component) {
  return component == 0 ? "in_opacityTransferFunc" : "in_opacityTransferFunc" + std::to_string(component);
}

std::string RowColorSampler(int component) {
  return component == 0 ? "in_colorTransferFunc" : "in_colorTransferFunc" + std::to_string(component);
}

ShaderReplacements RowShaderPreReplacements(const RowShaderState& s) {
  ShaderReplacements out;
  out.emplace_back("//VTK::ComputeOpacity::Dec", opacityDec(s));
  out.emplace_back("//VTK::ComputeColor::Dec", colorDec(s));
  // Independent components are left out because the cache holds a single gradient, that of
  // component 0.
  if (s.gradient && !multiIndependent(s)) {
    // One gradient per sample, computed when a row first lights it; VTK's binary mask
    // text follows.
    out.emplace_back("//VTK::BinaryMask::Impl", "g_gradReady = false;\n    //VTK::BinaryMask::Impl");
  }
  // Other blend modes get the lookup functions but no row loops, so VTK's own shading code stays
  // in charge.
  if (s.blendMode != 0) return out;
  if (s.labelMask) {
    out.emplace_back("//VTK::CompositeMask::Dec", kMaskDec);
    out.emplace_back("//VTK::CompositeMask::Impl", maskImpl(s));
    // maskImpl has already merged all rows of this sample, so a single blend step is enough here.
    out.emplace_back("//VTK::Shading::Impl",
                     "    if (!g_skip)\n"
                     "      {\n"
                     "      g_fragColor = (1.0f - g_fragColor.a) * g_srcColor + g_fragColor;\n"
                     "      }\n");
  } else if (!multiIndependent(s)) {
    // Every row at every sample, front to back; the ray's early end is tested after them.
    out.emplace_back("//VTK::Shading::Impl", "    if (!g_skip)\n      {\n" + fetchScalar(s, "scalar", true) +
                                                 volumeRows("g_fragColor") + "      }\n");
  }
  return out;
}

// Makes the rows of one sample share a gradient: the first lit row computes it and the others
// reuse it, until the flag is cleared for the next sample. Without gradients, or with several
// independent components, the list is empty and the text stays as it is.
ShaderReplacements RowShaderPostReplacements(const RowShaderState& s) {
  ShaderReplacements out;
  if (s.gradient && !multiIndependent(s)) {
    // The helper is inserted directly before computeLighting because GLSL needs a function
    // declared ahead of its use.
    out.emplace_back("vec4 computeLighting(",
                     "vec4 sampleGradient()\n"
                     "{\n"
                     "  if (!g_gradReady)\n"
                     "    {\n"
                     "    g_gradValue = computeGradient(g_dataPos, 0, in_volume[0], 0);\n"
                     "    g_gradReady = true;\n"
                     "    }\n"
                     "  return g_gradValue;\n"
                     "}\n"
                     "vec4 computeLighting(");
    // This key names the variable component, whereas the helper's own call passes 0. The helper
    // therefore does not match and is not turned into a call to itself.
    out.emplace_back("vec4 gradient = computeGradient(g_dataPos, component, in_volume[0], 0);",
                     "vec4 gradient = sampleGradient();");
  }
  return out;
}

// Pairs run in list order, each over the whole text, so a later key also matches what an earlier
// pair inserted. A key that does not occur changes nothing.
std::string ApplyShaderReplacements(std::string text, const ShaderReplacements& replacements) {
  for (const auto& [key, value] : replacements) {
    // An empty value leaves its key in place and does not delete it; an empty key would match at
    // every position.
    if (value.empty() || key.empty()) continue;
    // A replacement may keep its tag (for VTK to fill later): search on after it.
    for (size_t pos = text.find(key); pos != std::string::npos;
         pos = text.find(key, pos + value.size())) {
      // The search resumes behind the inserted text: a key found at 10 and replaced by 40
      // characters continues at 50. Starting again at 10 would loop forever on values that contain
      // their own key, as the computeLighting one does.
      text.replace(pos, key.size(), value);
    }
  }
  return text;
}
