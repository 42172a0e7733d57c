#pragma once

// Notification ids of the image SDK's data side (posted through KyUI's centre).
namespace rzImageSDK {

constexpr int kMsgScanProgress = 1001;        ///< int: percentage of files scanned
constexpr int kMsgNoMemory = 2039;            ///< a volume or slice buffer could not be had
constexpr int kMsgPriorityFileLoaded = 9154;  ///< raw pointer: file hash; scope: requester
constexpr int kMsgSliceFailed = 9155;         ///< a slice of a series failed to load
constexpr int kMsgLoadProgress = 9156;        ///< float: fraction; raw pointer: user data
constexpr int kMsgSeriesLoaded = 9158;        ///< data carries the reader's key

// Viewing side.
constexpr int kMsgEditWindowLevel = 9029;  ///< the window/level text was pressed; scope the window
constexpr int kMsgCinePlay = 9061;       ///< play or stop; scope the window
constexpr int kMsgCineState = 9062;      ///< int: 1 stopped, 0 playing
constexpr int kMsgCinePrevious = 9063;   ///< slower (playing) or previous frame; scope the window
constexpr int kMsgCineNext = 9064;       ///< faster (playing) or next frame; scope the window
constexpr int kMsgCinePlayShown = 9065;  ///< int: the play button is shown when above 0
constexpr int kMsgCinePreviousShown = 9066;  ///< int: the previous button is shown when above 0
constexpr int kMsgCineNextShown = 9067;      ///< int: the next button is shown when above 0
constexpr int kMsgProbePoint = 9096;         ///< JSON {"x","y","z"}
constexpr int kMsgWindowLevelText = 9097;    ///< JSON {"ww","wl"}
constexpr int kMsgSliceIndex = 9098;         ///< JSON {"index" (from 1), "count"}
constexpr int kMsgViewName = 9099;           ///< string: the view name text
constexpr int kMsgSliceLocation = 9103;      ///< string: the slice-location text
constexpr int kMsgSlabThickness = 9104;      ///< float: millimetres
constexpr int kMsgViewPlane = 9113;          ///< JSON plane axes "nx1".."nz3", point "x" "y" "z"
constexpr int kMsgViewFrame = 9115;          ///< JSON frame "width" "height" "x" "y" "r" "g" "b" "f"
constexpr int kMsgHideViewFrame = 9116;      ///< no data
constexpr int kMsgCameraChanged = 9117;      ///< scope the window; at most one pending
constexpr int kMsgViewDirection = 9118;      ///< JSON "p.x".."p.z" view, "up.x".."up.z"
constexpr int kMsgWindowDrawn = 9119;        ///< scope the window; once per frame
constexpr int kMsgLabelDragged = 9122;       ///< an ROI label moved; scope its parent
constexpr int kMsgLabelReleased = 9123;      ///< an ROI label was released; scope the ROI actor
constexpr int kMsgNoteText = 9124;           ///< string: the note editor's text; scope the ROI actor
constexpr int kMsgROIInProgress = 9125;      ///< raw pointer: the ROI actor; scope the window
constexpr int kMsgNoteOpened = 9126;         ///< the note editor opened on a label tap
constexpr int kMsgSliceShown = 9127;         ///< JSON {"index"}
constexpr int kMsgOrientation = 9128;        ///< JSON {"orient": 1 native, 2, 3, 100 oblique}
/// Request: object an ROI copy, raw pointer the owner key, int the actor's number; the
/// answer carries the same pointer and int and the text. Scope the window.
constexpr int kMsgMeasurement = 9129;
constexpr int kMsgROISelection = 9130;       ///< int: 1 a handle became active, -1 none
constexpr int kMsgWindowPlaced = 9137;       ///< object the window; its notification key
constexpr int kMsgLoadingText = 9157;        ///< float 0 to 1: the loading progress text
constexpr int kMsgNone = 9167;               ///< no message: a fixed overlay text

/// Posts a notification without payload, sender or scope (queued). Any thread.
void postBareMessage(int messageId);

}  // namespace rzImageSDK
