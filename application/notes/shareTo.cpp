/*
 * Packs a folder into a zip file in a place the user picks and, except on macOS and Windows,
 * offers it for sharing or by mail. share() stores the source and opens the chooser;
 * onFolderChosen() builds the archive path and starts zipWorker() on its own thread; the worker
 * posts kArchiveDone, and onNotification() finishes on success or failure. The worker reads
 * source_ and archive_, so they must not change while it runs. References taken on the way keep
 * the panel alive across the chooser and the thread.
 */
#include "application/notes/shareTo.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "application/shell/AppConfig.h"
#include "application/shell/chooseFolder.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/KyZipRoutines.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIJson.h"
#include "engine/base/Base64.h"

shareTo* shareTo::create() {
  auto* panel = new shareTo();
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

// A panel that goes without its cleanup (never added, or its parent destroyed) leaves no
// registration behind.
shareTo::~shareTo() {
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

bool shareTo::init() {
  if (!ge::Node::init()) return false;
  source_.clear();
  archive_.clear();
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  auto handler = [this](ge::Ref* s, int id, KyUI::KyNotificationData* d) { onNotification(s, id, d); };
  center->addObserver(this, this, handler, kArchiveDone, nullptr);
  center->addObserver(this, nullptr, handler, kCancelPressed, nullptr);
  return true;
}

void shareTo::cleanup() {
  ge::Node::cleanup();
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

// Name "a/b" with digits "123" gives "a_b_123.zip"; an empty name gives "123.zip".
std::string shareTo::archiveName(const std::string& name, const std::string& digits) {
  std::string file;
  if (!name.empty()) file = name + "_";
  // The name is one file name inside the chosen folder: no folder separator in it.
  std::replace(file.begin(), file.end(), '/', '_');
  return file + digits + ".zip";
}

void shareTo::share(const std::string& source, const std::string& name) {
  source_ = source;
  // An empty source opens no chooser and leaves the panel where it is.
  if (source_.empty()) return;
  name_ = name;
  AppConfig* config = AppConfig::getInstance();
  // The chooser holds the panel until it goes, with an answer or without one (its scene
  // torn down, the program's window closed).
  retain();
  std::shared_ptr<shareTo> held(this, [](shareTo* panel) { panel->release(); });
  // No chooser means no answer will come, so an empty folder is passed on to take the panel down.
  // The local held still has a reference here, so the panel outlives its own removal during the
  // call.
  if (chooseFolder(config->getText("exportImageTitle"), config->getText("exportImageMsg"), false,
                   [held](const std::string& folder) { held->onFolderChosen(folder); }) == nullptr)
    onFolderChosen("");
}

void shareTo::onFolderChosen(const std::string& folder) {
  archive_ = folder;
  // An empty answer or a folder that does not exist ends the panel before any thread starts.
  if (archive_.empty() || !ge::FileUtils::getInstance()->directoryExists(archive_)) {
    removeFromParent();
    return;
  }
  // The separator is added only when absent, so "out" and "out/" both give "out/" before the file
  // name.
  if (archive_.back() != '/') archive_ += "/";
  archive_ += archiveName(name_, KyUI::getDateTimeString());

  if (KyUI::KyActivity* activity = KyUI::KyActivity::show(this)) {
    activity->setSolidBackGround(true, ge::Color3B::BLACK, KyUI::isDesktopPlatform() ? 0.25f : 0.85f);
    activity->setTextColor(ge::Color4B::WHITE);
    AppConfig* config = AppConfig::getInstance();
    activity->setText(config->getText("compressData"));
    activity->showCancelButton(config->getText("cancelButton"), ge::Color3B(21, 170, 254), 25);
  }
  zipping_ = true;
  retain();  // the worker's reference, given back on the main thread when it has ended
  KyUI::KyRunableThread::createWithCallback(
      [this](void* argument) { zipWorker(argument); }, this, this, nullptr,
      [](void* argument) { static_cast<shareTo*>(argument)->autorelease(); });
}

// Runs on the worker thread. Success needs more than a true result from zipFolder(): the archive
// must be a regular file with at least one byte. The outcome travels as 0 or -1 in the
// notification.
void shareTo::zipWorker(void*) {
  bool made = KyUI::zipFolder(archive_, source_, "", nullptr);
  struct stat info;
  made = made && stat(archive_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  KyUI::KyNotificationCenter::getInstance()->postIntNotification(nullptr, kArchiveDone,
                                                                 made ? 0 : -1, this, false);
}

void shareTo::showToast(const std::string& key) {
  if (auto* parent = dynamic_cast<KyUI::UIControlBase*>(getParent()))
    parent->showMessage(AppConfig::getInstance()->getText(key), 1.5f);
}

void shareTo::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  if (messageId == kCancelPressed) {
    zipCancel();  // the request is process-wide: whichever zip runs stops
    return;
  }
  if (messageId != kArchiveDone) return;
  zipping_ = false;
  KyUI::KyActivity::hide();
  // The extra reference lasts until the autorelease pool drains, so this method can go on after
  // removeFromParent() drops the parent's.
  retain();
  autorelease();
  if (data != nullptr && data->getIntValue() < 0) {
    // The toast is shown through the parent, so it must come before the panel is removed.
    showToast("compressFail");
    removeFromParent();
    return;
  }
  if (KyUI::isMacPlatform()) {
    removeFromParent();
  } else if (KyUI::isWindowsPlatform()) {
    // the panel stays
  } else if (KyUI::isMobileDevice()) {
    std::string json;
    KyUI::UIJson::setJsonValue(json, "number", "1", true);
    KyUI::UIJson::setJsonValue(json, "0", archive_, true);
    if (KyUI::shareFiles("", "", "", json) == "NoValidMailConfig") showToast("configMail");
    removeFromParent();
  } else {
    AppConfig* config = AppConfig::getInstance();
    const std::string body = ge::textDecodeToString(config->getText("shareToBody"));
    const std::string subject = config->getText("shareToSubject") + name_;
    if (KyUI::sendMail("", body, subject, archive_, "") == "NoValidMailConfig") showToast("configMail");
    removeFromParent();
  }
}
