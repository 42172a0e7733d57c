#pragma once
#include <string>

#include "application/browsing/favoriteView.h"

class toolDisk;

/// The favourite viewer of the portrait (phone) layout: a scene of its own over the phone
/// favourites list, with the buttons of "favoriteView.gsb" instead of the desktop tool bar.
/// Besides the desktop view's display it asks the active render window for a capture of
/// its view (9143), captures the screen as a new picture favourite, opens the desktop
/// favourites, the circular tool menu (window/level and measurement pages), the file's tag
/// list and the send panel as a scene. A missing, empty or unreadable file leaves the
/// screen unchanged.
///
/// Main thread only.
class favoriteViewPhone : public favoriteView {
 public:
  static constexpr int kAskViewCapture = 9143;
  static constexpr int kActiveWindow = 9136;

  /// Makes the panel in a new scene of the window's size, builds it, pushes the scene and
  /// returns the panel (null on failure).
  static favoriteViewPhone* createScene(const screenLinks& links);
  static favoriteViewPhone* create(const screenLinks& links);
  bool init() override;

  void buildLayout() override;
  void hookButtons();
  void showFile(const std::string& path) override;
  void showMessage(const std::string& text);
  void onButton(ge::Ref* sender) override;
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) override;

  int getActiveWindowId() const { return activeWindowId_; }
  /// The running scene's tool menu ("toolDisk", made hidden when missing) aimed at the
  /// viewer, given the presets once.
  toolDisk* getToolDisk();

 protected:
  explicit favoriteViewPhone(const screenLinks& links) : favoriteView(links) {}

 private:
  void openTagList();

  int activeWindowId_ = 0;
};
