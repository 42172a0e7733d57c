// The mapping of id.f for phones and tablets: one value read per fragment, the nearest
// texel's, instead of four interpolated ones.
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform int u_opacity;      // ramp: 0 linear, 1 log10, 2 inverse log10
uniform float u_wwMin;
uniform float u_wwLinear;
uniform float u_wwMax;
uniform float u_wwLogRatio;
uniform int u_pt;           // 2: colour slices, shown as they are
uniform int u_fs;
uniform float u_vw;         // value texture size in texels
uniform float u_vh;

void main()
{
    if (u_pt == 2) {
        gl_FragColor = vec4(texture2D(GE_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
        return;
    }
    vec2 size = vec2(u_vw, u_vh);
    vec2 texel = clamp(floor(v_texCoord * size), vec2(0.0), size - 1.0);
    vec4 t = texture2D(GE_Texture0, (texel + 0.5) / size);
    float v = floor(t.a * 255.0 + 0.5) * 256.0 + floor(t.r * 255.0 + 0.5);
    float index;
    if (u_opacity == 0) {
        index = (v - u_wwMin) * u_wwLinear;
    } else if (v >= u_wwMax) {
        index = 255.0;
    } else if (v <= u_wwMin) {
        index = 0.0;
    } else if (u_opacity == 1) {
        index = log((v - u_wwMin) * u_wwLogRatio + 1.0) / log(10.0) * 255.0;
    } else {
        index = (1.0 - log((u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0)) * 255.0;
    }
    index = clamp(floor(index), 0.0, 255.0);
    gl_FragColor = texture2D(GE_Texture1, vec2((index + 0.5) / 256.0, 0.5)) * v_fragmentColor;
}
