#pragma once
#include <cstddef>
#include <memory>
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

/// A data buffer of the routines; null when it cannot be allocated.
std::unique_ptr<unsigned char[]> allocateBuffer(size_t bytes);
/// From now on allocateBuffer fails (true) or allocates. For tests.
void TEST_failAllocations(bool fail);

}  // namespace zipInternal
}  // namespace KyUI
