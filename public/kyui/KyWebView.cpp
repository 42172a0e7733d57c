/*
 * Builds the web panel node and the scene that hosts it, and turns down every address it is asked
 * about. create runs init, which sets the node's geometry, its state and the addresses of the
 * local pages that the getters hand out. createScene loads a layout, wires its title and back
 * button, adds a view from create and pushes the scene last, so each early return leaves the
 * director's stack as it was.
 */
#include "public/kyui/KyWebView.h"

#include <new>

#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "engine/ui/Widget.h"
#include "public/kyui/KyCreate.h"

namespace KyUI {

namespace {

constexpr int kWebViewZOrder = 100000;
constexpr const char* kLocalPages = "http://localhost/";

}  // namespace

KyWebView* KyWebView::create() {
  return initAutoreleased(new (std::nothrow) KyWebView());
}

bool KyWebView::init() {
  if (!ge::Node::init()) return false;
  setPosition(ge::Vec2::ZERO);
  setAnchorPoint(ge::Vec2::ZERO);
  setContentSize(ge::Director::getInstance()->getWinSize());
  setLocalZOrder(kWebViewZOrder);
  pendingUrl_.clear();
  loading_ = false;
  allowed_ = true;
  const std::string local = kLocalPages;
  retryUrl_ = local + "retry.html";
  backToMainUrl_ = local + "backToMain.html";
  removeUrl_ = local + "remove.html";
  updateUrl_ = local + "updateapk.html";
  openUrlUrl_ = local + "openurl.html";
  pageIndex_ = -1;
  firstShow_ = true;
  return true;
}

KyWebView* KyWebView::createScene(const std::string& title, const std::string& layoutFile,
                                  bool contentEncoded, bool nameEncoded, float barHeight) {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  ge::Node* layout =
      ge::LayoutLoader::getInstance()->createNode(layoutFile, contentEncoded, nameEncoded);
  if (layout == nullptr) return nullptr;
  ge::Director* director = ge::Director::getInstance();
  const ge::Size window = director->getWinSize();
  // The size has to be set before doLayout, so that the children are laid out for this window.
  layout->setContentSize(window);
  ge::ui::Helper::doLayout(layout);
  scene->addChild(layout);
  if (auto* text = dynamic_cast<ge::ui::Text*>(layout->getDescendantByName("title")))
    text->setString(title);
  if (auto* back = dynamic_cast<ge::ui::Widget*>(layout->getDescendantByName("goBack")))
    back->addClickEventListener([](ge::Ref*) { ge::Director::getInstance()->popScene(); });
  KyWebView* view = create();
  if (view == nullptr) return nullptr;
  // Replaces the full window size that init gave. A 1280 by 720 window with a barHeight of 80
  // leaves 1280 by 640, and as init puts the view at the origin, the bar's strip stays free above
  // it.
  view->setContentSize(ge::Size(window.width, window.height - barHeight));
  layout->addChild(view);
  director->pushScene(scene);
  return view;
}

void KyWebView::setVisible(bool visible) { ge::Node::setVisible(visible); }

void KyWebView::removeFromParent() { ge::Node::removeFromParent(); }

void KyWebView::onEnterTransitionDidFinish() {
  ge::Node::onEnterTransitionDidFinish();
  // Set again only by init, so isFirstShow is true just until the first transition has finished.
  firstShow_ = false;
}

void KyWebView::cleanup() {
  removeAllChildren();
  ge::Node::cleanup();
}

bool KyWebView::shouldStartLoading(const std::string& /*url*/) { return false; }

}  // namespace KyUI
