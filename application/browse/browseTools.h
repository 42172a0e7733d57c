#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

class dicomDB;
namespace KyUI {
class KyMenu;
}
namespace ge {
class Node;
class Ref;
class Vec2;
namespace ui {
class Button;
}
}  // namespace ge

/// Small helpers of the browsing screens. Main thread only.
namespace browseTools {
/// The data service's study database (null while there is none; never creates the service).
dicomDB* studyDatabase();
/// Records a usage event with an empty value while the statistics are open.
void addEvent(int type);
/// Its DICOM folder (ends with "/"), empty without a database.
std::string dicomFolder();
/// Loads a layout of the program (its encoding flags), sized, laid out and with the
/// language texts of the prefix applied; null when it does not load.
ge::Node* loadLayout(const std::string& file, float width, float height, const std::string& prefix);
/// Sets the text of the direct child "name" when it is a text widget.
void setChildText(ge::Node* parent, const std::string& name, const std::string& text);
/// The same for a text whose width is fixed: a text wider than it is cut at a whole
/// character and ends in "…", so that texts alike at their start stay apart.
void fitChildText(ge::Node* parent, const std::string& name, const std::string& text);
/// The descendant as a button, or null.
ge::ui::Button* findButton(ge::Node* root, const std::string& name);
/// Gives the button a click handler; zoom while pressed when asked.
void wireButton(ge::ui::Button* button, bool zoom, std::function<void(ge::Ref*)> handler);
/// The button's normal, pressed and (when given) disabled images from a sprite frame.
void setButtonFrame(ge::ui::Button* button, const std::string& frame, bool disabledToo);
/// A new menu on the tool-disk background, 250 points wide at least, its items to add.
KyUI::KyMenu* createToolMenu();
/// Shows the menu with its lower-left corner at the point, moved below or left of it where
/// it would leave the parent.
void showMenuAt(KyUI::KyMenu* menu, ge::Node* parent, const ge::Vec2& worldPoint);
/// The row menu "cellMenu" beside the owner (a child of its parent), made on first use with
/// the entries (language key, message posted with the owner as scope) and shown at the
/// point. A row menu that another list made is replaced, so its entries never act here.
void showRowMenu(ge::Node* owner, const ge::Vec2& worldPoint,
                 const std::vector<std::pair<std::string, int>>& entries);
/// Asks a question over the running scene: "study_delete_1" posts the message with the
/// value (the target as scope), "study_delete_2" only closes.
void confirmDelete(const std::string& title, ge::Ref* target, int messageId, const std::string& value);
/// The share panel for a folder with a title (the export's name), autoreleased; the caller
/// adds it. Null without a running scene, over which the panel asks for its destination.
ge::Node* sharePanel(const std::string& folder, const std::string& title);
/// Upper-cases ASCII letters; other bytes stay.
std::string upperAscii(std::string text);
/// At most the first `count` bytes, never cutting a UTF-8 character.
std::string utf8Head(const std::string& text, size_t count);
/// At most the last `count` bytes, never cutting a UTF-8 character.
std::string utf8Tail(const std::string& text, size_t count);
}  // namespace browseTools
