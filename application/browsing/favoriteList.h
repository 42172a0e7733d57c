#pragma once
#include <string>

#include "application/shell/screenLinks.h"
#include "public/kyui/KyLayout.h"

namespace ge {
class Scene;
class Sprite;
}  // namespace ge
namespace KyUI {
class KyNotificationData;
class KySpriteView;
}  // namespace KyUI
class captureList;
class editMsg;
class favoriteView;

/// The favourites screen of the desktop: a 400-point column on the left with the history of
/// favourites (captures, time marks, notes) and the note editor under it; the rest
/// shows the chosen favourite: a picture capture in a picture view, a DICOM capture in the
/// favourite view, or a background picture. New captures (2064, 2065) join the list.
///
/// Open it with `ge::Director::pushScene(favoriteList::createScene(links))`; the links reach
/// the DICOM send window of the favourite view. Main thread only.
class favoriteList : public KyUI::KyLayout {
 public:
  static constexpr int kListWidth = 400;

  /// A scene holding a new panel; Escape closes the scene.
  static ge::Scene* createScene(const screenLinks& links);
  static favoriteList* create(const screenLinks& links);
  ~favoriteList() override;
  bool init() override;
  void onExit() override;
  void cleanup() override;

  void onItemChosen(const std::string& path, int type);
  void onButton(ge::Ref* sender);
  void onSelectAll(ge::Ref* sender, int event);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  captureList* getRows() const { return favoriteRows_; }
  editMsg* getEditor() const { return editor_; }
  favoriteView* getViewer() const { return viewer_; }
  KyUI::KySpriteView* getPictureView() const { return pictureView_; }
  ge::Sprite* getBackground() const { return background_; }

 protected:
  explicit favoriteList(const screenLinks& links) : links_(links) {}

 private:
  screenLinks links_;
  int listWidth_ = kListWidth;
  captureList* favoriteRows_ = nullptr;
  editMsg* editor_ = nullptr;
  favoriteView* viewer_ = nullptr;
  KyUI::KySpriteView* pictureView_ = nullptr;
  ge::Sprite* background_ = nullptr;
};

/// The favourites column over the whole width, for the portrait (phone) layout; a chosen
/// capture opens in a scene pushed on top.
class favoriteListPhone : public KyUI::KyLayout {
 public:
  /// A scene with a new panel of the window's size; Escape closes the scene.
  static ge::Scene* createScene(const screenLinks& links);
  static favoriteListPhone* create(const screenLinks& links);
  ~favoriteListPhone() override;
  void onExit() override;
  void cleanup() override;
  /// Builds the panel inside its current content size.
  void buildLayout();
  /// Reloads the list.
  void refresh();

  void onItemChosen(const std::string& path, int type);
  void onButton(ge::Ref* sender);
  void onSelectAll(ge::Ref* sender, int event);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  captureList* getRows() const { return favoriteRows_; }
  editMsg* getEditor() const { return editor_; }

 protected:
  explicit favoriteListPhone(const screenLinks& links) : links_(links) {}

 private:
  screenLinks links_;
  captureList* favoriteRows_ = nullptr;
  editMsg* editor_ = nullptr;
};
