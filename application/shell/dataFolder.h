#pragma once
#include <string>

/// The data folder "dr/" under the user's documents folder, where the study database
/// keeps its files too.
namespace dataFolder {
/// The folder with a trailing "/"; empty when there is no documents folder.
std::string root();
/// Makes the folder and its "tmp/" subfolders (owner only); false when it cannot be made.
bool prepare();
}  // namespace dataFolder
