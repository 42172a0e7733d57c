/*
 * Gives names to the integers that posts, viewer commands and the panels' switch statements share;
 * sender and receiver must agree on both the id and its payload.
 */
#pragma once
// Message ids the viewer scenes send, post and observe.
namespace vmsg {
constexpr int kSeriesRegistered = 2000;  // loading thread: int -1 on failure
constexpr int kOtherStudy = 2048;
constexpr int kQuickInfo = 2031;
constexpr int kQuickCapture = 2032;
constexpr int kFavoriteAdded = 1004;
// Carries the slice index as an int; handOverSliderValues sends it.
constexpr int kSetSlice = 9005;
// Carries a float, the rotation gathered since the last hand-over.
constexpr int kRotateVolume = 9009;
constexpr int kLocatorFollow = 9011;
constexpr int kChooseSeries = 9021;
constexpr int kOpenWindowEditor = 9029;
// Carries JSON text with "ww" and "wl", as kWindowPreset does.
constexpr int kWindowTyped = 9030;
constexpr int kWindowPreset = 9035;
constexpr int kApplyWindowLevel = 9036;
constexpr int kCaptureScreen = 9038;
constexpr int kCaptureArea = 9039;
constexpr int kCaptureView = 9040;
// Int of 1 or more while playing.
constexpr int kPlayState = 9071;
constexpr int kTagList = 9081;
constexpr int kViewFrame = 9115;
constexpr int kViewFrameOff = 9116;
constexpr int kSelectionChanged = 9130;
constexpr int kObliqueMoved = 9131;
constexpr int kMarkPoint = 9133;
constexpr int kActiveViewPresets = 9134;
constexpr int kQuickShow = 9136;
constexpr int kQuickFollow = 9137;
constexpr int kQuickHide = 9138;
constexpr int kObliqueToView = 9139;
constexpr int kSaveView = 9144;
constexpr int kFavoriteSaved = 9145;
constexpr int kLevelOfDetail = 9152;
constexpr int kSeriesComplete = 9158;
// On the phone, an int of 1 or more selects the volume tools.
constexpr int kViewKindChanged = 9159;
constexpr int kLocatorA = 9160;
constexpr int kLocatorB = 9161;
constexpr int kProtocolChosen = 9162;
constexpr int kWindowLayout = 9163;
constexpr int kPhaseChosen = 9164;
constexpr int kReformatPending = 9166;
}  // namespace vmsg
