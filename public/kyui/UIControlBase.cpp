/*
 * Shows short messages in a panel on the running scene and gives the control node its layout
 * parameters. showMessage finds the panel by name or has createMessageBox build it, then sets the
 * text and leaves the timing to the scene. The two relative setters check their align range and
 * share giveRelativeParameter, while setLinearGravity builds its own parameter. The setters act on
 * the node given to setControlNode, which therefore has to be called first.
 */
#include "public/kyui/UIControlBase.h"

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace KyUI {
namespace {

constexpr const char* kPanelName = "messageBox";
constexpr const char* kTextName = "messageBox.text";

}  // namespace

ge::Node* UIControlBase::createMessageBox() {
  ge::ui::Layout* panel = ge::ui::Layout::create();
  if (panel == nullptr) return nullptr;
  panel->setName(kPanelName);
  panel->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::SOLID);
  panel->setBackGroundColor(ge::Color3B(88, 88, 88));
  panel->setBackGroundColorOpacity(233);
  ge::ui::Text* text = ge::ui::Text::create("", "", 23);
  // Should the text fail to be created, the panel is returned without it, and showMessage then
  // shows an empty box.
  if (text != nullptr) {
    text->setName(kTextName);
    text->setTextColor(ge::Color4B(222, 222, 222, 255));
    text->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    text->enableShadow(ge::Color4B(0, 0, 0, 255), ge::Size(1, -1), 0);
    text->setPositionType(ge::ui::Widget::PositionType::PERCENT);
    // Half of the panel in both directions; with the centred anchor the text stays in the middle
    // whatever size showMessage gives the panel.
    text->setPositionPercent(ge::Vec2(0.5f, 0.5f));
    text->setLocalZOrder(300010);
    panel->addChild(text);
  }
  return panel;
}

void UIControlBase::showMessage(const std::string& message, float seconds) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return;
  // Only direct children of the scene are searched, which is where the panel is added below.
  ge::Node* panel = scene->getChildByName(kPanelName);
  if (panel == nullptr) {
    panel = createMessageBox();
    if (panel == nullptr) return;
    scene->addChild(panel);
    // Set again because a subclass may build the panel under another name; without this name the
    // next message would not find it and would add a second panel.
    panel->setName(kPanelName);
    // Position and size are worked out only when the panel is made, so a later change of the
    // window size does not reach it. A window of 1000 by 600 puts the centre at (500, 90).
    panel->setPosition(getPositionByRatio(0.5f, 0.15f));
    ge::Size size = getSizeByRatio(0.8f, 0.1f);
    // Undoes the 0.8 from the line above: in a window 1000 wide the panel is 800 wide on a desktop
    // and 1000 elsewhere.
    if (!isDesktopPlatform()) size.width /= 0.8f;
    // Replaces the height that came from the ratio, so the panel is 80 high in any window.
    size.height = 80;
    panel->setContentSize(size);
    panel->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    panel->setLocalZOrder(300000);
  }
  // A subclass's panel may lack this text; the panel is then shown with its content unchanged.
  if (auto* text = dynamic_cast<ge::ui::Text*>(panel->getDescendantByName(kTextName)))
    text->setString(message);
  if (!panel->isVisible()) panel->setVisible(true);
  scene->showMessageNode(panel, seconds);
}

ge::Vec2 UIControlBase::getPositionByRatio(float xRatio, float yRatio) const {
  const ge::Size& s = ge::Director::getInstance()->getWinSize();
  return ge::Vec2(xRatio * s.width, yRatio * s.height);
}

ge::Size UIControlBase::getSizeByRatio(float widthRatio, float heightRatio) const {
  const ge::Size& s = ge::Director::getInstance()->getWinSize();
  return ge::Size(widthRatio * s.width, heightRatio * s.height);
}

namespace {

void giveRelativeParameter(ge::Node* node, int align, const std::string& widgetName,
                           const std::string& relativeName, const ge::ui::Margin& margin) {
  // The cast also yields null for a null node, so a control without a node is skipped here too.
  auto* widget = dynamic_cast<ge::ui::Widget*>(node);
  if (widget == nullptr) return;
  ge::ui::RelativeLayoutParameter* parameter = ge::ui::RelativeLayoutParameter::create();
  // The cast itself checks nothing; the callers have already limited align to 1 to 9 or 10 to 21.
  parameter->setAlign(static_cast<ge::ui::RelativeLayoutParameter::RelativeAlign>(align));
  // setRelativeToParent passes an empty name, as its aligns refer to the parent and not to a
  // sibling widget.
  if (!widgetName.empty()) parameter->setRelativeToWidgetName(widgetName);
  widget->setLayoutParameter(parameter);
  parameter->setRelativeName(relativeName);
  parameter->setMargin(margin);
}

}  // namespace

void UIControlBase::setRelativeToParent(int align, const std::string& relativeName,
                                        const ge::ui::Margin& margin) {
  if (align < 1 || align > 9) return;
  giveRelativeParameter(controlNode_, align, "", relativeName, margin);
}

void UIControlBase::setRelativeToWidget(int align, const std::string& widgetName,
                                        const std::string& relativeName,
                                        const ge::ui::Margin& margin) {
  if (align < 10 || align > 21) return;
  giveRelativeParameter(controlNode_, align, widgetName, relativeName, margin);
}

void UIControlBase::setLinearGravity(int gravity, const ge::ui::Margin& margin) {
  auto* widget = dynamic_cast<ge::ui::Widget*>(controlNode_);
  if (widget == nullptr) return;
  ge::ui::LinearLayoutParameter* parameter = ge::ui::LinearLayoutParameter::create();
  widget->setLayoutParameter(parameter);
  parameter->setGravity(static_cast<ge::ui::LinearLayoutParameter::LinearGravity>(gravity));
  parameter->setMargin(margin);
}

}  // namespace KyUI
