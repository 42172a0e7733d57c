// Maps 16-bit slice values to colours: unit 0 holds the values as 16-bit luminance,
// filtered linearly (the value between texel centres is the interpolated one, exact to the
// 16 bits), unit 1 the 256 colours of the table. Built several ways, so that no fragment
// runs code it does not use: as it is for the linear ramp, with RZ_LOG_RAMP for the two
// log10 ramps (u_opacity 1 and 2), and with RZ_COLOUR_SLICE for colour slices (u_pt 2),
// whose RGB on unit 0 is shown as it is. RZ_GREY_TABLE (with either ramp) stands for the
// plain grey table, entry i = (i, i, i): its colour is the index over 255, with no unit 1.
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform int u_opacity;      // ramp: 0 linear, 1 log10, 2 inverse log10
uniform float u_wwMin;
uniform float u_wwLinear;
uniform float u_wwMax;
uniform float u_wwLogRatio;
uniform int u_pt;           // 2: colour slices, shown as they are
uniform int u_fs;

void main()
{
#ifdef RZ_COLOUR_SLICE
    gl_FragColor = vec4(texture2D(GE_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
#else
    float v = texture2D(GE_Texture0, v_texCoord).r * 65535.0;
#ifdef RZ_LOG_RAMP
    // 255 at or above the window's upper value, else 0 at or below its lower one; a
    // reversed window (a width below 0) holds nothing between them.
    float s = u_opacity == 2 ? u_wwMax - v : v - u_wwMin;
    float l = log2(max(s * u_wwLogRatio + 1.0, 1.0)) * (255.0 / log2(10.0));
    float index = v >= u_wwMax ? 255.0 : v <= u_wwMin ? 0.0 : u_opacity == 2 ? 255.0 - l : l;
#else
    float index = (v - u_wwMin) * u_wwLinear;
#endif
    index = clamp(floor(index), 0.0, 255.0);
#ifdef RZ_GREY_TABLE
    gl_FragColor = vec4(vec3(index * (1.0 / 255.0)), 1.0) * v_fragmentColor;
#else
    gl_FragColor = texture2D(GE_Texture1, vec2((index + 0.5) * (1.0 / 256.0), 0.5)) * v_fragmentColor;
#endif
#endif
}
