#pragma once
#include <memory>
#include <string>

#include "application/shell/screenLinks.h"

class firstSliceRead;
namespace ge {
class Scene;
}

/// The viewer scene of this device for a study text (one folder or the JSON list) and a
/// protocol name (empty: none asked): the desktop viewer on a desktop, the tablet viewer on a tablet, and on
/// the phone's portrait layout the phone viewer with the study's first folder. `firstSlice`
/// (a file of a one-folder study, relative to the DICOM folder) is shown by the desktop and
/// tablet viewers before the rest of the series is known (viewerSceneBase::setFirstSlice).
/// `read`, a read of that file begun before (firstSlicePrefetch), is taken in place of a new
/// one when it is of the same file. The viewer keeps the links for the screens it opens (the
/// favourites). Main thread.
ge::Scene* createViewerScene(const std::string& study, const std::string& protocol,
                             const screenLinks& links,
                             const std::string& firstSlice = std::string(),
                             std::shared_ptr<firstSliceRead> read = nullptr);

/// Makes the desktop viewer's screen ahead of the next createViewerScene, as the study list
/// does while its selection holds a series (imageViewerPC::prepareNext); with a one-folder
/// study and the read of its first slice begun (firstSlicePrefetch), the screen shows that
/// slice once it is read, for an opening with the same read. Nothing on a tablet or phone.
/// Main thread.
void prepareViewerScene(const std::string& study = std::string(),
                        const std::string& firstSlice = std::string(),
                        std::shared_ptr<firstSliceRead> read = nullptr);
/// Lets a screen made ahead go. Main thread.
void dropPreparedViewerScene();
