// The slice quad: the sprite's vertices, already in world space, through the projection.
// The texture coordinate travels in texels of the value texture (u_vw x u_vh), counted
// from the first texel's centre, ready for the fragment program's interpolation.
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
uniform float u_vw;
uniform float u_vh;
varying vec4 v_fragmentColor;
varying vec2 v_texel;
void main()
{
    gl_Position = GE_PMatrix * a_position;
    v_fragmentColor = a_color;
    v_texel = a_texCoord * vec2(u_vw, u_vh) - 0.5;
}
