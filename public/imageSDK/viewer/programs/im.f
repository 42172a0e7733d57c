// The mapping of id.f for phones and tablets, the same as the desktop's. Maps 16-bit slice
// values to colours: unit 0 holds the values (low byte in luminance, high byte in alpha),
// unit 1 the 256 colours of the table. Built three ways: as it is for the linear ramp, with
// RZ_LOG_RAMP for the two log10 ramps, with RZ_COLOUR_SLICE for colour slices (RGB on unit 0).
varying vec4 v_fragmentColor;
varying vec2 v_texel;       // position in texels, counted from the first texel's centre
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
    // The four texels around the fragment, fetched at their centres (edges clamp) and
    // mixed bilinearly: a value is linear in its two bytes, so mixing the values rebuilt
    // from each texel gives the interpolated value exactly, where a filter rounding each
    // byte apart would not.
    vec2 first = floor(v_texel);
    vec2 f = v_texel - first;
    vec2 size = vec2(u_vw, u_vh);
    vec2 a = (first + 0.5) / size;
    vec2 b = (first + 1.5) / size;
#ifdef RZ_COLOUR_SLICE
    vec3 rgb = mix(mix(texture2D(GE_Texture0, a).rgb, texture2D(GE_Texture0, vec2(b.x, a.y)).rgb, f.x),
                   mix(texture2D(GE_Texture0, vec2(a.x, b.y)).rgb, texture2D(GE_Texture0, b).rgb, f.x),
                   f.y);
    gl_FragColor = vec4(rgb, 1.0) * v_fragmentColor;
#else
    const vec2 bytes = vec2(65280.0, 255.0);  // 256 x 255 and 255: alpha high, luminance low
    float v = mix(mix(dot(texture2D(GE_Texture0, a).ar, bytes),
                      dot(texture2D(GE_Texture0, vec2(b.x, a.y)).ar, bytes), f.x),
                  mix(dot(texture2D(GE_Texture0, vec2(a.x, b.y)).ar, bytes),
                      dot(texture2D(GE_Texture0, b).ar, bytes), f.x),
                  f.y);
#ifdef RZ_LOG_RAMP
    // 0 at or below the window, 255 at or above it.
    float s = max(u_opacity == 2 ? u_wwMax - v : v - u_wwMin, 0.0);
    float l = log2(s * u_wwLogRatio + 1.0) * (255.0 / log2(10.0));
    float index = u_opacity == 2 ? 255.0 - l : l;
#else
    float index = (v - u_wwMin) * u_wwLinear;
#endif
    index = clamp(floor(index), 0.0, 255.0);
    gl_FragColor = texture2D(GE_Texture1, vec2((index + 0.5) * (1.0 / 256.0), 0.5)) * v_fragmentColor;
#endif
}
