/*
 * Keeps a VTK window off screen and sized by a host record instead of by the window system. The
 * record's address arrives through SetParentInfo or the header's setter, and Start and the size
 * queries copy its width and height into Size before they go on. WindowInitialize creates the
 * context and then limits the sample count to what the driver offers. The remaining methods answer
 * VTK's questions about position, context and capabilities.
 */
#include "desktop/qPane/qPane/myvtkCocoaRenderWindow.h"

#include <vtkObjectFactory.h>
#include <vtk_glew.h>

#include <sstream>

#include "desktop/qPane/qPane/HostViewRecord.h"

vtkObjectFactoryNewMacro(myvtkCocoaRenderWindow);

myvtkCocoaRenderWindow::myvtkCocoaRenderWindow() {
  SetWindowName("Visualization Toolkit - Cocoa");
  // Never shown: VTK keeps the window unmapped and draws into its framebuffers.
  vtkXOpenGLRenderWindow::SetShowWindow(false);
  OffScreenRenderingOn();
}

void myvtkCocoaRenderWindow::SetParentInfo(const char* info) {
  // Only the address is kept, so the record must outlive its use here, and later changes to its
  // width and height are picked up by the next FitToRecord.
  hostRecord_ = reinterpret_cast<HostViewRecord*>(const_cast<char*>(info));
}

void myvtkCocoaRenderWindow::FitToRecord() {
  if (!hostRecord_) return;
  // A width or height of zero or less becomes 1, so that no empty framebuffer is asked for.
  // Without a record Size stays as it was.
  Size[0] = hostRecord_->width > 0 ? hostRecord_->width : 1;
  Size[1] = hostRecord_->height > 0 ? hostRecord_->height : 1;
}

// Needs a current context, because the limit is read from GL. The count is halved until it fits: 8
// with a limit of 2 goes 8, 4, 2. Below 4 the next step is 0, not 1, which turns multisampling
// off.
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
  // The wanted count comes back only after the window exists; it is then checked against the
  // driver's limit, which can be read once the context is current.
  MultiSamples = wanted;
  MakeCurrent();
  FitMultiSamples();
}

void myvtkCocoaRenderWindow::Start() {
  // Must come before the base class's Start, which works from Size when it prepares the buffers.
  FitToRecord();
  vtkXOpenGLRenderWindow::Start();
}

int* myvtkCocoaRenderWindow::GetSize() {
  FitToRecord();
  return vtkXOpenGLRenderWindow::GetSize();
}

int* myvtkCocoaRenderWindow::GetScreenSize() {
  FitToRecord();
  // The host record's size stands in for the monitor's, so the answer is the same Size that
  // GetSize refreshes.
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
    // glGetString returns null on an error, and streaming a null char pointer is undefined, hence
    // the empty text.
    return s ? reinterpret_cast<const char*>(s) : "";
  };
  out << "OpenGL vendor string:  " << text(GL_VENDOR) << "\n";
  out << "OpenGL renderer string:  " << text(GL_RENDERER) << "\n";
  out << "OpenGL version string:  " << text(GL_VERSION) << "\n";
  int rgba[4] = {0, 0, 0, 0};
  GetColorBufferSizes(rgba);
  const std::string renderer = text(GL_RENDERER);
  // These are names of Mesa's software rasterisers; a renderer string with none of them is
  // reported as hardware.
  const bool software = renderer.find("llvmpipe") != std::string::npos ||
                        renderer.find("softpipe") != std::string::npos ||
                        renderer.find("swrast") != std::string::npos;
  out << "Framebuffer colour sizes:  " << rgba[0] << " " << rgba[1] << " " << rgba[2] << "\n";
  out << "Framebuffer alpha size:  " << rgba[3] << "\n";
  out << "Framebuffer depth size:  " << GetDepthBufferSize() << "\n";
  out << "Framebuffer stencil size:  " << (StencilCapable ? 8 : 0) << "\n";
  out << "Framebuffer accumulation size:  0\n";
  out << "Framebuffer samples:  " << MultiSamples << "\n";
  out << "Double buffer:  " << (DoubleBuffer ? "yes" : "no") << "\n";
  out << "Stereo:  " << (StereoCapableWindow ? "yes" : "no") << "\n";
  out << "Stencil:  " << (StencilCapable ? "yes" : "no") << "\n";
  out << "Hardware acceleration:  " << (software ? "no" : "yes") << "\n";
  out << "OpenGL extensions:  ";
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    // Extensions are asked for one by one because a core profile no longer gives them as a single
    // string.
    const GLubyte* e = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
    if (e) out << (i ? " " : "") << reinterpret_cast<const char*>(e);
  }
  out << "\n";
  // Kept in a member so that the returned pointer stays valid after the call; the next call
  // replaces the text.
  capabilities_ = out.str();
  return capabilities_.c_str();
}

void myvtkCocoaRenderWindow::SetupPixelFormat(void*, void*, int, int, int) {
  vtkErrorMacro(<< "myvtkCocoaRenderWindow::SetupPixelFormat - IMPLEMENT");
}

void myvtkCocoaRenderWindow::SetupPalette(void*) {
  vtkErrorMacro(<< "myvtkCocoaRenderWindow::SetupPalette - IMPLEMENT");
}
