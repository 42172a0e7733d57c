/*
 * Holds the GLSL sources of the built-in programs, vertex stages first and fragment stages after
 * them. A vertex and a fragment text form a program when the varyings the fragment stage reads are
 * written by the vertex stage under the same name and type. The GE_ matrices, GE_Texture0 and the
 * MAX_..._LIGHT_NUM counts are used but not declared here, so they have to be put in front of a
 * text before it is compiled. Skinned and lit stages are joined at start-up from shared pieces,
 * and the pointers at the end expose the joined strings.
 */
#include "engine/renderer/BuiltinShaders.h"

#include <string>

namespace ge {
namespace shaders {

// ---- vertex stages ----

const char* const kPositionTextureColorVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

// Only the projection is applied, so positions must already be in view space. This lets quads with
// different model transforms share one draw call.
const char* const kPositionTextureColorNoMVPVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_Position = GE_PMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

// Writes no v_texCoord, so a fragment stage that samples with it would not link against this one.
const char* const kPositionColorVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
varying vec4 v_fragmentColor;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    v_fragmentColor = a_color;
}
)";

// The point size in pixels travels in the x part of a_texCoord, so each vertex can have its own.
// On desktop GL gl_PointSize counts only while program point size is enabled.
const char* const kPositionColorPointSizeVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
varying vec4 v_fragmentColor;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    gl_PointSize = a_texCoord.x;
    v_fragmentColor = a_color;
}
)";

// Passes no colour on; it suits fragment stages that take their tint from a uniform or use none,
// such as kPositionTextureUColorFrag and kPositionTextureFrag.
const char* const kPositionTextureVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
varying vec2 v_texCoord;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    v_texCoord = a_texCoord;
}
)";

// One colour and one point size serve the whole draw. The colour still leaves as v_fragmentColor,
// so kPositionColorFrag works with it unchanged.
const char* const kPositionUColorVert = R"(
attribute vec4 a_position;
uniform vec4 u_color;
uniform float u_pointSize;
varying vec4 v_fragmentColor;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    gl_PointSize = u_pointSize;
    v_fragmentColor = u_color;
}
)";

// Multiplies the colour by its alpha here: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5), which
// calls for a blend function for premultiplied colours. Attribute and varying are spelled
// a_texcoord and v_texcoord, unlike the other stages, and names must match exactly when they are
// bound or linked.
const char* const kPositionLengthTextureColorVert = R"(
attribute vec4 a_position;
attribute vec2 a_texcoord;
attribute vec4 a_color;
varying vec4 v_color;
varying vec2 v_texcoord;
void main()
{
    v_color = vec4(a_color.rgb * a_color.a, a_color.a);
    v_texcoord = a_texcoord;
    gl_Position = GE_MVPMatrix * a_position;
}
)";

// Turns the texture upside down: a v of 0.25 is sampled at 0.75. The other 3D stages with texture
// coordinates do the same, so meshes keep one convention.
const char* const k3DPositionTextureVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
varying vec2 TextureCoordOut;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    TextureCoordOut = vec2(a_texCoord.x, 1.0 - a_texCoord.y);
}
)";

// Three palette rows per joint; the second to fourth joints count only while each
// weight before them was positive.
static const char* const kSkinningFunctions = R"(
#define SKINNING_JOINT_COUNT 60
attribute vec4 a_blendWeight;
attribute vec4 a_blendIndex;
uniform vec4 u_matrixPalette[SKINNING_JOINT_COUNT * 3];
vec4 skinRow0;
vec4 skinRow1;
vec4 skinRow2;
void computeSkinRows()
{
    float w = a_blendWeight[0];
    int j = int(a_blendIndex[0]) * 3;
    skinRow0 = u_matrixPalette[j] * w;
    skinRow1 = u_matrixPalette[j + 1] * w;
    skinRow2 = u_matrixPalette[j + 2] * w;
    w = a_blendWeight[1];
    if (w > 0.0)
    {
        j = int(a_blendIndex[1]) * 3;
        skinRow0 += u_matrixPalette[j] * w;
        skinRow1 += u_matrixPalette[j + 1] * w;
        skinRow2 += u_matrixPalette[j + 2] * w;
        w = a_blendWeight[2];
        if (w > 0.0)
        {
            j = int(a_blendIndex[2]) * 3;
            skinRow0 += u_matrixPalette[j] * w;
            skinRow1 += u_matrixPalette[j + 1] * w;
            skinRow2 += u_matrixPalette[j + 2] * w;
            w = a_blendWeight[3];
            if (w > 0.0)
            {
                j = int(a_blendIndex[3]) * 3;
                skinRow0 += u_matrixPalette[j] * w;
                skinRow1 += u_matrixPalette[j + 1] * w;
                skinRow2 += u_matrixPalette[j + 2] * w;
            }
        }
    }
}
vec4 skinPosition(vec3 position)
{
    vec4 p = vec4(position, 1.0);
    return vec4(dot(p, skinRow0), dot(p, skinRow1), dot(p, skinRow2), 1.0);
}
vec3 skinDirection(vec3 direction)
{
    vec4 d = vec4(direction, 0.0);
    return vec3(dot(d, skinRow0), dot(d, skinRow1), dot(d, skinRow2));
}
)";

// computeSkinRows must run first, because skinPosition reads the global rows it fills. Weights are
// used as given, not scaled to a sum of 1: with 0.5 and 0.25 on joints that share one matrix, the
// vertex lands at three quarters of its proper coordinates.
static const std::string k3DSkinPositionTextureVertText = std::string(kSkinningFunctions) + R"(
attribute vec3 a_position;
attribute vec2 a_texCoord;
varying vec2 TextureCoordOut;
void main()
{
    computeSkinRows();
    gl_Position = GE_MVPMatrix * skinPosition(a_position);
    TextureCoordOut = vec2(a_texCoord.x, 1.0 - a_texCoord.y);
}
)";

// Shared by the lit vertex stages. Each block is guarded because GLSL allows no array of size 0.
// passLights takes the view-space position, so light positions must be in view space too. The
// vectors to the lights stay unnormalised, since the fragment stage needs their length for the
// fall-off. The counts must be the same in both stages, or the varying arrays do not match.
// a_texCoord and TextureCoordOut are declared here and must not be declared again by the text that
// follows.
static const char* const kLitVertexDeclarations = R"(
#if MAX_POINT_LIGHT_NUM > 0
uniform vec3 u_PointLightSourcePosition[MAX_POINT_LIGHT_NUM];
varying vec3 v_vertexToPointLightDirection[MAX_POINT_LIGHT_NUM];
#endif
#if MAX_SPOT_LIGHT_NUM > 0
uniform vec3 u_SpotLightSourcePosition[MAX_SPOT_LIGHT_NUM];
varying vec3 v_vertexToSpotLightDirection[MAX_SPOT_LIGHT_NUM];
#endif
#if (MAX_DIRECTIONAL_LIGHT_NUM > 0) || (MAX_POINT_LIGHT_NUM > 0) || (MAX_SPOT_LIGHT_NUM > 0)
#define GE_HAS_LIGHTS 1
varying vec3 v_normal;
#endif
attribute vec2 a_texCoord;
varying vec2 TextureCoordOut;
void passLights(vec4 e)
{
#if MAX_POINT_LIGHT_NUM > 0
    for (int i = 0; i < MAX_POINT_LIGHT_NUM; ++i)
        v_vertexToPointLightDirection[i] = u_PointLightSourcePosition[i] - e.xyz;
#endif
#if MAX_SPOT_LIGHT_NUM > 0
    for (int i = 0; i < MAX_SPOT_LIGHT_NUM; ++i)
        v_vertexToSpotLightDirection[i] = u_SpotLightSourcePosition[i] - e.xyz;
#endif
}
)";

// The view-space position is computed once and serves both the light vectors and the projection.
// The normal is not normalised here, as the fragment stage does that after interpolation.
static const std::string k3DPositionNormalTextureVertText = std::string(kLitVertexDeclarations) + R"(
attribute vec4 a_position;
attribute vec3 a_normal;
void main()
{
    vec4 e = GE_MVMatrix * a_position;
    passLights(e);
#ifdef GE_HAS_LIGHTS
    v_normal = GE_NormalMatrix * a_normal;
#endif
    TextureCoordOut = vec2(a_texCoord.x, 1.0 - a_texCoord.y);
    gl_Position = GE_PMatrix * e;
}
)";

// The first piece is wrapped in std::string because two plain character pointers cannot be added.
// Skinning happens before the model-view transform, and skinDirection uses w = 0 so that joint
// translations move positions but leave normals alone.
static const std::string k3DSkinPositionNormalTextureVertText =
    std::string(kSkinningFunctions) + kLitVertexDeclarations + R"(
attribute vec3 a_position;
attribute vec3 a_normal;
void main()
{
    computeSkinRows();
    vec4 e = GE_MVMatrix * skinPosition(a_position);
    passLights(e);
#ifdef GE_HAS_LIGHTS
    v_normal = GE_NormalMatrix * skinDirection(a_normal);
#endif
    TextureCoordOut = vec2(a_texCoord.x, 1.0 - a_texCoord.y);
    gl_Position = GE_PMatrix * e;
}
)";

// Particle positions must arrive in view space, as only the projection is applied.
const char* const k3DParticleVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
varying vec4 ColorOut;
varying vec2 TextureCoordOut;
void main()
{
    ColorOut = a_color;
    TextureCoordOut = vec2(a_texCoord.x, 1.0 - a_texCoord.y);
    gl_Position = GE_PMatrix * a_position;
}
)";

// x and y go straight to clip space, so the mesh has to span -1 to 1 to fill the view. With z and
// w both 1 the depth is that of the far plane, so against a depth buffer cleared to 1 the test
// must accept equal values. The direction is built with w = 1, so a translation in u_cameraRot
// would shift it.
const char* const k3DSkyboxVert = R"(
attribute vec3 a_position;
uniform mat4 u_cameraRot;
varying vec3 v_reflect;
void main()
{
    vec4 direction = u_cameraRot * vec4(a_position, 1.0);
    v_reflect = direction.xyz;
    gl_Position = vec4(a_position.x, a_position.y, 1.0, 1.0);
}
)";

// The normal is passed on untransformed, so the light direction in k3DTerrainFrag has to be given
// in the terrain's own space.
const char* const k3DTerrainVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec3 a_normal;
varying vec2 v_texCoord;
varying vec3 v_normal;
void main()
{
    gl_Position = GE_MVPMatrix * a_position;
    v_texCoord = a_texCoord;
    v_normal = a_normal;
}
)";

// Positions are clip coordinates already. Their z and w are replaced, so the depth uniform is the
// normalised device depth, from -1 to 1: with the default depth range, 1 writes 1.0 and 0 writes
// 0.5.
const char* const kCameraClearVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec3 a_color;
uniform float depth;
varying vec2 v_texCoord;
varying vec3 v_color;
void main()
{
    gl_Position = a_position;
    gl_Position.z = depth;
    gl_Position.w = 1.0;
    v_texCoord = a_texCoord;
    v_color = a_color;
}
)";

// ---- fragment stages ----

const char* const kPositionTextureColorFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_FragColor = v_fragmentColor * texture2D(GE_Texture0, v_texCoord);
}
)";

const char* const kPositionTextureColorAlphaTestFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform float GE_alpha_value;
void main()
{
    vec4 texColor = texture2D(GE_Texture0, v_texCoord);
    if (texColor.a <= GE_alpha_value)
        discard;
    gl_FragColor = texColor * v_fragmentColor;
}
)";

// Takes its colour from v_fragmentColor alone, so it links with vertex stages that fill it from an
// attribute or from a uniform.
const char* const kPositionColorFrag = R"(
varying vec4 v_fragmentColor;
void main()
{
    gl_FragColor = v_fragmentColor;
}
)";

// The texel is written unchanged, so neither tint nor opacity can be applied through this stage.
const char* const kPositionTextureFrag = R"(
varying vec2 v_texCoord;
void main()
{
    gl_FragColor = texture2D(GE_Texture0, v_texCoord);
}
)";

// GL sets uniforms to zero when a program is linked, so nothing but transparent black comes out
// until u_color is set.
const char* const kPositionTextureUColorFrag = R"(
uniform vec4 u_color;
varying vec2 v_texCoord;
void main()
{
    gl_FragColor = texture2D(GE_Texture0, v_texCoord) * u_color;
}
)";

// For textures whose alpha is a coverage mask: a vertex alpha of 0.5 and a coverage of 0.5 give
// 0.25. The colour is not scaled by that alpha, so the blend function has to do it.
const char* const kPositionTextureA8ColorFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_FragColor = vec4(v_fragmentColor.rgb,
                        v_fragmentColor.a * texture2D(GE_Texture0, v_texCoord).a);
}
)";

// Cuts a disc of radius 1 out of the shape, with coordinates measured from its centre. At (0.6,
// 0.6) the length is about 0.85 and step gives 1; at (0.8, 0.8) it is about 1.13 and gives 0.
// Outside, colour and alpha both become 0, which adds nothing under premultiplied blending. The
// edge is hard, without smoothing.
const char* const kPositionLengthTextureColorFrag = R"(
varying vec4 v_color;
varying vec2 v_texcoord;
void main()
{
    gl_FragColor = v_color * step(0.0, 1.0 - length(v_texcoord));
}
)";

// The texture's alpha is a distance value with the glyph edge at 0.5. The edge is softened from
// 0.46 to 0.54: below that range the pixel is clear, at 0.48 it gets about 0.16 of the text alpha,
// at 0.5 half, and above 0.54 all of it.
const char* const kLabelDistanceFieldNormalFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform vec4 u_textColor;
void main()
{
    float dist = texture2D(GE_Texture0, v_texCoord).a;
    float width = 0.04;
    float alpha = smoothstep(0.5 - width, 0.5 + width, dist) * u_textColor.a;
    gl_FragColor = v_fragmentColor * vec4(u_textColor.rgb, alpha);
}
)";

// alpha marks the glyph and mu the glow around it. Because of the square root the glow starts at a
// distance value of 0.25. At 0.36 alpha is 0 and mu about 0.1, so the effect colour shows faintly;
// from 0.54 upward the text colour covers it fully.
const char* const kLabelDistanceFieldGlowFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform vec4 u_effectColor;
uniform vec4 u_textColor;
void main()
{
    float dist = texture2D(GE_Texture0, v_texCoord).a;
    float alpha = smoothstep(0.46, 0.54, dist);
    float mu = smoothstep(0.5, 1.0, sqrt(dist));
    vec4 color = u_effectColor * (1.0 - alpha) + u_textColor * alpha;
    gl_FragColor = v_fragmentColor * vec4(color.rgb, max(alpha, mu) * color.a);
}
)";

// The weights are the Rec. 709 luma factors and add up to 1, so white and greys keep their
// brightness while pure green drops to 0.7152. The alpha is the texel's.
const char* const kUIGrayScaleFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    vec4 c = texture2D(GE_Texture0, v_texCoord);
    float grey = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    gl_FragColor = vec4(grey, grey, grey, c.a);
}
)";

// Only the texture's alpha is read, as glyph coverage. u_textColor and the vertex colour are
// multiplied together, so white in one leaves the other as it is.
const char* const kLabelNormalFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform vec4 u_textColor;
void main()
{
    gl_FragColor = v_fragmentColor *
                   vec4(u_textColor.rgb, u_textColor.a * texture2D(GE_Texture0, v_texCoord).a);
}
)";

// One texture carries two masks: alpha covers the glyph and red the outline. With glyph 0 and
// outline 0.8 the effect colour shows at 0.8 of its alpha; with glyph 0.25 and outline 1 the
// colour is a quarter text and three quarters effect. Where both are 0 the fragment is discarded
// and leaves depth and stencil untouched.
const char* const kLabelOutlineFrag = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform vec4 u_effectColor;
uniform vec4 u_textColor;
void main()
{
    vec4 texel = texture2D(GE_Texture0, v_texCoord);
    float fontAlpha = texel.a;
    float outlineAlpha = texel.r;
    if (fontAlpha + outlineAlpha > 0.0)
    {
        vec4 color = u_textColor * fontAlpha + u_effectColor * (1.0 - fontAlpha);
        gl_FragColor = v_fragmentColor * vec4(color.rgb, max(fontAlpha, outlineAlpha) * color.a);
    }
    else
    {
        discard;
    }
}
)";

// Reads no varyings, so it links with whichever vertex stage supplies the position.
const char* const k3DColorFrag = R"(
uniform vec4 u_color;
void main()
{
    gl_FragColor = u_color;
}
)";

// TextureCoordOut has already been flipped by the 3D vertex stages; flipping it here as well would
// undo that.
const char* const k3DColorTextureFrag = R"(
varying vec2 TextureCoordOut;
uniform vec4 u_color;
void main()
{
    gl_FragColor = texture2D(GE_Texture0, TextureCoordOut) * u_color;
}
)";

// Sums ambient and diffuse light. The normal is normalised again because interpolation shortens
// it, and light directions must be in the same space as v_normal. Point and spot lights fade with
// the squared distance over range: for range 10 and distance 5, 1 - 0.25 = 0.75, and from 10 on 0.
// The spot cone fades between two cosines: outer 0.8, inner 0.9 and an angle cosine of 0.85 give
// half. The outer cosine must be below the inner one, as smoothstep is undefined otherwise. Alpha
// stays 1, so lighting does not change opacity.
static const char* const kLitFragmentFunctions = R"(
#if MAX_DIRECTIONAL_LIGHT_NUM > 0
uniform vec3 u_DirLightSourceColor[MAX_DIRECTIONAL_LIGHT_NUM];
uniform vec3 u_DirLightSourceDirection[MAX_DIRECTIONAL_LIGHT_NUM];
#endif
#if MAX_POINT_LIGHT_NUM > 0
uniform vec3 u_PointLightSourceColor[MAX_POINT_LIGHT_NUM];
uniform float u_PointLightSourceRangeInverse[MAX_POINT_LIGHT_NUM];
varying vec3 v_vertexToPointLightDirection[MAX_POINT_LIGHT_NUM];
#endif
#if MAX_SPOT_LIGHT_NUM > 0
uniform vec3 u_SpotLightSourceColor[MAX_SPOT_LIGHT_NUM];
uniform vec3 u_SpotLightSourceDirection[MAX_SPOT_LIGHT_NUM];
uniform float u_SpotLightSourceInnerAngleCos[MAX_SPOT_LIGHT_NUM];
uniform float u_SpotLightSourceOuterAngleCos[MAX_SPOT_LIGHT_NUM];
uniform float u_SpotLightSourceRangeInverse[MAX_SPOT_LIGHT_NUM];
varying vec3 v_vertexToSpotLightDirection[MAX_SPOT_LIGHT_NUM];
#endif
#if (MAX_DIRECTIONAL_LIGHT_NUM > 0) || (MAX_POINT_LIGHT_NUM > 0) || (MAX_SPOT_LIGHT_NUM > 0)
#define GE_HAS_LIGHTS 1
varying vec3 v_normal;
#endif
uniform vec3 u_AmbientLightSourceColor;
uniform vec4 u_color;
vec3 diffuse(vec3 normal, vec3 lightDirection, vec3 lightColor, float attenuation)
{
    return lightColor * max(dot(normal, lightDirection), 0.0) * attenuation;
}
vec4 combinedLight()
{
    vec4 combined = vec4(u_AmbientLightSourceColor, 1.0);
#ifdef GE_HAS_LIGHTS
    vec3 n = normalize(v_normal);
#endif
#if MAX_DIRECTIONAL_LIGHT_NUM > 0
    for (int i = 0; i < MAX_DIRECTIONAL_LIGHT_NUM; ++i)
    {
        vec3 l = -normalize(u_DirLightSourceDirection[i] * 2.0);
        combined.rgb += diffuse(n, l, u_DirLightSourceColor[i], 1.0);
    }
#endif
#if MAX_POINT_LIGHT_NUM > 0
    for (int i = 0; i < MAX_POINT_LIGHT_NUM; ++i)
    {
        vec3 d = v_vertexToPointLightDirection[i] * u_PointLightSourceRangeInverse[i];
        float attenuation = clamp(1.0 - dot(d, d), 0.0, 1.0);
        combined.rgb += diffuse(n, normalize(v_vertexToPointLightDirection[i]),
                                u_PointLightSourceColor[i], attenuation);
    }
#endif
#if MAX_SPOT_LIGHT_NUM > 0
    for (int i = 0; i < MAX_SPOT_LIGHT_NUM; ++i)
    {
        vec3 d = v_vertexToSpotLightDirection[i] * u_SpotLightSourceRangeInverse[i];
        float attenuation = clamp(1.0 - dot(d, d), 0.0, 1.0);
        vec3 l = normalize(v_vertexToSpotLightDirection[i]);
        float spot = dot(normalize(u_SpotLightSourceDirection[i] * 2.0), -l);
        attenuation = clamp(attenuation * smoothstep(u_SpotLightSourceOuterAngleCos[i],
                                                     u_SpotLightSourceInnerAngleCos[i], spot),
                            0.0, 1.0);
        combined.rgb += diffuse(n, l, u_SpotLightSourceColor[i], attenuation);
    }
#endif
    return combined;
}
)";

// With all light counts at 0, combinedLight is not called, so the ambient colour is left out too
// and the surface shows plain u_color.
static const std::string k3DColorNormalFragText = std::string(kLitFragmentFunctions) + R"(
void main()
{
#ifdef GE_HAS_LIGHTS
    gl_FragColor = u_color * combinedLight();
#else
    gl_FragColor = u_color;
#endif
}
)";

// TextureCoordOut is declared here because the shared fragment text leaves it out, whereas the
// shared vertex text includes it.
static const std::string k3DColorNormalTextureFragText = std::string(kLitFragmentFunctions) + R"(
varying vec2 TextureCoordOut;
void main()
{
#ifdef GE_HAS_LIGHTS
    gl_FragColor = texture2D(GE_Texture0, TextureCoordOut) * u_color * combinedLight();
#else
    gl_FragColor = texture2D(GE_Texture0, TextureCoordOut) * u_color;
#endif
}
)";

// The vertex colour is scaled by u_color, so one uniform can tint or fade the particles of a whole
// draw.
const char* const k3DParticleColorFrag = R"(
varying vec4 ColorOut;
uniform vec4 u_color;
void main()
{
    gl_FragColor = ColorOut * u_color;
}
)";

// Texel, particle colour and u_color are multiplied, alpha included, so a 0 in one of the alphas
// makes the particle's alpha 0.
const char* const k3DParticleTextureFrag = R"(
varying vec4 ColorOut;
varying vec2 TextureCoordOut;
uniform vec4 u_color;
void main()
{
    gl_FragColor = texture2D(GE_Texture0, TextureCoordOut) * ColorOut * u_color;
}
)";

// A cube map lookup uses only the direction of v_reflect, so its length does not matter and it
// need not be normalised.
const char* const k3DSkyboxFrag = R"(
varying vec3 v_reflect;
uniform samplerCube u_Env;
uniform vec4 u_color;
void main()
{
    gl_FragColor = textureCube(u_Env, v_reflect) * u_color;
}
)";

// Without an alpha map, u_texture0 is stretched once over the coordinates and u_detailSize is
// ignored. With one, its channels weight four tiled detail textures, the fourth by 1 - alpha: a
// map value of (0.5, 0.5, 0, 1) mixes the first two evenly and leaves out the others. u_lightDir
// points from the light to the ground, hence the minus sign. Light and slope also scale the alpha
// in the first case, while the second writes 1.
const char* const k3DTerrainFrag = R"(
varying vec2 v_texCoord;
varying vec3 v_normal;
uniform int u_has_alpha;
uniform int u_has_light_map;
uniform sampler2D u_alphaMap;
uniform sampler2D u_texture0;
uniform sampler2D u_texture1;
uniform sampler2D u_texture2;
uniform sampler2D u_texture3;
uniform sampler2D u_lightMap;
uniform float u_detailSize[4];
uniform vec3 u_lightDir;
void main()
{
    vec4 light = vec4(1.0, 1.0, 1.0, 1.0);
    if (u_has_light_map > 0)
        light = texture2D(u_lightMap, v_texCoord);
    float factor = dot(-u_lightDir, v_normal);
    if (u_has_alpha <= 0)
    {
        gl_FragColor = texture2D(u_texture0, v_texCoord) * light * factor;
    }
    else
    {
        vec4 blend = texture2D(u_alphaMap, v_texCoord);
        vec4 color = texture2D(u_texture0, v_texCoord * u_detailSize[0]) * blend.r +
                     texture2D(u_texture1, v_texCoord * u_detailSize[1]) * blend.g +
                     texture2D(u_texture2, v_texCoord * u_detailSize[2]) * blend.b +
                     texture2D(u_texture3, v_texCoord * u_detailSize[3]) * (1.0 - blend.a);
        gl_FragColor = vec4(color.rgb * light.rgb * factor, 1.0);
    }
}
)";

// Alpha is fixed at 1, so the cleared area is opaque whatever the vertex colour.
const char* const kCameraClearFrag = R"(
varying vec2 v_texCoord;
varying vec3 v_color;
void main()
{
    gl_FragColor = vec4(v_color, 1.0);
}
)";

// Joined at start-up; the program cache reads them through their addresses at first use.
const char* const k3DSkinPositionTextureVert = k3DSkinPositionTextureVertText.c_str();
// Statics of one source file are initialised in order of definition, so each pointer has to stay
// below the string it points into. A static initialiser in another source file may run earlier and
// would then still read null.
const char* const k3DPositionNormalTextureVert = k3DPositionNormalTextureVertText.c_str();
const char* const k3DSkinPositionNormalTextureVert =
    k3DSkinPositionNormalTextureVertText.c_str();
// The strings are const and live until the program exits, so the pointers stay valid until then.
const char* const k3DColorNormalFrag = k3DColorNormalFragText.c_str();
const char* const k3DColorNormalTextureFrag = k3DColorNormalTextureFragText.c_str();

}  // namespace shaders
}  // namespace ge
