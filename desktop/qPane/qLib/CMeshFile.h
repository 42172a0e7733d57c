#pragma once

#include <vtkPolyDataAlgorithm.h>

/// What the mesh reader and writer share: a source algorithm (no input ports) with an
/// owned copy of its file name, set under VTK's string-setter rule.
/// Threads: one thread at a time.
class CMeshFile : public vtkPolyDataAlgorithm {
 public:
  void PrintSelf(ostream& os, vtkIndent indent) override;
  virtual void SetFileName(const char* name);
  virtual char* GetFileName();

 protected:
  CMeshFile();
  ~CMeshFile() override;
  char* FileName = nullptr;

 private:
  CMeshFile(const CMeshFile&) = delete;
  void operator=(const CMeshFile&) = delete;
};
