/*
 * Keeps textures for reuse: image files under their full path, decoded images under a key the
 * caller picks, and a short most-recently-used list of text pictures beside them. Synchronous
 * loads decode and upload within one call. Asynchronous ones go from addImageAsync through
 * requestQueue_ to loadImage on the loader thread, then through responseQueue_ to
 * addImageAsyncCallBack, which makes the texture on the main thread and queues the callback.
 * asyncStructQueue_ owns the requests for that whole trip, in the same order.
 */
#include "engine/renderer/TextureCache.h"

#include <cstdio>

#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/NinePatchImageParser.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextPages.h"
#include "engine/renderer/Texture2D.h"

namespace ge {
namespace {

// Names the scheduled delivery step; schedule and unschedule must use the same key with the same
// target, this.
const char kDeliveryKey[] = "addImageAsyncCallBack";

}  // namespace

TextureCache* TextureCache::getInstance() { return linkedTextureCache(); }

// The constructing thread is recorded as the main thread, and addImageAsync compares against it.
// The loader thread starts later, with the first request that needs decoding.
TextureCache::TextureCache(Scheduler* scheduler)
    : scheduler_(scheduler), mainThread_(std::this_thread::get_id()) {}

TextureCache::~TextureCache() {
  if (scheduler_) {
    // Both the delivery step and a posted drainIncoming capture this, so they are withdrawn before
    // any member goes away.
    scheduler_->unschedule(kDeliveryKey, this);
    scheduler_->removePerformFunctionsForOwner(this);
  }
  // The join must come before the requests are freed below, since the loader may still be decoding
  // into one of them.
  waitForQuit();
  for (auto& entry : textures_) entry.second->release();
  textures_.clear();
  dropTextTextures();
  if (textPages_ != nullptr) textPages_->release();  // the regions still held keep them
  // Requests never delivered: the loader has stopped, so every one is the main thread's.
  for (AsyncStruct* request : asyncStructQueue_) {
    if (request->image) request->image->release();
    delete request;
  }
  // These queues hold the pointers just deleted, not requests of their own.
  asyncStructQueue_.clear();
  requestQueue_.clear();
  responseQueue_.clear();
}

std::string TextureCache::getDescription() const {
  char text[64];
  std::snprintf(text, sizeof(text), "<TextureCache | Number of textures = %d>",
                static_cast<int>(textures_.size()));
  return text;
}

// Returns a texture holding the one reference from new, which the caller puts in the map, or null
// when the upload fails. The image stays the caller's to release.
Texture2D* TextureCache::makeTexture(Image* image, const std::string& fullPath) {
  auto* texture = new Texture2D();
  if (!texture->initWithImage(image)) {
    texture->release();
    return nullptr;
  }
  // A ".9.png" file carries its stretch markers; they become the texture's default insets.
  if (NinePatchImageParser::hasNinePatchName(fullPath)) {
    const NinePatchImageParser parser(image);
    texture->addSpriteFrameCapInset(nullptr, parser.parseCapInset());
  }
  return texture;
}

// The pointer returned is borrowed: the single reference belongs to the map. A failed load stores
// nothing, so the next call tries the file again.
Texture2D* TextureCache::addImage(const std::string& filepath) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(filepath);
  if (fullPath.empty()) return nullptr;
  auto it = textures_.find(fullPath);
  if (it != textures_.end()) return it->second;
  auto* image = new Image();
  Texture2D* texture = nullptr;
  if (image->initWithImageFile(fullPath)) texture = makeTexture(image, fullPath);
  image->release();
  if (texture) textures_.emplace(fullPath, texture);
  return texture;
}

// A texture already under the key wins, and the image is then not looked at, even when it is null.
Texture2D* TextureCache::addImage(Image* image, const std::string& key) {
  auto it = textures_.find(key);
  if (it != textures_.end()) return it->second;
  if (!image) return nullptr;
  auto* texture = new Texture2D();
  if (!texture->initWithImage(image)) {
    texture->release();
    return nullptr;
  }
  textures_.emplace(key, texture);
  // The map took the reference from new; this second one, given to the autorelease pool, keeps the
  // texture alive for the caller even if the entry is removed meanwhile.
  texture->retain();
  texture->autorelease();
  return texture;
}

// Tries the key as given first, which finds textures added under a caller's key, then as a file
// name resolved to its full path.
Texture2D* TextureCache::getTextureForKey(const std::string& key) const {
  auto it = textures_.find(key);
  if (it == textures_.end())
    it = textures_.find(FileUtils::getInstance()->fullPathForFilename(key));
  return it == textures_.end() ? nullptr : it->second;
}

bool TextureCache::reloadTexture(const std::string& fileName) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(fileName);
  if (fullPath.empty()) return false;
  auto it = textures_.find(fullPath);
  if (it == textures_.end()) return addImage(fileName) != nullptr;
  auto* image = new Image();
  // Loads the new pixels into the existing Texture2D, so everyone holding the pointer keeps the
  // same object.
  const bool ok = image->initWithImageFile(fullPath) && it->second->initWithImage(image);
  image->release();
  return ok;
}

void TextureCache::removeTextureForKey(const std::string& key) {
  auto it = textures_.find(key);
  if (it == textures_.end())
    it = textures_.find(FileUtils::getInstance()->fullPathForFilename(key));
  if (it == textures_.end()) return;
  it->second->release();
  textures_.erase(it);
}

void TextureCache::removeTexture(Texture2D* texture) {
  if (!texture) return;
  for (auto it = textures_.begin(); it != textures_.end(); ++it) {
    if (it->second == texture) {
      texture->release();
      textures_.erase(it);
      // The erase invalidated the iterator, so the loop must not go on.
      return;
    }
  }
}

void TextureCache::removeUnusedTextures() {
  // Kept text pictures no label holds go too, before the pages they may leave empty.
  for (auto it = textTextures_.begin(); it != textTextures_.end();) {
    // A count of 1 means that the cache's own reference is the last one.
    if (it->texture->getReferenceCount() == 1) {
      textBytes_ -= it->bytes;
      textIndex_.erase(it->key);
      it->texture->release();
      it = textTextures_.erase(it);
    } else {
      ++it;
    }
  }
  if (textPages_ != nullptr) textPages_->dropEmptyPages();
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second->getReferenceCount() == 1) {
      it->second->release();
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

void TextureCache::removeAllTextures() {
  for (auto& entry : textures_) entry.second->release();
  textures_.clear();
  dropTextTextures();
}

// A hit moves the entry to the front, making it the last to be evicted. The splice relinks the
// list node without invalidating iterators, so textIndex_ stays correct.
Texture2D* TextureCache::getTextTexture(const std::string& key) {
  auto it = textIndex_.find(key);
  if (it == textIndex_.end()) return nullptr;
  textTextures_.splice(textTextures_.begin(), textTextures_, it->second);
  return it->second->texture;
}

void TextureCache::keepTextTexture(const std::string& key, Texture2D* texture) {
  if (texture == nullptr || textIndex_.count(key) != 0) return;
  const size_t bytes = static_cast<size_t>(texture->getPixelsWide()) * texture->getPixelsHigh() *
                       static_cast<size_t>(texture->getBitsPerPixelForFormat()) / 8;
  // No picture may take more than a quarter of the budget, 1,048,576 bytes: 512 x 512 at 32 bits
  // is exactly that and is kept, 512 x 513 is not. The eviction below therefore never reaches the
  // picture just added.
  if (bytes > kMaxTextTextureBytes / 4) return;
  texture->retain();
  textTextures_.push_front(KeptText{key, texture, bytes});
  textIndex_[key] = textTextures_.begin();
  textBytes_ += bytes;
  // Evicts from the back, the least recently used, until both limits hold; a 65th picture pushes
  // out at least one.
  while (textTextures_.size() > kMaxTextTextures || textBytes_ > kMaxTextTextureBytes) {
    KeptText& last = textTextures_.back();
    textBytes_ -= last.bytes;
    // The index entry goes first because last refers into the node that pop_back destroys.
    textIndex_.erase(last.key);
    last.texture->release();
    textTextures_.pop_back();
  }
}

TextPages* TextureCache::getTextPages() {
  if (!textPagesOn_) return nullptr;
  if (textPages_ == nullptr) textPages_ = new TextPages();
  return textPages_;
}

// Empties the list, the index and the byte count together, as they must agree. The shared pages
// object is left in place.
void TextureCache::dropTextTextures() {
  for (KeptText& kept : textTextures_) kept.texture->release();
  textTextures_.clear();
  textIndex_.clear();
  textBytes_ = 0;
}

// Searches by pointer and returns the map key, which is a full path for file textures but the
// caller's own key for those added from an Image. Empty when the texture is not in the map.
std::string TextureCache::getTextureFilePath(Texture2D* texture) const {
  for (const auto& entry : textures_)
    if (entry.second == texture) return entry.first;
  return std::string();
}

std::string TextureCache::getCachedTextureInfo() const {
  std::string info;
  uint32_t count = 0;
  uint32_t totalBytes = 0;
  char line[4096];
  for (const auto& entry : textures_) {
    Texture2D* tex = entry.second;
    const uint32_t bpp = static_cast<uint32_t>(tex->getBitsPerPixelForFormat());
    // Size from dimensions and bit depth: 256 x 256 at 32 bpp gives 262,144 bytes, printed as 256
    // KB.
    const uint32_t bytes = static_cast<uint32_t>(tex->getPixelsWide()) *
                           static_cast<uint32_t>(tex->getPixelsHigh()) * bpp / 8;
    totalBytes += bytes;
    ++count;
    std::snprintf(line, sizeof(line), "\"%s\" rc=%lu id=%lu %lu x %lu @ %ld bpp => %lu KB\n",
                  entry.first.c_str(), static_cast<unsigned long>(tex->getReferenceCount()),
                  static_cast<unsigned long>(tex->getName()),
                  static_cast<unsigned long>(tex->getPixelsWide()),
                  static_cast<unsigned long>(tex->getPixelsHigh()), static_cast<long>(bpp),
                  static_cast<unsigned long>(bytes / 1024));
    info += line;
  }
  std::snprintf(line, sizeof(line), "TextureCache dumpDebugInfo: %ld textures, for %lu KB (%.2f MB)\n",
                static_cast<long>(count), static_cast<unsigned long>(totalBytes / 1024),
                totalBytes / (1024.0 * 1024.0));
  info += line;
  return info;
}

void TextureCache::waitForQuit() {
  {
    // Setting the flag under the mutex keeps the loader from missing the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard<std::mutex> lock(requestMutex_);
    needQuit_ = true;
  }
  sleepCondition_.notify_one();
  if (loadingThread_) {
    // Waits for the image being decoded, if there is one. Requests still queued stay there, and a
    // later addImageAsync that needs the loader starts a new thread for them. A second call finds
    // no thread and does nothing more.
    loadingThread_->join();
    delete loadingThread_;
    loadingThread_ = nullptr;
  }
}

// Queues the callback instead of calling it, so it never runs inside addImageAsync, even for a
// cached texture. The owner tag lets the queued function be withdrawn later.
void TextureCache::deliver(const Callback& callback, void* owner, Texture2D* texture) {
  if (!callback || !scheduler_) return;
  auto function = [callback](Ref* object) { callback(static_cast<Texture2D*>(object)); };
  if (owner)
    scheduler_->performFunctionInMainThreadForOwnerWithObject(owner, function, texture);
  else
    scheduler_->performFunctionInMainThreadWithObject(function, texture);
}

void TextureCache::addImageAsync(const std::string& path, const Callback& callback, void* owner) {
  if (!isMainThread()) {
    // The texture map and the pending requests are main-thread state: hand the call over.
    bool first;
    {
      std::lock_guard<std::mutex> lock(incomingMutex_);
      first = incoming_.empty();
      incoming_.push_back({path, callback, owner});
    }
    // Only the call that finds the list empty posts a drain: three calls made before it runs share
    // one posted function. The lock is already released here.
    if (first && scheduler_)
      scheduler_->performFunctionInMainThreadForOwner(this, [this] { drainIncoming(); });
    return;
  }
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(path);
  auto it = textures_.find(fullPath);
  if (it != textures_.end()) {
    deliver(callback, owner, it->second);
    return;
  }
  if (fullPath.empty() || !FileUtils::getInstance()->fileExists(fullPath)) {
    deliver(callback, owner, nullptr);
    return;
  }
  if (!loadingThread_) {
    {
      std::lock_guard<std::mutex> lock(requestMutex_);
      // waitForQuit leaves the flag set, and a new loader would return at once without this reset.
      needQuit_ = false;
    }
    loadingThread_ = new std::thread(&TextureCache::loadImage, this);
  }
  // The delivery step is scheduled only while requests are pending; addImageAsyncCallBack
  // unschedules it when the count is back to 0.
  if (asyncRefCount_ == 0 && scheduler_)
    scheduler_->schedule([this](float dt) { addImageAsyncCallBack(dt); }, this, 0.0f, false,
                         kDeliveryKey);
  ++asyncRefCount_;
  auto* request = new AsyncStruct;
  request->filename = fullPath;
  request->callback = callback;
  request->owner = owner;
  request->image = new Image();
  // Must be filled in the same order as requestQueue_, because delivery pops the front of this
  // queue for each response.
  asyncStructQueue_.push_back(request);
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    requestQueue_.push_back(request);
  }
  sleepCondition_.notify_one();
}

// Swapping the list out keeps the lock short and leaves incoming_ empty, so the next call from
// another thread posts a new drain.
void TextureCache::drainIncoming() {
  std::vector<Incoming> calls;
  {
    std::lock_guard<std::mutex> lock(incomingMutex_);
    calls.swap(incoming_);
  }
  for (const Incoming& call : calls) addImageAsync(call.path, call.callback, call.owner);
}

// Runs on the loader thread. Quitting is tested before the queue, so requests not yet started are
// left for the main thread to keep or free.
void TextureCache::loadImage() {
  for (;;) {
    AsyncStruct* request = nullptr;
    {
      std::unique_lock<std::mutex> lock(requestMutex_);
      sleepCondition_.wait(lock, [this] { return needQuit_ || !requestQueue_.empty(); });
      if (needQuit_) return;
      request = requestQueue_.front();
      requestQueue_.pop_front();
    }
    // Decodes without holding a lock, so the main thread can go on queueing. Once pushed to
    // responseQueue_, the request is no longer touched here.
    request->loadSuccess = request->image->initWithImageFileThreadSafe(request->filename);
    std::lock_guard<std::mutex> lock(responseMutex_);
    responseQueue_.push_back(request);
  }
}

void TextureCache::addImageAsyncCallBack(float /*dt*/) {
  for (;;) {
    AsyncStruct* request = nullptr;
    {
      std::lock_guard<std::mutex> lock(responseMutex_);
      if (responseQueue_.empty()) break;
      request = responseQueue_.front();
      responseQueue_.pop_front();
    }
    // One loader working first in, first out makes the front of this queue the very request just
    // taken.
    asyncStructQueue_.pop_front();
    Texture2D* texture = nullptr;
    auto it = textures_.find(request->filename);
    // The same file may have been requested twice before the first delivery, or loaded
    // synchronously meanwhile. The existing texture is then used and the extra decoded image
    // dropped.
    if (it != textures_.end()) {
      texture = it->second;
    } else if (request->loadSuccess) {
      texture = makeTexture(request->image, request->filename);
      if (texture) {
        textures_.emplace(request->filename, texture);
        texture->retain();
        texture->autorelease();
      }
    }
    deliver(request->callback, request->owner, texture);
    request->image->release();
    delete request;
    --asyncRefCount_;
  }
  if (asyncRefCount_ == 0 && scheduler_) scheduler_->unschedule(kDeliveryKey, this);
}

// Clears the callbacks but cancels no load: the texture is still made and cached. Callbacks
// already handed to the scheduler are not withdrawn here.
void TextureCache::unbindImageAsync(const std::string& filename) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(filename);
  for (AsyncStruct* request : asyncStructQueue_)
    if (request->filename == fullPath) request->callback = nullptr;
  std::lock_guard<std::mutex> lock(incomingMutex_);
  for (Incoming& call : incoming_)
    if (FileUtils::getInstance()->fullPathForFilename(call.path) == fullPath)
      call.callback = nullptr;
}

// A null owner matches every pending request made without one, but then nothing is withdrawn from
// the scheduler.
void TextureCache::unbindImageAsyncForOwner(void* owner) {
  for (AsyncStruct* request : asyncStructQueue_)
    if (request->owner == owner) request->callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(incomingMutex_);
    for (Incoming& call : incoming_)
      if (call.owner == owner) call.callback = nullptr;
  }
  // Callbacks already handed to the scheduler for this owner go too, with their textures.
  if (owner && scheduler_) scheduler_->removePerformFunctionsForOwnerReleasing(owner);
}

// Covers calls not yet delivered, in both lists; callbacks already queued in the scheduler still
// run.
void TextureCache::unbindAllImageAsync() {
  for (AsyncStruct* request : asyncStructQueue_) request->callback = nullptr;
  std::lock_guard<std::mutex> lock(incomingMutex_);
  for (Incoming& call : incoming_) call.callback = nullptr;
}

}  // namespace ge
