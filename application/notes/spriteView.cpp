/*
 * Builds the picture screen and exports what it shows. createScene loads the frame layout, wires
 * its back and export buttons and adds the picture view under a fixed tag. When export is pressed,
 * sharePicture finds the view again by that tag, so no pointer to it has to be stored.
 */
#include "application/notes/spriteView.h"

#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KySpriteView.h"

spriteViewScene* spriteViewScene::create() { return spriteView::createScene(); }

bool spriteViewScene::close() {
  ge::Director::getInstance()->popScene();
  return true;
}

void spriteView::sharePicture(ge::Node* scene) {
  if (scene == nullptr) return;
  if (auto* view = dynamic_cast<KyUI::KySpriteView*>(
          scene->getDescendantByTag(spriteViewScene::kSpriteViewTag)))
    KyUI::shareFiles("", "", "", view->getImageName());
}

spriteViewScene* spriteView::createScene() {
  auto* scene = new spriteViewScene();
  if (!scene->init()) {
    delete scene;
    return nullptr;
  }
  scene->autorelease();
  // Enabled before the layout loads, so the bare scene returned without a frame can still be left.
  scene->enableEscapeToClose();

  float header = 100;
  const char* frameName = "bkScene.gsb";
  if (KyUI::isAndroidPlatform() && KyUI::isMobileLayout()) {
    frameName = "bkScene_android.gsb";
    header = 80;
  }
  ge::Node* frame = ge::LayoutLoader::getInstance()->createNode(
      frameName, AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (frame == nullptr) return scene;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  // The size has to be set before doLayout, which arranges the children within it.
  frame->setContentSize(win);
  ge::ui::Helper::doLayout(frame);
  AppConfig::getInstance()->applyLanguage(frame, "");
  scene->addChild(frame);

  if (auto* back = dynamic_cast<ge::ui::Button*>(frame->getDescendantByName("goBack"))) {
    back->addClickEventListener([scene](ge::Ref*) { scene->close(); });
    // Made only when "goBack" exists, because the export button takes its z-order, height and
    // parent from it.
    ge::ui::Button* share = ge::ui::Button::create("imgs/export.png", "imgs/export.png", "",
                                                   ge::ui::Widget::TextureResType::PLIST);
    if (share != nullptr) {
      share->setLocalZOrder(back->getLocalZOrder());
      share->setAnchorPoint(ge::Vec2(1, 0.5f));
      // With the anchor at the right edge, a 1280-wide window puts that edge at x = 1265.
      share->setPosition(ge::Vec2(win.width - 15, back->getPositionY()));
      share->setName("btnExport");
      share->addClickEventListener([scene](ge::Ref*) { sharePicture(scene); });
      back->getParent()->addChild(share);
    }
  }
  if (auto* title = dynamic_cast<ge::ui::Text*>(frame->getDescendantByName("title")))
    title->setString("");

  KyUI::KySpriteView* view = KyUI::KySpriteView::create();
  if (view != nullptr) {
    frame->addChild(view);
    // The title bar's height is left free: a window 720 high gives 620, or 640 with the Android
    // mobile frame.
    view->setContentSize(ge::Size(win.width, win.height - header));
    view->prepareView();
    view->setTag(spriteViewScene::kSpriteViewTag);
  }
  return scene;
}
