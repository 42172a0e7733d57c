#pragma once
#include <string>
#include <vector>

/// What the folder chooser knows of the file system besides one folder's entries: typed
/// paths, the places of its side column, the folders imported from lately and a cheap look
/// for DICOM files. Paths are absolute and without a trailing "/" (but "/" itself).
namespace folderPlaces {

/// The text of the chooser's path field as an absolute path: "~" and "~/…" under home, a
/// relative text under `folder`; "." and ".." resolved, repeated "/" dropped. "" for a text
/// of blanks only.
std::string expand(const std::string& typed, const std::string& folder, const std::string& home);

/// Tab completion of the last component of the typed text: the text with that component
/// grown to the longest beginning shared by the matching entries of its folder (hidden ones
/// only when the component starts with "."), and a "/" after a folder that is the only
/// match. Folders only, unless files may be chosen. The text unchanged when nothing matches.
std::string complete(const std::string& typed, const std::string& folder, const std::string& home,
                     bool filesAllowed);

/// The mount points in the text of /proc/self/mounts (its octal escapes undone) that are
/// volumes for the user: /mnt itself and anything below /mnt, /media and /run/media. In the
/// text's order, each once.
std::vector<std::string> mountedVolumes(const std::string& mountsText);

struct Place {
  enum class Kind { Home, Documents, Desktop, Downloads, Volume, Recent };
  Kind kind = Kind::Home;
  std::string title;  // the folder's name (language texts for the first four are the caller's)
  std::string path;
};

/// The side column: home, Documents, Desktop and Downloads (from the XDG user folders), the
/// mounted volumes (/proc/self/mounts), then the folders imported from lately. Only folders
/// that exist, each once.
std::vector<Place> places();

/// The folders imported from, newest first, at most kRecentImports (the setting
/// "chooser_recent_imports").
constexpr size_t kRecentImports = 5;
std::vector<std::string> recentImports();
/// Puts the folder of an imported path (the path itself for a folder, else its parent) at
/// the front of the recent list.
void rememberImport(const std::string& path);

/// The folder the chooser showed when it was last left with a choice (the setting
/// "chooser_last_folder"), or "".
std::string lastFolder();
void rememberLastFolder(const std::string& folder);

/// Whether the folder holds DICOM files, from a bounded look: a DICOMDIR, or "DICM" at
/// byte 128 of one of its first files, or of the first files of its first subfolders. Reads
/// at most a few hundred names and kMaxProbes files. Any thread.
constexpr int kMaxProbes = 24;
bool holdsDicom(const std::string& folder);

}  // namespace folderPlaces
