#pragma once
#include <initializer_list>
#include <string>
#include <utility>

// Notification ids of the image SDK's data side (posted through KyUI's centre).
namespace rzImageSDK {

constexpr int kMsgScanProgress = 1001;        ///< int: percentage of files scanned
constexpr int kMsgNoMemory = 2039;            ///< a volume or slice buffer could not be had
constexpr int kMsgPriorityFileLoaded = 9154;  ///< raw pointer: file hash; scope: requester
constexpr int kMsgSliceFailed = 9155;         ///< a slice of a series failed to load
constexpr int kMsgLoadProgress = 9156;        ///< float: fraction; raw pointer: user data
constexpr int kMsgSeriesLoaded = 9158;        ///< data carries the reader's key

// Viewing side.
constexpr int kMsgNextSlice = 9001;        ///< int: steps forward
constexpr int kMsgPreviousSlice = 9002;    ///< int: steps back
constexpr int kMsgFitCamera = 9022;        ///< fit the camera to the data again
constexpr int kMsgEditWindowLevel = 9029;  ///< the window/level text was pressed; scope the window
constexpr int kMsgCinePlay = 9061;       ///< play or stop; scope the window
constexpr int kMsgCineState = 9062;      ///< int: 1 playing (the button shows pause), 0 stopped
constexpr int kMsgCinePrevious = 9063;   ///< slower (playing) or previous frame; scope the window
constexpr int kMsgCineNext = 9064;       ///< faster (playing) or next frame; scope the window
constexpr int kMsgCinePlayShown = 9065;  ///< int: the play button is shown when above 0
constexpr int kMsgCinePreviousShown = 9066;  ///< int: the previous button is shown when above 0
constexpr int kMsgCineNextShown = 9067;      ///< int: the next button is shown when above 0
constexpr int kMsgPanPixels = 9082;         ///< JSON {"x","y"}: pan by window points
constexpr int kMsgZoomFollow = 9083;       ///< float: factor; int 1: the camera does not follow
constexpr int kMsgZoom = 9084;             ///< float: factor
constexpr int kMsgWindowDrag = 9085;       ///< JSON {"ww","wl"}: window deltas of a drag
constexpr int kMsgBrowseEnded = 9087;      ///< float: browse gesture ended; its sideways drag, points
constexpr int kMsgCineSpeed = 9088;        ///< int: +1 faster, -1 slower
constexpr int kMsgLinkedPan = 9089;        ///< JSON {"x","y"}: the whole pan of a gesture
constexpr int kMsgLinkedZoom = 9090;       ///< float: the whole zoom of a gesture
constexpr int kMsgLinkedWindow = 9091;     ///< the window of a gesture, for the linked views
constexpr int kMsgKeepCursor = 9093;       ///< keep the cursor in view
constexpr int kMsgTurnPlane = 9094;        ///< JSON {"x","y"}: turn the oblique plane
constexpr int kMsgEdgeLetters = 9095;        ///< JSON {"t","r","b","l"}: the window edges' letters
constexpr int kMsgProbePoint = 9096;         ///< JSON {"x","y","z"}
constexpr int kMsgWindowLevelText = 9097;    ///< JSON {"ww","wl"}
constexpr int kMsgSliceIndex = 9098;         ///< JSON {"index" (from 1), "count"}
constexpr int kMsgViewName = 9099;           ///< string: the view name text
constexpr int kMsgSliceLocation = 9103;      ///< string: the slice-location text
constexpr int kMsgSlabThickness = 9104;      ///< float: millimetres
// Texts bound to members of the DICOM information (9110): 9101, 9102, 9105 to 9109.
constexpr int kMsgInfoStudyId = 9101;
constexpr int kMsgInfoSeriesNumber = 9102;
constexpr int kMsgInfoInstitution = 9105;
constexpr int kMsgInfoSeriesTime = 9106;
constexpr int kMsgInfoPatientName = 9107;
constexpr int kMsgInfoPatientDetails = 9108;
constexpr int kMsgInfoImageDescription = 9109;
constexpr int kMsgDicomInfo = 9110;          ///< JSON: the DICOM information of the shown series
constexpr int kMsgSetCursor = 9111;         ///< JSON {"x","y","z"}: the cursor point
constexpr int kMsgViewPlane = 9113;          ///< JSON plane axes "nx1".."nz3", point "x" "y" "z"
constexpr int kMsgViewFrame = 9115;          ///< JSON frame "width" "height" "x" "y" "r" "g" "b" "f"
constexpr int kMsgHideViewFrame = 9116;      ///< no data
constexpr int kMsgCameraChanged = 9117;      ///< scope the window; at most one pending
constexpr int kMsgViewDirection = 9118;      ///< JSON "p.x".."p.z" view, "up.x".."up.z"
constexpr int kMsgWindowDrawn = 9119;        ///< scope the window; once per frame
constexpr int kMsgInteractionBegan = 9120;  ///< scope the window
constexpr int kMsgInteractionEnded = 9121;  ///< scope the window
constexpr int kMsgLabelDragged = 9122;       ///< an ROI label moved; scope its parent
constexpr int kMsgLabelReleased = 9123;      ///< an ROI label was released; scope the ROI actor
constexpr int kMsgNoteText = 9124;           ///< string: the note editor's text; scope the ROI actor
constexpr int kMsgROIInProgress = 9125;      ///< raw pointer: the ROI actor; scope the window
constexpr int kMsgNoteOpened = 9126;         ///< ROI selection mode after a label tap
constexpr int kMsgSliceShown = 9127;         ///< JSON {"index"}
constexpr int kMsgOrientation = 9128;        ///< JSON {"orient": 1 native, 2, 3, 100 oblique}
/// Request: object an ROI copy, raw pointer the owner key, int the actor's number; the
/// answer carries the same pointer and int and the text. Scope the window.
constexpr int kMsgMeasurement = 9129;
constexpr int kMsgROISelection = 9130;       ///< int: 1 a handle became active, -1 none
constexpr int kMsgCutPlaneDrag = 9131;       ///< JSON {"x1","y1","z1","x2","y2","z2"}
constexpr int kMsgLabelDataChanged = 9132;   ///< object id: a label volume changed by segmentation
constexpr int kMsgBrushCursor = 9133;        ///< JSON {"x","y","type"}: type 100 hides it
constexpr int kMsgViewActivated = 9134;      ///< a view became the active one
constexpr int kMsgWindowPlaced = 9137;       ///< object the window; its notification key
constexpr int kMsgMaximise = 9140;           ///< maximise or restore a view
constexpr int kMsgLinkBrowsers = 9142;       ///< int: above 0 links; notification key
constexpr int kMsgCaptureRegion = 9143;      ///< capture the visible slice region
constexpr int kMsgMuteCrossLines = 9147;     ///< the window's cross lines stop reporting
constexpr int kMsgWheelOff = 9153;           ///< the window stops handling the wheel
constexpr int kMsgLoadingText = 9157;        ///< float 0 to 1: the loading progress text
constexpr int kMsgRegionSlice = 9166;        ///< owned data: an exported rzSlice; see exportRegion
constexpr int kMsgNone = 9167;               ///< no message: a fixed overlay text

/// A JSON payload whose members are the numbers written with the printf format, each as
/// a quoted string ({"x":"-10.0000","y":"0.0000"}). Any thread.
std::string numbersJson(std::initializer_list<std::pair<const char*, double>> members,
                        const char* format);

/// Posts a notification without payload, sender or scope (queued). Any thread.
void postBareMessage(int messageId);

}  // namespace rzImageSDK
