/*
 * Builds the path of the data folder and creates it with its working subfolders.
 */
#include "application/shell/dataFolder.h"

#include <filesystem>

#include "engine/platform/PlatformPaths.h"

namespace dataFolder {

std::string root() {
  std::string documents = ge::PlatformPaths::documentsDirectory();
  if (documents.empty()) return std::string();
  if (documents.back() != '/') documents += '/';
  return documents + "dr/";
}

bool prepare() {
  const std::string base = root();
  if (base.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Asked before the folders are made, so only a folder created here becomes owner only; an
  // existing one keeps its permissions.
  const bool fresh = !fs::exists(base, ec);
  for (const char* sub : {"tmp/dcmbuf", "tmp/dicomdown", "tmp/trans", "favorite/voice"})
    fs::create_directories(base + sub, ec);
  if (fresh) fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace, ec);
  return fs::is_directory(base + "tmp", ec);
}

}  // namespace dataFolder
