#pragma once
#include <string>

#include "public/kyui/KyMenu.h"

/// The desktop-style pop-up menu: the entries under a header with a title and a message
/// ("appleMenu.gsb"), centred over the running scene. Main thread only.
class appleMenu : public KyUI::KyMenu {
 public:
  static appleMenu* create();

  /// Lays out the entries, the title and the message and shows the menu over the running
  /// scene; false without a running scene or entries.
  bool setupLayout();
  /// An entry without a message only closes the menu.
  void onItemSelected(const std::string& value) override;

  std::string title;
  std::string message;

  /// Height of the header above the entries.
  static constexpr float kHeaderHeight = 66.0f;

 protected:
  appleMenu() = default;
};
