#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ge {
class Node;
}

/// The small forms of the shell (sign-in, registration, new password, data folder): a
/// modal window drawn by the engine over the running scene, with a title, rows of a
/// label and a text field, a status line and a row of buttons. Each widget takes its own
/// touches; the window swallows the rest, so nothing below reacts.
///
/// Main thread only.
namespace shellForm {

struct Field {
  std::string name;   // the text field's name
  std::string label;  // shown left of it
  bool secret = false;
  std::string value;
};

struct Action {
  std::string name;   // the button's name
  std::string title;
};

/// The window (named `name`) added to the parent, or null without one. `onAction` gets
/// the window and the name of the button touched.
ge::Node* create(ge::Node* parent, const std::string& name, const std::string& title,
                 const std::vector<Field>& fields, const std::vector<Action>& actions,
                 std::function<void(ge::Node* window, const std::string& action)> onAction);
/// Puts a window above everything else under its parent, other windows included. Touch
/// listeners are ordered by local z-order over the whole tree, not per parent, so the
/// window goes above the highest order anywhere below the parent and its children are
/// restacked on top of it: its buttons come first and its shade takes what they miss.
void raiseOverParent(ge::Node* window);
/// The text of a field of the window; empty when there is no such field.
std::string fieldText(ge::Node* window, const std::string& name);
void setFieldText(ge::Node* window, const std::string& name, const std::string& text);
/// The status line's text (errors and confirmations).
void setStatus(ge::Node* window, const std::string& text);
std::string status(ge::Node* window);
/// Removes the window after the touch being handled.
void close(ge::Node* window);

}  // namespace shellForm
