#pragma once

// GLSL texts (1.10, compatibility context) of the engine's built-in programs. The
// program's header of GE_ uniforms is put before each of them when it is compiled; the
// lit stages also expect the light-count macros in front.
namespace ge {
namespace shaders {

extern const char* const kPositionTextureColorVert;         // MVP, colour, texture
extern const char* const kPositionTextureColorNoMVPVert;    // P only
extern const char* const kPositionColorVert;
extern const char* const kPositionColorPointSizeVert;       // point size from a_texCoord.x
extern const char* const kPositionTextureVert;
extern const char* const kPositionUColorVert;
extern const char* const kPositionLengthTextureColorVert;
extern const char* const k3DPositionTextureVert;
extern const char* const k3DSkinPositionTextureVert;
extern const char* const k3DPositionNormalTextureVert;      // lit
extern const char* const k3DSkinPositionNormalTextureVert;  // lit, skinned
extern const char* const k3DParticleVert;
extern const char* const k3DSkyboxVert;
extern const char* const k3DTerrainVert;
extern const char* const kCameraClearVert;

extern const char* const kPositionTextureColorFrag;
extern const char* const kPositionTextureColorAlphaTestFrag;
extern const char* const kPositionColorFrag;
extern const char* const kPositionTextureFrag;
extern const char* const kPositionTextureUColorFrag;
extern const char* const kPositionTextureA8ColorFrag;
extern const char* const kPositionLengthTextureColorFrag;
extern const char* const kLabelDistanceFieldNormalFrag;
extern const char* const kLabelDistanceFieldGlowFrag;
extern const char* const kUIGrayScaleFrag;
extern const char* const kLabelNormalFrag;
extern const char* const kLabelOutlineFrag;
extern const char* const k3DColorFrag;
extern const char* const k3DColorTextureFrag;
extern const char* const k3DColorNormalFrag;         // lit
extern const char* const k3DColorNormalTextureFrag;  // lit
extern const char* const k3DParticleColorFrag;
extern const char* const k3DParticleTextureFrag;
extern const char* const k3DSkyboxFrag;
extern const char* const k3DTerrainFrag;
extern const char* const kCameraClearFrag;

}  // namespace shaders
}  // namespace ge
