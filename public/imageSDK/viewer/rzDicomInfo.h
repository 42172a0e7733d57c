#pragma once
#include <functional>
#include <string>

namespace ge {
class Ref;
}

namespace rzImageSDK {

class rzImageData;

/// A top-level element of a DICOM header as text; false when the file lacks it.
using DicomTagReader = std::function<bool(int group, int element, std::string* text)>;

/// The information texts of the corner overlay as JSON members, in this order and each
/// only when its source is present: "studyID", "seriesID", "hospital" (commas made
/// underscores), "seriesTime" ("YYYY.MM.DD HH:MM:SS" from the series, else study, else
/// acquisition date and time; only with a time), "patient", "patientInfo" (always: sex,
/// then " " and the age or else the birth date, then " W=" and a weight other than "0"),
/// "imageDesc" (protocol name, else series description, else study description).
std::string dicomInfoJson(const DicomTagReader& tag);

/// Reads the information of the data's first file on a detached thread started in the
/// next scheduler update (not beside the frame being drawn), then, on the
/// main thread, keeps the text as the name of the data (of its phase chain's head) and
/// posts it as 9110 (string, no sender, the scope, queued). The file is the slice's
/// stored path as it is. Nothing without a first slice or file name; an unreadable file
/// posts nothing and leaves the name unchanged. Holds the data until the main thread is
/// done; the scope is kept by its object id, not held. Main thread; needs KyUI's main
/// scheduler.
void loadDicomInfoText(rzImageData* data, ge::Ref* scope);

}  // namespace rzImageSDK
