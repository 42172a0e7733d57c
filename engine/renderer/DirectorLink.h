#pragma once

namespace ge {

class Mat4;

/// What the renderer reads of the director (and the reset of its matrix stacks): the tops of its projection and model-view
/// stacks, its frame count and animation interval. Without a director they read as the
/// identity matrix, 0 frames and 1/60 s. Main thread only.
const Mat4& directorProjectionTop();
const Mat4& directorModelViewTop();
unsigned int directorTotalFrames();
double directorAnimationInterval();
/// Resets the director's matrix stacks; nothing without a director.
void directorResetMatrixStacks();

}  // namespace ge
