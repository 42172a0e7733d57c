#pragma once

// Colours crossing the desktop viewer's interfaces as one 32-bit integer 0x00RRGGBB.
// Components are not clamped: green is added before the last shift, blue is or-ed in.

/// ((r * 256 + g) * 256) | b, in 32-bit wrap-around arithmetic.
int rgb_pack(int r, int g, int b);
/// The component's byte; bits 24-31 are ignored.
int rgb_red(int colour);
int rgb_green(int colour);
int rgb_blue(int colour);
