#pragma once
#include <string>
#include <vector>

namespace ge {
class Ref;
}

// Whole files and folder trees, and the zip wrappers. Paths are absolute byte strings
// with "/" separators. No shared state except the zip routine's cancel flag: any thread.
// Failures give false, null or the empty text; nothing already written is undone.
namespace KyUI {

/// Notification that carries the packing progress (int percent) to the layout's scope.
constexpr int kZipProgressMessage = 1001;

/// The whole file in a new[] buffer of its length + 10 bytes (the caller delete[]s it),
/// length in *size; null and *size 0 when the file is missing, empty or 2 GiB or more.
/// With asData the bytes are read (search paths apply); else the text up to its first
/// zero byte, followed by a zero byte.
char* getFileData(const char* path, int* size, bool asData);
/// Writes the bytes, creating the file's folder with its parents first. A short write
/// removes the file and returns false.
bool writeBufferToFile(const char* path, const char* data, int length);
bool writeStringToFile(const char* path, const std::string& text);
/// true at once for equal paths.
bool copyFile(std::string source, std::string target, bool asData);
/// Copies every file of the source tree to the same relative place under the target;
/// unreadable files are skipped, empty folders are not made.
bool copyFolder(std::string source, std::string target, bool asData);

/// Appends the folder's files (never folders, never ".DS_Store"), descending when
/// recursive. Symbolic links are followed, but a folder already visited (a link loop)
/// is not entered again. One trailing "/" of the folder is dropped first, so "/" lists
/// nothing.
void listFiles(std::string folder, std::vector<std::string>& out, bool recursive, bool fullPath);
/// Appends the direct sub-folders (not "." and ".."); "/" lists nothing, as above.
void listFolders(std::string folder, std::vector<std::string>& out, bool fullPath);
/// The part before the last "/" or "\" after dropping trailing "/"; the text itself
/// when it has no separator; "" for "/x" and "/".
std::string getParentPath(std::string path);
/// The file's birth time (its modification time where the file system keeps none) as
/// "YYYY-MM-DD hh:mm:ss" local time; "" when it cannot be examined.
std::string getFileCreationTime(const std::string& path);

/// Packs a folder tree (entries named from the folder's own name) or one file into a new
/// zip at level 9, encrypted with the password when one is given; progress goes to the
/// layout's scope as kZipProgressMessage. false for an empty folder, a failure or cancel.
bool zipFolder(std::string zipPath, std::string source, const std::string& password,
               ge::Ref* layout);
/// Unpacks every entry below the target folder, replacing files. The whole archive is
/// refused (nothing written) when an entry is unsafe (absolute, "..", "\", NUL) or the
/// declared sizes add up to more than the unzip size limit. *stoppedAtLimit, when given,
/// says whether a bound refused or stopped it: the size limit, an entry longer than it
/// declares, entries sharing their data, more written than the ratio allows.
bool unzipFile(const std::string& zipPath, std::string targetFolder, const std::string& password,
               ge::Ref* layout, bool* stoppedAtLimit = nullptr);
/// Stops a running zipFolder before its next file.
void cancelZip();
/// The progress function of zipFolder: posts kZipProgressMessage immediately.
void onZipProgress(int percent, ge::Ref* layout);

/// Total uncompressed bytes unzipFile accepts in one archive (default 16 GiB).
void setUnzipSizeLimit(unsigned long long bytes);

}  // namespace KyUI
