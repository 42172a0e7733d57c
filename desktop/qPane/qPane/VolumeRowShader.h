#pragma once
// GLSL of the multi-row volume ray caster: replacements for the tags of VTK's ray-cast
// fragment template (before VTK fills its own) and for lines of VTK's composed text.
#include <string>
#include <utility>
#include <vector>

/// What the row snippets depend on.
struct RowShaderState {
  int components = 1;        // scalar components, 1..4
  bool independent = false;  // independent components (only with components > 1)
  int blendMode = 0;         // VTK's: 0 composite, 1 maximum, 2 minimum, 3 average, 4 additive
  bool labelMask = false;    // a label-map mask is drawn by the row tables (composite only)
  bool gradient = false;     // shading on or a gradient opacity set: one gradient per sample
  bool operator==(const RowShaderState& o) const {
    return components == o.components && independent == o.independent &&
           blendMode == o.blendMode && labelMask == o.labelMask && gradient == o.gradient;
  }
  bool operator!=(const RowShaderState& o) const { return !(*this == o); }
};

using ShaderReplacements = std::vector<std::pair<std::string, std::string>>;

/// Tag replacements applied to the fragment template before VTK's own.
ShaderReplacements RowShaderPreReplacements(const RowShaderState& state);
/// Replacements of VTK's emitted text (the lighting reads the per-sample gradient).
ShaderReplacements RowShaderPostReplacements(const RowShaderState& state);
/// Replaces every occurrence of each key in order; an empty replacement leaves the text.
std::string ApplyShaderReplacements(std::string text, const ShaderReplacements& replacements);

/// Sampler names of component c's row tables ("in_opacityTransferFunc", then "...1" ...).
std::string RowOpacitySampler(int component);
std::string RowColorSampler(int component);
