#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ge {
class Node;
}

/// What the folder chooser shows of the file system: the entries of one folder (folders
/// first, then files when they may be chosen; hidden entries left out; each group sorted
/// by name) and the way up and down.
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
  /// The path of an entry, or of the folder shown for an empty name.
  std::string pathOf(const std::string& name) const;

 private:
  bool show(const std::string& folder);
  std::string folder_;
  bool filesAllowed_;
  std::vector<Entry> entries_;
};

/// The folder chooser: a modal panel drawn by the engine over the running scene, with the
/// title, the message, the entries of the folder shown, "Up", "Cancel" and "Choose". A
/// folder is chosen with "Choose" (the folder shown, or the folder entry last touched); a
/// file, when allowed, by touching it. `done` gets the path, or an empty text on cancel.
/// Returns the panel (null without a running scene). Main thread only.
ge::Node* chooseFolder(const std::string& title, const std::string& message, bool filesAllowed,
                       std::function<void(const std::string&)> done,
                       const std::string& start = "");
