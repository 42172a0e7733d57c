#pragma once
#include <string>
#include <vector>

namespace ge {
class Node;
}

/// Helpers shared by the DICOM screens (query, task list, send). Main thread only.
namespace dicomScreenTools {
/// Loads a layout of the program at its own size, with the language texts of the prefix.
ge::Node* loadLayout(const std::string& file, const std::string& prefix);
/// Replaces the layout's text field "name" (a direct child of root) by a library text
/// field of its size, place, font size and name, in the theme's greys; returns it or null.
ge::Node* replaceTextField(ge::Node* root, const std::string& name, int inputMode);
/// The text of the library text field found by name under root ("" when missing).
std::string fieldText(ge::Node* root, const std::string& name);
void setFieldText(ge::Node* root, const std::string& name, const std::string& text);
/// Opens the transfer task list over the scene that holds the node.
void openTaskList(ge::Node* from);
std::vector<std::string> split(const std::string& text, char separator);
/// Shows a toast for its seconds, a pending one taken away first, and keeps its text (the
/// last one, for checks).
void toast(const std::string& text, float seconds);
const std::string& lastToast();
/// Closes a panel: its response window when it sits in one, else the panel itself.
void closePanel(ge::Node* panel);
}  // namespace dicomScreenTools
