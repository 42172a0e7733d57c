/*
 * Manages an owned heap copy of a file name for VTK algorithms without input ports; a real change
 * of the name calls Modified, so the pipeline runs again at the next update.
 */
#include "desktop/qPane/qLib/CMeshFile.h"

#include <cstring>

CMeshFile::CMeshFile() { SetNumberOfInputPorts(0); }

CMeshFile::~CMeshFile() { delete[] FileName; }

void CMeshFile::SetFileName(const char* name) {
  vtkDebugMacro(<< GetClassName() << " (" << this << "): setting FileName to "
                << (name ? name : "(null)"));
  if (FileName == nullptr && name == nullptr) return;
  // Equal names return before the delete, which also covers a call with this object's own FileName
  // pointer.
  if (FileName && name && std::strcmp(FileName, name) == 0) return;
  delete[] FileName;
  FileName = nullptr;
  if (name) {
    FileName = new char[std::strlen(name) + 1];
    std::strcpy(FileName, name);
  }
  Modified();
}

char* CMeshFile::GetFileName() {
  vtkDebugMacro(<< GetClassName() << " (" << this << "): returning FileName of "
                << (FileName ? FileName : "(null)"));
  return FileName;
}

void CMeshFile::PrintSelf(ostream& os, vtkIndent indent) {
  vtkPolyDataAlgorithm::PrintSelf(os, indent);
  os << indent << "File Name: " << (FileName ? FileName : "(none)") << "\n";
}
