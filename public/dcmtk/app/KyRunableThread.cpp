#include "public/dcmtk/app/KyRunableThread.h"

#include <system_error>

#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmThreadSync.h"

namespace dcmSDK {

void dcmThreadSync::waitDone() {
  while (!done.load()) sleepMs(1);
}

KyRunableThread::KyRunableThread(std::function<void(void*)> fn, void* arg, dcmThreadSync* sync,
                                 bool* ok) {
  const bool started = start(std::move(fn), arg, sync);
  if (ok != nullptr) *ok = started;
}

KyRunableThread::~KyRunableThread() {
  if (done_ != nullptr) done_->store(true);
}

bool KyRunableThread::start(std::function<void(void*)> fn, void* arg, dcmThreadSync* sync) {
  started_.store(false);
  fn_ = std::move(fn);
  arg_ = arg;
  if (sync != nullptr) {
    done_ = &sync->done;
    done_->store(false);
  }
  try {
    thread_ = std::thread(&KyRunableThread::threadMain, this, arg);
  } catch (const std::system_error& e) {
    // No thread: report it, and leave the sync block done so that nobody waits for it.
    log("cannot start a thread: %s", e.what());
    if (done_ != nullptr) done_->store(true);
    done_ = nullptr;
    return false;
  }
  handle_ = thread_.native_handle();
  if (detach_) {
    // The thread may delete this object as soon as started_ is set: touch nothing after.
    std::thread t = std::move(thread_);
    t.detach();
    started_.store(true);
  }
  return true;
}

bool KyRunableThread::launch(std::function<void(void*)> fn, void* arg, dcmThreadSync* sync) {
  bool ok = false;
  KyRunableThread* t = new KyRunableThread(std::move(fn), arg, sync, &ok);
  if (!ok) delete t;
  return ok;
}

void KyRunableThread::threadMain(KyRunableThread* self, void* arg) {
  while (!self->started_.load()) sleepMs(5);
  if (self->fn_) self->fn_(arg);
  delete self;
}

}  // namespace dcmSDK
