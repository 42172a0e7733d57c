#include "desktop/qPane/qPane/myvtkCocoaRenderWindow.h"

#include <vtkObjectFactory.h>
#include <vtk_glew.h>

#include <sstream>

#include "desktop/qPane/qPane/HostViewRecord.h"

vtkStandardNewMacro(myvtkCocoaRenderWindow);

myvtkCocoaRenderWindow::myvtkCocoaRenderWindow() {
  SetWindowName("Visualization Toolkit - Cocoa");
  // Never shown: VTK keeps the window unmapped and draws into its framebuffers.
  vtkXOpenGLRenderWindow::SetShowWindow(false);
  OffScreenRenderingOn();
}

void myvtkCocoaRenderWindow::SetParentInfo(const char* info) {
  hostRecord_ = reinterpret_cast<HostViewRecord*>(const_cast<char*>(info));
}

void myvtkCocoaRenderWindow::FitToRecord() {
  if (!hostRecord_) return;
  Size[0] = hostRecord_->width > 0 ? hostRecord_->width : 1;
  Size[1] = hostRecord_->height > 0 ? hostRecord_->height : 1;
}

void myvtkCocoaRenderWindow::FitMultiSamples() {
  GLint most = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &most);
  while (MultiSamples > most) MultiSamples = MultiSamples < 4 ? 0 : MultiSamples / 2;
}

void myvtkCocoaRenderWindow::WindowInitialize() {
  FitToRecord();
  const int wanted = MultiSamples;
  MultiSamples = 0;  // the hidden window's own buffer needs none
  vtkXOpenGLRenderWindow::WindowInitialize();
  MultiSamples = wanted;
  MakeCurrent();
  FitMultiSamples();
}

void myvtkCocoaRenderWindow::Start() {
  FitToRecord();
  vtkXOpenGLRenderWindow::Start();
}

int* myvtkCocoaRenderWindow::GetSize() {
  FitToRecord();
  return vtkXOpenGLRenderWindow::GetSize();
}

int* myvtkCocoaRenderWindow::GetScreenSize() {
  FitToRecord();
  return Size;
}

int* myvtkCocoaRenderWindow::GetPosition() {
  Position[0] = Position[1] = 0;
  return Position;
}

int myvtkCocoaRenderWindow::SupportsOpenGL() {
  if (!GetGenericContext()) return 0;
  MakeCurrent();
  return 1;
}

int myvtkCocoaRenderWindow::GetDepthBufferSize() {
  if (!Mapped) {
    vtkDebugMacro(<< "Window is not mapped yet!");
    return 24;
  }
  return vtkXOpenGLRenderWindow::GetDepthBufferSize();
}

const char* myvtkCocoaRenderWindow::ReportCapabilities() {
  MakeCurrent();
  std::ostringstream out;
  const auto text = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
  };
  out << "OpenGL vendor string:  " << text(GL_VENDOR) << "\n";
  out << "OpenGL renderer string:  " << text(GL_RENDERER) << "\n";
  out << "OpenGL version string:  " << text(GL_VERSION) << "\n";
  out << "Framebuffer samples:  " << MultiSamples << "\n";
  out << "OpenGL extensions:  ";
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const GLubyte* e = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
    if (e) out << (i ? " " : "") << reinterpret_cast<const char*>(e);
  }
  out << "\n";
  capabilities_ = out.str();
  return capabilities_.c_str();
}
