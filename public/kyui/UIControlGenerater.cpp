/*
 * Builds finished controls in one call and gives views and sprites their pictures, either at once
 * or through the shared UIControlGeneraterThread. An asynchronous load fills a stack Job with
 * target, path, mode and geometry. The fitted image load and both sprite loads first look in the
 * texture cache and apply a hit directly; the remaining requests go through queue(), which copies
 * the Job, stamps it with this generator's id and retains the target. The destructor uses that id
 * to withdraw jobs still waiting. setupImageView is the common geometry step of the immediate path
 * and of queued setup jobs.
 */
#include "public/kyui/UIControlGenerater.h"

#include <algorithm>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionTransform.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/KyButton.h"
#include "public/kyui/KyImage.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyText.h"
#include "public/kyui/UIControlGeneraterThread.h"

namespace KyUI {

namespace {

constexpr const char* kWaitNodeName = "_waitnode";

int s_generatorCounter = 1;  // main thread only

using Job = UIControlGeneraterThread::ImageJob;

bool isZero(const ge::Rect& r) { return r.equals(ge::Rect::ZERO); }

// Queues a copy of the job under the generator's id, retaining its target until the job
// ends.
void queue(int generatorId, const Job& job) {
  // The caller's job lives on its stack, so the thread gets a heap copy that it later deletes. The
  // id and the retain must be in place before addJob, because the worker may pick the job up as
  // soon as the lock is free.
  auto* queued = new Job(job);
  queued->generatorId = generatorId;
  queued->target->retain();
  UIControlGeneraterThread::getInstance()->addJob(queued);
}

// Looks only, never loads: null for an empty path, a missing cache or a file not yet loaded, and
// the callers then fall back to the queue.
ge::Texture2D* cachedTexture(const std::string& path) {
  ge::TextureCache* cache = ge::TextureCache::getInstance();
  return cache != nullptr && !path.empty() ? cache->getTextureForKey(path) : nullptr;
}

}  // namespace

// Touching the instance here makes the first generator create the thread object, so its
// unsynchronised creation happens on the main thread.
UIControlGenerater::UIControlGenerater() : generatorId_(++s_generatorCounter) {
  UIControlGeneraterThread::getInstance();
}

// Only waiting jobs are withdrawn. One already in flight holds its own retain on the target and no
// pointer to this generator, so it can still finish afterwards.
UIControlGenerater::~UIControlGenerater() {
  UIControlGeneraterThread::getInstance()->removeJobs(generatorId_);
}

KyImage* UIControlGenerater::createImageView(const std::string& path, const ge::Vec2& position,
                                             const ge::Vec2& anchor, const ge::Size& size,
                                             const ge::Rect& capInsets) {
  return createImageView(path, position, anchor, ge::Rect::ZERO, size, capInsets);
}

KyImage* UIControlGenerater::createImageView(const std::string& path, const ge::Vec2& position,
                                             const ge::Vec2& anchor,
                                             const ge::Rect& textureRect, const ge::Size& size,
                                             const ge::Rect& capInsets) {
  KyImage* image = KyImage::create();
  // A failed create needs no check here: setupImageView ignores a null view and the null is
  // returned.
  setupImageView(image, path, position, anchor, textureRect, size, capInsets);
  return image;
}

KyText* UIControlGenerater::createText(const std::string& text, const ge::Vec2& position,
                                       const ge::Vec2& anchor, const ge::Size& areaSize,
                                       int hAlignment, float fontSize, int vAlignment) {
  // The cast drops the fraction, so 17.9 becomes 17. The label starts without a fixed area; one is
  // set below only when asked for.
  KyText* label = KyText::create(text, "", static_cast<int>(fontSize), ge::Size::ZERO);
  if (label == nullptr) return nullptr;
  label->setPosition(position);
  label->setAnchorPoint(anchor);
  // Alignment is applied only together with an area; with a zero areaSize both alignment arguments
  // are ignored.
  if (!areaSize.equals(ge::Size::ZERO)) {
    label->setTextAreaSize(areaSize);
    label->setTextHorizontalAlignment(static_cast<ge::TextHAlignment>(hAlignment));
    label->setTextVerticalAlignment(static_cast<ge::TextVAlignment>(vAlignment));
  }
  return label;
}

KyButton* UIControlGenerater::createButton(const ge::Vec2& position, const std::string& normalImage,
                                           const ge::Vec2& anchor, const std::string& pressedImage,
                                           const std::string& disabledImage, int textureType,
                                           const std::string& title) {
  KyButton* button = KyButton::create(normalImage, pressedImage, disabledImage, textureType);
  if (button == nullptr) return nullptr;
  button->setPosition(position);
  button->setAnchorPoint(anchor);
  button->setTitleText(title);
  return button;
}

ge::Node* UIControlGenerater::showWaitNode(ge::Node* node, const ge::Vec2& position) {
  if (node == nullptr) return nullptr;
  // Looking the spinner up by name first keeps it to one per node: a repeated call moves and shows
  // the existing child instead of adding another.
  ge::Node* spinner = getWaitNode(node);
  if (spinner == nullptr) {
    spinner = isToolSpriteSheetLoaded() ? ge::Sprite::createWithSpriteFrameName("uitoolres/rotation.png")
                                        : ge::Sprite::create("UIRes/rotation.png");
    if (spinner == nullptr) return nullptr;
    node->addChild(spinner);
    // The order derives from the node's own local order, so a node at 5 gets its spinner at 105.
    spinner->setLocalZOrder(node->getLocalZOrder() + 100);
    spinner->setName(kWaitNodeName);
    spinner->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    spinner->setScale(0.3f);
    // One full turn takes two seconds and repeats without end, which is why showing a hidden
    // spinner again starts no new action.
    spinner->runAction(ge::RepeatForever::create(ge::RotateBy::create(2.0f, 360.0f)));
  }
  spinner->setPosition(position);
  spinner->setVisible(true);
  return spinner;
}

ge::Node* UIControlGenerater::getWaitNode(ge::Node* node) {
  return node != nullptr ? node->getChildByName(kWaitNodeName) : nullptr;
}

void UIControlGenerater::hideWaitNode(ge::Node* node) {
  if (ge::Node* spinner = getWaitNode(node)) spinner->setVisible(false);
}

KyImage* UIControlGenerater::createImageViewAsync(const std::string& path,
                                                  const ge::Vec2& position,
                                                  const ge::Size& size, const ge::Vec2& anchor,
                                                  const ge::Rect& capInsets) {
  return createImageViewAsync(path, position, size, anchor, ge::Rect::ZERO, capInsets);
}

KyImage* UIControlGenerater::createImageViewAsync(const std::string& path,
                                                  const ge::Vec2& position,
                                                  const ge::Size& size, const ge::Vec2& anchor,
                                                  const ge::Rect& textureRect,
                                                  const ge::Rect& capInsets) {
  KyImage* image = KyImage::create();
  if (image == nullptr) return nullptr;
  image->setPosition(position);
  image->setAnchorPoint(anchor);
  // Content adaptation is turned off before the size is set, so the still empty image keeps the
  // requested size for layout until its picture arrives.
  image->ignoreContentAdaptWithSize(false);
  image->setContentSize(size);
  Job job;
  job.path = path;
  job.target = image;
  // Setup mode makes the thread run setupImageView with these stored values, so a position, anchor
  // or size the caller changes in the meantime is overwritten when the job is applied.
  job.mode = UIControlGeneraterThread::kModeSetup;
  job.position = position;
  job.anchorPoint = anchor;
  job.textureRect = textureRect;
  job.size = size;
  job.capInsets = capInsets;
  queue(generatorId_, job);
  return image;
}

void UIControlGenerater::loadImageAsync(ge::ui::ImageView* view, const std::string& path) {
  if (view == nullptr) return;
  Job job;
  job.path = path;
  job.target = view;
  // The defaults of Job suit this case: plain mode and an image view as target.
  queue(generatorId_, job);
}

void UIControlGenerater::loadImageAsync(ge::ui::ImageView* view, const std::string& path,
                                        const ge::Size& fitSize) {
  if (view == nullptr) return;
  Job job;
  job.path = path;
  job.target = view;
  job.mode = UIControlGeneraterThread::kModeFit;
  job.size = fitSize;
  // On a cache hit the job is applied from the stack: no copy, no retain and no generator id are
  // needed, because nothing outlives this call.
  if (ge::Texture2D* texture = cachedTexture(path)) {
    UIControlGeneraterThread::apply(job, texture);
    return;
  }
  queue(generatorId_, job);
}

void UIControlGenerater::loadSpriteAsync(ge::Sprite* sprite, const std::string& path) {
  if (sprite == nullptr) return;
  Job job;
  job.path = path;
  job.target = sprite;
  // The target is stored as a plain ge::Ref, and this flag decides which static_cast apply() uses,
  // so it must match the real type.
  job.isImageView = false;
  if (ge::Texture2D* texture = cachedTexture(path)) {
    UIControlGeneraterThread::apply(job, texture);
    return;
  }
  queue(generatorId_, job);
}

void UIControlGenerater::loadSpriteAsync(ge::Sprite* sprite, const std::string& path,
                                         const ge::Size& fitSize, float scale) {
  if (sprite == nullptr) return;
  Job job;
  job.path = path;
  job.target = sprite;
  job.isImageView = false;
  job.mode = UIControlGeneraterThread::kModeFit;
  job.size = fitSize;
  job.scale = scale;
  if (ge::Texture2D* texture = cachedTexture(path)) {
    UIControlGeneraterThread::apply(job, texture);
    return;
  }
  queue(generatorId_, job);
}

// Fills lines greedily, measuring the whole candidate line in a scratch label for each character.
// With characters 10 wide and maxWidth 25, "abcd" followed by a break and "e" becomes the lines
// "ab", "cd" and "e", and 3 is returned. The text is replaced in place.
int UIControlGenerater::wrapText(std::string& text, int maxWidth, float fontSize) {
  ge::Label* measure = ge::Label::createWithSystemFont("a", "", fontSize, ge::Size::ZERO,
                                                       ge::TextHAlignment::LEFT,
                                                       ge::TextVAlignment::TOP);
  if (measure == nullptr) return 0;
  std::string out;
  std::string line;
  int lines = 0;
  // Whole characters, so a break never falls inside one.
  for (size_t i = 0; i < text.size();) {
    // The index moves on by this length, so the loop relies on it being at least one.
    const size_t n = utf8CharacterLength(text, i);
    const std::string character = text.substr(i, n);
    i += n;
    // An existing break closes the line as it is, so breaks already in the text are kept and
    // counted.
    if (character == "\n") {
      out += line + "\n";
      ++lines;
      line.clear();
      continue;
    }
    measure->setString(line + character);
    if (measure->getContentSize().width > static_cast<float>(maxWidth)) {
      out += line + "\n";
      ++lines;
      // The character that did not fit opens the next line; spaces get no special treatment.
      line = character;
    } else {
      line += character;
    }
  }
  out += line;
  text = out;
  // The last line has no break after it and is counted here only if it holds something: "ab" plus
  // a final break counts as 1.
  return lines + (line.empty() ? 0 : 1);
}

void UIControlGenerater::setupImageView(ge::ui::ImageView* view, const std::string& path,
                                        const ge::Vec2& position, const ge::Vec2& anchor,
                                        const ge::Rect& textureRect, const ge::Size& size,
                                        const ge::Rect& capInsets) {
  if (view == nullptr) return;
  view->loadTexture(path, ge::ui::Widget::TextureResType::LOCAL);
  view->setPosition(position);
  view->setAnchorPoint(anchor);
  if (!isZero(textureRect)) view->setTextureRect(textureRect);
  if (size.equals(ge::Size::ZERO)) return;
  // The comparison is with the textureRect argument, not the loaded picture. With a 40 x 20
  // rectangle, a size of 100 x 20 is larger because of its width; with a zero rectangle any
  // positive width or height counts as larger, so the insets alone decide on nine-slice.
  const bool larger =
      size.width > textureRect.size.width || size.height > textureRect.size.height;
  if (larger && !isZero(capInsets)) {
    view->setScale9Enabled(true);
    view->setCapInsets(capInsets);
  } else {
    view->ignoreContentAdaptWithSize(false);
  }
  view->setContentSize(size);
}

}  // namespace KyUI
