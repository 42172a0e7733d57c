// Maps 16-bit slice values to colours: unit 0 holds the values (low byte in luminance, high
// byte in alpha), unit 1 the 256 colours of the table. The values of the four nearest
// texels are rebuilt first and interpolated as whole numbers: filtering the two bytes apart
// would mix a high byte of one value with a low byte of another at every 255/256 step.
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

float valueAt(vec2 texel)
{
    vec4 t = texture2D(GE_Texture0, (texel + 0.5) / vec2(u_vw, u_vh));
    return floor(t.a * 255.0 + 0.5) * 256.0 + floor(t.r * 255.0 + 0.5);
}

void main()
{
    if (u_pt == 2) {
        gl_FragColor = vec4(texture2D(GE_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
        return;
    }
    vec2 size = vec2(u_vw, u_vh);
    vec2 p = v_texCoord * size - 0.5;
    vec2 first = floor(p);
    vec2 f = p - first;
    vec2 a = clamp(first, vec2(0.0), size - 1.0);
    vec2 b = clamp(first + 1.0, vec2(0.0), size - 1.0);
    float v = mix(mix(valueAt(a), valueAt(vec2(b.x, a.y)), f.x),
                  mix(valueAt(vec2(a.x, b.y)), valueAt(b), f.x), f.y);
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
