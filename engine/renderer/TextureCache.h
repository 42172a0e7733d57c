#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {

class Image;
class Scheduler;
class TextPages;
class Texture2D;

/// One texture per image file (keyed by full path), loaded on the main thread or decoded
/// on a loader thread of the cache's own and made into a texture on the main thread.
///
/// Threads: everything is main-thread state except the request and response queues
/// (each under its mutex) and the incoming queue of addImageAsync calls made on other
/// threads, which are handed to the main thread. Callbacks always run on the main thread,
/// through the scheduler's main-thread queue; a callback queued for an owner is withdrawn
/// with unbindImageAsyncForOwner, which also removes every function the scheduler holds
/// for that owner.
class TextureCache : public Ref {
 public:
  using Callback = std::function<void(Texture2D*)>;

  /// The director's cache (see RendererLink); null before the director made it.
  static TextureCache* getInstance();

  /// Created on the main thread. scheduler [in] runs the delivery step and the callbacks;
  /// not retained, it must outlive the cache.
  explicit TextureCache(Scheduler* scheduler);

  virtual std::string getDescription() const;

  /// The cached or newly made texture of the file; null when it cannot be found, decoded
  /// or uploaded (nothing is cached then). The cache keeps the reference.
  Texture2D* addImage(const std::string& filepath);
  /// Texture of a decoded image under the caller's key; autoreleased (the cache keeps
  /// its own reference). Null for a null image or a failed upload.
  Texture2D* addImage(Image* image, const std::string& key);
  Texture2D* getTextureForKey(const std::string& key) const;
  bool reloadTexture(const std::string& fileName);
  void removeTextureForKey(const std::string& key);
  void removeTexture(Texture2D* texture);
  void removeUnusedTextures();
  void removeAllTextures();
  void reloadAllTextures() {}
  std::string getTextureFilePath(Texture2D* texture) const;
  std::string getCachedTextureInfo() const;
  /// Stops and joins the loader thread (the director calls it before the last release).
  void waitForQuit();

  /// Decodes on the loader thread; callback runs on the main thread in a later scheduler
  /// update, with null when the file cannot be found, decoded or uploaded. Any thread.
  /// @param owner [in] tag for unbindImageAsyncForOwner; not dereferenced.
  virtual void addImageAsync(const std::string& path, const Callback& callback,
                             void* owner = nullptr);
  virtual void unbindImageAsync(const std::string& filename);
  virtual void unbindImageAsyncForOwner(void* owner);
  virtual void unbindAllImageAsync();

  /// Text pictures kept for labels by a key of the caller's (the text and everything that
  /// shapes its picture): the last kMaxTextTextures, kMaxTextTextureBytes at most. A screen
  /// made again draws the same texts. Null when none is kept under the key (the cache keeps
  /// its own reference; the caller retains what it takes). removeAllTextures drops them,
  /// removeUnusedTextures those no label holds.
  Texture2D* getTextTexture(const std::string& key);
  void keepTextTexture(const std::string& key, Texture2D* texture);
  static constexpr size_t kMaxTextTextures = 64;
  static constexpr size_t kMaxTextTextureBytes = 4u << 20;
  /// The pages text pictures share (made at the first call); null while they are off.
  TextPages* getTextPages();
  /// Off: each new text picture takes a texture of its own.
  void TEST_setTextPages(bool on) { textPagesOn_ = on; }

  size_t TEST_textureCount() const { return textures_.size(); }
  size_t TEST_textTextureCount() const { return textTextures_.size(); }
  bool TEST_loaderRunning() const { return loadingThread_ != nullptr; }
  int TEST_pendingCount() const { return asyncRefCount_; }

 protected:
  ~TextureCache() override;

 private:
  struct AsyncStruct {
    std::string filename;
    Callback callback;
    void* owner = nullptr;
    Image* image = nullptr;
    bool loadSuccess = false;
  };
  struct Incoming {
    std::string path;
    Callback callback;
    void* owner;
  };

  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  void loadImage();
  void addImageAsyncCallBack(float dt);
  void drainIncoming();
  void deliver(const Callback& callback, void* owner, Texture2D* texture);
  Texture2D* makeTexture(Image* image, const std::string& fullPath);
  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Constant after construction.
  Scheduler* const scheduler_;
  const std::thread::id mainThread_;

  // Main thread only.
  std::unordered_map<std::string, Texture2D*> textures_;
  struct KeptText {
    std::string key;
    Texture2D* texture;
    size_t bytes;
  };
  std::list<KeptText> textTextures_;  // the latest first
  std::unordered_map<std::string, std::list<KeptText>::iterator> textIndex_;
  size_t textBytes_ = 0;
  void dropTextTextures();
  TextPages* textPages_ = nullptr;  // retained
  bool textPagesOn_ = true;
  std::deque<AsyncStruct*> asyncStructQueue_;
  int asyncRefCount_ = 0;
  std::thread* loadingThread_ = nullptr;

  std::mutex requestMutex_;
  std::deque<AsyncStruct*> requestQueue_;  // guarded by requestMutex_
  bool needQuit_ = false;                  // guarded by requestMutex_
  std::condition_variable sleepCondition_;

  std::mutex responseMutex_;
  std::deque<AsyncStruct*> responseQueue_;  // guarded by responseMutex_

  std::mutex incomingMutex_;
  std::vector<Incoming> incoming_;  // guarded by incomingMutex_
};

}  // namespace ge
