#pragma once
#include <string>

namespace ge {

// Where the program keeps its files on Linux. Every function reads the environment on each
// call (tests point HOME and the XDG folders elsewhere) and returns a path without a
// trailing "/", or the empty string when nothing usable is set.
namespace PlatformPaths {

/// The user's home folder: $HOME, else the password database's entry.
std::string homeDirectory();

/// The user's Documents folder: $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of
/// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents.
std::string documentsDirectory();

/// One of the XDG user folders by its name in user-dirs.dirs ("DOCUMENTS", "DESKTOP",
/// "DOWNLOAD", ...): $XDG_<name>_DIR, else that line of $XDG_CONFIG_HOME/user-dirs.dirs,
/// else ~/fallback. The folder need not exist.
std::string userDirectory(const std::string& name, const std::string& fallback);

/// The program's cache folder: $XDG_CACHE_HOME/zerbanix (XDG_CACHE_HOME defaults to
/// ~/.cache).
std::string cachesDirectory();

/// The program's configuration folder: $XDG_CONFIG_HOME/zerbanix (XDG_CONFIG_HOME defaults
/// to ~/.config).
std::string configDirectory();

/// The folder of the running program's executable.
std::string executableDirectory();

/// The resource root that relative resource names resolve under: "resources" beside the
/// executable (the build tree), else "../share/zerbanix/resources" from it (installed).
/// The empty string when neither exists.
std::string resourceRoot();

}  // namespace PlatformPaths
}  // namespace ge
