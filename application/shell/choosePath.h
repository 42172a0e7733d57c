#pragma once
#include <string>

namespace ge {
class Node;
}
class screenLinks;

/// The data-folder chooser: where the study database keeps its DICOM files and its
/// database file (the setting "app_dicom_path"; empty for the default "dicom/" folder in
/// the data folder "dr/"). A window ("choosePath") over the parent with the folder in
/// "editPath"; "btnBrowse" picks one with the folder chooser, "btnDefault" empties it,
/// "btnCancel" closes; "goBack" stores the folder, prepares the folders, restarts the
/// DICOM server on the reopened study database and shows a new home scene (the links' home
/// screen).
///
/// Main thread only.
class choosePath {
 public:
  static ge::Node* createWindow(ge::Node* parent, const screenLinks& links);
  /// The DICOM folder in use, ending in "/".
  static std::string currentFolder();
  /// Stores the folder (made when missing; empty for the default) when it is an absolute
  /// path to a folder this user can write; false (nothing stored) otherwise.
  static bool storeFolder(const std::string& folder);
  /// Moves the study database and its server to the stored folder.
  static void reopenStore();

  static constexpr const char* kSetting = "app_dicom_path";
};
