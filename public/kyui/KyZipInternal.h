#pragma once
#include <string>

// Helpers shared by unzipMain and KyUI::unzipFile: which entry names are safe and how
// folders below a destination are opened without leaving it.
namespace KyUI {
namespace zipInternal {

/// A name of `declaredLength` bytes that stays inside the destination: relative, no ".."
/// component, no "\" and no NUL byte (strlen equals the declared length).
bool isSafeEntryName(const char* name, size_t declaredLength);

/// Opens the folder `relative` ("a/b", "" for the folder itself) below the open folder
/// `baseFd`, one component at a time without following symbolic links; with create,
/// missing components are made (mode 0755). @return a descriptor the caller closes, or -1.
int openFolderBelow(int baseFd, const std::string& relative, bool create);

}  // namespace zipInternal
}  // namespace KyUI
