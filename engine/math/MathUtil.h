#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define GE_MATH_SSE 1
#endif

namespace ge {

/// Routines on raw column-major 4x4 float matrices and small float arrays.
/// Every routine reads all of its inputs before it writes, so dst may be one
/// of the inputs. None of them checks its pointers.
class MathUtil {
 public:
  /// dst = m + scalar, element by element.
  static void addMatrix(const float* m, float scalar, float* dst);
  /// dst = m1 + m2, element by element.
  static void addMatrix(const float* m1, const float* m2, float* dst);
  /// dst = m1 - m2, element by element.
  static void subtractMatrix(const float* m1, const float* m2, float* dst);
  /// dst = m * scalar, element by element.
  static void multiplyMatrix(const float* m, float scalar, float* dst);
  /// dst = m1 x m2 (column j of dst is m1 times column j of m2).
  static void multiplyMatrix(const float* m1, const float* m2, float* dst);
  /// dst = -m.
  static void negateMatrix(const float* m, float* dst);
  /// dst = transpose of m.
  static void transposeMatrix(const float* m, float* dst);
  /// Writes the first three components of m x (x, y, z, w) to dst[0..2].
  static void transformVec4(const float* m, float x, float y, float z, float w, float* dst);
  /// Writes the four components of m x v to dst[0..3].
  static void transformVec4(const float* m, const float* v, float* dst);
  /// dst = v1 x v2 (three floats each).
  static void crossVec3(const float* v1, const float* v2, float* dst);

  /// Moves x towards target: x += (target - x) * elapsed / (elapsed + response)
  /// when elapsedTime > 0; otherwise x is unchanged.
  static void smooth(float* x, float target, float elapsedTime, float responseTime);
  /// As above with riseTime when target > *x, else fallTime.
  static void smooth(float* x, float target, float elapsedTime, float riseTime, float fallTime);
  /// (1 - alpha) * from + alpha * to.
  static float lerp(float from, float to, float alpha) { return (1.0f - alpha) * from + alpha * to; }
};

// The matrix kernels are inline: they sit on the hottest paths of drawing code.

inline void MathUtil::addMatrix(const float* m, float scalar, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 s = _mm_set1_ps(scalar);
  const __m128 c0 = _mm_loadu_ps(m), c1 = _mm_loadu_ps(m + 4);
  const __m128 c2 = _mm_loadu_ps(m + 8), c3 = _mm_loadu_ps(m + 12);
  _mm_storeu_ps(dst, _mm_add_ps(c0, s));
  _mm_storeu_ps(dst + 4, _mm_add_ps(c1, s));
  _mm_storeu_ps(dst + 8, _mm_add_ps(c2, s));
  _mm_storeu_ps(dst + 12, _mm_add_ps(c3, s));
#else
  for (int i = 0; i < 16; ++i) dst[i] = m[i] + scalar;
#endif
}

inline void MathUtil::addMatrix(const float* m1, const float* m2, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 a0 = _mm_loadu_ps(m1), a1 = _mm_loadu_ps(m1 + 4);
  const __m128 a2 = _mm_loadu_ps(m1 + 8), a3 = _mm_loadu_ps(m1 + 12);
  const __m128 b0 = _mm_loadu_ps(m2), b1 = _mm_loadu_ps(m2 + 4);
  const __m128 b2 = _mm_loadu_ps(m2 + 8), b3 = _mm_loadu_ps(m2 + 12);
  _mm_storeu_ps(dst, _mm_add_ps(a0, b0));
  _mm_storeu_ps(dst + 4, _mm_add_ps(a1, b1));
  _mm_storeu_ps(dst + 8, _mm_add_ps(a2, b2));
  _mm_storeu_ps(dst + 12, _mm_add_ps(a3, b3));
#else
  float r[16];
  for (int i = 0; i < 16; ++i) r[i] = m1[i] + m2[i];
  for (int i = 0; i < 16; ++i) dst[i] = r[i];
#endif
}

inline void MathUtil::subtractMatrix(const float* m1, const float* m2, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 a0 = _mm_loadu_ps(m1), a1 = _mm_loadu_ps(m1 + 4);
  const __m128 a2 = _mm_loadu_ps(m1 + 8), a3 = _mm_loadu_ps(m1 + 12);
  const __m128 b0 = _mm_loadu_ps(m2), b1 = _mm_loadu_ps(m2 + 4);
  const __m128 b2 = _mm_loadu_ps(m2 + 8), b3 = _mm_loadu_ps(m2 + 12);
  _mm_storeu_ps(dst, _mm_sub_ps(a0, b0));
  _mm_storeu_ps(dst + 4, _mm_sub_ps(a1, b1));
  _mm_storeu_ps(dst + 8, _mm_sub_ps(a2, b2));
  _mm_storeu_ps(dst + 12, _mm_sub_ps(a3, b3));
#else
  float r[16];
  for (int i = 0; i < 16; ++i) r[i] = m1[i] - m2[i];
  for (int i = 0; i < 16; ++i) dst[i] = r[i];
#endif
}

inline void MathUtil::multiplyMatrix(const float* m, float scalar, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 s = _mm_set1_ps(scalar);
  const __m128 c0 = _mm_loadu_ps(m), c1 = _mm_loadu_ps(m + 4);
  const __m128 c2 = _mm_loadu_ps(m + 8), c3 = _mm_loadu_ps(m + 12);
  _mm_storeu_ps(dst, _mm_mul_ps(c0, s));
  _mm_storeu_ps(dst + 4, _mm_mul_ps(c1, s));
  _mm_storeu_ps(dst + 8, _mm_mul_ps(c2, s));
  _mm_storeu_ps(dst + 12, _mm_mul_ps(c3, s));
#else
  for (int i = 0; i < 16; ++i) dst[i] = m[i] * scalar;
#endif
}

inline void MathUtil::multiplyMatrix(const float* m1, const float* m2, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 a0 = _mm_loadu_ps(m1), a1 = _mm_loadu_ps(m1 + 4);
  const __m128 a2 = _mm_loadu_ps(m1 + 8), a3 = _mm_loadu_ps(m1 + 12);
  const __m128 b0 = _mm_loadu_ps(m2), b1 = _mm_loadu_ps(m2 + 4);
  const __m128 b2 = _mm_loadu_ps(m2 + 8), b3 = _mm_loadu_ps(m2 + 12);
  // Column j of the result: the columns of m1 weighted by the elements of
  // column j of m2, each broadcast to all four lanes.
#define GE_MUL_COLUMN(b)                                                          \
  _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0))), \
                        _mm_mul_ps(a1, _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1)))), \
             _mm_add_ps(_mm_mul_ps(a2, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 2, 2))), \
                        _mm_mul_ps(a3, _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3)))))
  const __m128 r0 = GE_MUL_COLUMN(b0);
  const __m128 r1 = GE_MUL_COLUMN(b1);
  const __m128 r2 = GE_MUL_COLUMN(b2);
  const __m128 r3 = GE_MUL_COLUMN(b3);
#undef GE_MUL_COLUMN
  _mm_storeu_ps(dst, r0);
  _mm_storeu_ps(dst + 4, r1);
  _mm_storeu_ps(dst + 8, r2);
  _mm_storeu_ps(dst + 12, r3);
#else
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      r[c * 4 + row] = m1[row] * m2[c * 4] + m1[4 + row] * m2[c * 4 + 1] +
                       m1[8 + row] * m2[c * 4 + 2] + m1[12 + row] * m2[c * 4 + 3];
  for (int i = 0; i < 16; ++i) dst[i] = r[i];
#endif
}

inline void MathUtil::negateMatrix(const float* m, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 c0 = _mm_loadu_ps(m), c1 = _mm_loadu_ps(m + 4);
  const __m128 c2 = _mm_loadu_ps(m + 8), c3 = _mm_loadu_ps(m + 12);
  _mm_storeu_ps(dst, _mm_xor_ps(c0, sign));
  _mm_storeu_ps(dst + 4, _mm_xor_ps(c1, sign));
  _mm_storeu_ps(dst + 8, _mm_xor_ps(c2, sign));
  _mm_storeu_ps(dst + 12, _mm_xor_ps(c3, sign));
#else
  for (int i = 0; i < 16; ++i) dst[i] = -m[i];
#endif
}

inline void MathUtil::transposeMatrix(const float* m, float* dst) {
#ifdef GE_MATH_SSE
  __m128 c0 = _mm_loadu_ps(m), c1 = _mm_loadu_ps(m + 4);
  __m128 c2 = _mm_loadu_ps(m + 8), c3 = _mm_loadu_ps(m + 12);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _mm_storeu_ps(dst, c0);
  _mm_storeu_ps(dst + 4, c1);
  _mm_storeu_ps(dst + 8, c2);
  _mm_storeu_ps(dst + 12, c3);
#else
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) r[row * 4 + c] = m[c * 4 + row];
  for (int i = 0; i < 16; ++i) dst[i] = r[i];
#endif
}

inline void MathUtil::transformVec4(const float* m, float x, float y, float z, float w,
                                    float* dst) {
  // Plain arithmetic on purpose: in loops over many vectors the compiler turns
  // this into 4-wide SSE code working on four vectors at a time, which
  // intrinsics (one vector per call) would prevent.
  const float rx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
  const float ry = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
  const float rz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
  dst[0] = rx;
  dst[1] = ry;
  dst[2] = rz;
}

inline void MathUtil::transformVec4(const float* m, const float* v, float* dst) {
#ifdef GE_MATH_SSE
  const __m128 vv = _mm_loadu_ps(v);
  const __m128 r = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(m), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(0, 0, 0, 0))),
                 _mm_mul_ps(_mm_loadu_ps(m + 4), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(1, 1, 1, 1)))),
      _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(m + 8), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(2, 2, 2, 2))),
                 _mm_mul_ps(_mm_loadu_ps(m + 12), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(3, 3, 3, 3)))));
  _mm_storeu_ps(dst, r);
#else
  const float x = v[0], y = v[1], z = v[2], w = v[3];
  dst[0] = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
  dst[1] = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
  dst[2] = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
  dst[3] = m[3] * x + m[7] * y + m[11] * z + m[15] * w;
#endif
}

inline void MathUtil::crossVec3(const float* v1, const float* v2, float* dst) {
  const float x = v1[1] * v2[2] - v1[2] * v2[1];
  const float y = v1[2] * v2[0] - v1[0] * v2[2];
  const float z = v1[0] * v2[1] - v1[1] * v2[0];
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
}

}  // namespace ge
