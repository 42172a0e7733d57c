#pragma once
// The records that numbered view commands carry by pointer (the sender owns them; fields
// in this order). Geometry and style records of the annotation actors are in
// annotationRecords.h and CActorObject.h.
#include <cstdint>

struct CameraRecord {
  double position[3];
  double focalPoint[3];
  double viewUp[3];
  double clippingRange[2];
  double parallelScale;
};

/// Origin, in-plane x axis, in-plane y axis, normal.
struct PlaneRecord {
  double origin[3];
  double axisX[3];
  double axisY[3];
  double normal[3];
};

struct PickRecord {
  double displayX, displayY;
  double world[3];  // out
};

struct ViewportPointRecord {
  double world[3];
  double viewportX, viewportY;  // out
};

struct ProbeRecord {
  int32_t displayX, displayY;
  double world[3];  // out
  float value;      // out
  int32_t extra;    // out
};

/// orientation 0 axial, 1 sagittal, 2 coronal.
struct SliceIndexRecord {
  double point[3];
  int32_t orientation;
  int32_t sliceIndex;  // out
};

/// Fractions of the window size; pixels is a new[] RGB block, top row first, or null.
struct CaptureRecord {
  double left, bottom, right, top;
  unsigned char* pixels;  // out
  int32_t width, height;  // out
};

/// Left, right, top, bottom groups (at most two letters and a NUL each).
struct LabelRecord {
  char labels[12];
};

struct TextRecord {
  int32_t id;
  int32_t fontSize;
  int32_t x, y;  // display pixels
  uint8_t red, green, blue;
  char text[257];
  int32_t width, height;  // out
};

struct TextStringRecord {
  int32_t id;
  char text[256];
  int32_t width, height;  // out
};

struct TextPositionRecord {
  int32_t id;
  int32_t x, y;
};

/// box: the world rectangle the text covers (corner grid order), written back.
struct AnchoredTextRecord {
  int32_t id;
  int32_t fontSize;
  double anchor[3];
  uint8_t red, green, blue;
  double box[4][3];
};

struct AnchoredTextStringRecord {
  int32_t id;
  char text[260];
  double box[4][3];
};

struct AnchoredTextAnchorRecord {
  int32_t id;
  double anchor[3];
  double box[4][3];
};

struct GlyphPositionRecord {
  int32_t id;
  double position[3];
};

/// overlay non-zero: a 2D overlay polygon; id in and out.
struct PolygonCreateRecord {
  uint8_t overlay;
  int32_t id;
};

/// Command 68: the points to set; command 69: points out (new[] count x 3 doubles).
struct PolygonPointsRecord {
  int32_t id;
  double* points;
  int32_t count;
};

struct EllipsePointsRecord {
  int32_t kind;
  int32_t id;
  double* points;  // out, new[]
  int32_t count;   // out
};
