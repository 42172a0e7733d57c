#pragma once
// Real mouse input for the viewer scene tests: one xdotool run of clicks or of a drag at
// scene points (origin bottom-left, design points = window pixels) while frames go on.
#include <string>
#include <vector>

#include "engine/math/Vec2.h"

namespace ge {
class GLViewImpl;
}

namespace viewerinput {

/// Clicks each point in turn; false (xdotool's output in `output`) when xdotool fails.
bool clickPoints(ge::GLViewImpl* view, int windowHeight, const std::vector<ge::Vec2>& points,
                 std::string* output);
/// A left-button drag from one point to another in five moves.
bool drag(ge::GLViewImpl* view, int windowHeight, const ge::Vec2& from, const ge::Vec2& to,
          std::string* output);

}  // namespace viewerinput
