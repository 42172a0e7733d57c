#pragma once
// GLFW's X11 accessors. glfw3native.h would pull in the RandR headers, which the build
// does not need otherwise.
#include <X11/Xlib.h>

struct GLFWwindow;

extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}
