#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ge {
class Node;
}

/// What the folder chooser shows of the file system: the entries of one folder (folders
/// first, then files when they may be chosen; hidden entries left out; each group sorted
/// by name, letter case aside) and the way up and down.
class folderBrowser {
 public:
  struct Entry {
    std::string name;
    bool folder = false;
  };

  folderBrowser(const std::string& start, bool filesAllowed);

  /// The folder shown, absolute, without a trailing "/" (but "/" itself).
  const std::string& folder() const { return folder_; }
  const std::vector<Entry>& entries() const { return entries_; }
  /// Opens a folder entry; false for a file or an unreadable folder (nothing changes).
  bool enter(const std::string& name);
  /// Goes to the parent; false at "/".
  bool up();
  /// Shows the folder at the absolute path; false (nothing changes) for anything else or
  /// an unreadable folder.
  bool go(const std::string& path);
  /// The path of an entry, or of the folder shown for an empty name.
  std::string pathOf(const std::string& name) const;

 private:
  bool show(const std::string& folder);
  std::string folder_;
  bool filesAllowed_;
  std::vector<Entry> entries_;
};

/// The folder chooser: a modal panel drawn by the engine over the running scene, named
/// "chooseFolder", with the title, the message, a path field ("editPath": a typed or
/// pasted path, "~" for home, Tab completes the last component, Return goes there), "Up"
/// ("btnUp", or Backspace), the places column ("places": home, Documents, Desktop,
/// Downloads, the mounted volumes, the folders imported from lately), the entries of the
/// folder shown ("entries": rows with a folder or file icon, named after the entry, that
/// scroll by wheel, drag and keys), a status line ("lblStatus"), "Cancel" (or Escape) and
/// "Choose".
///
/// A click selects an entry; a double click or Return opens a folder (and chooses a file,
/// when files may be chosen). Arrows, Page Up/Down, Home and End move the selection.
/// "Choose" (or Return with nothing selected) gives the selected entry, else the folder
/// shown. Folders holding DICOM files get a mark, found by a bounded look on a thread of
/// the panel's own. The chooser opens in `start`, else in the folder shown at the last
/// choice, else in home; that folder is kept for the next time.
///
/// `done` gets the path, or an empty text on cancel. Returns the panel (null without a
/// running scene). Main thread only.
ge::Node* chooseFolder(const std::string& title, const std::string& message, bool filesAllowed,
                       std::function<void(const std::string&)> done,
                       const std::string& start = "");
