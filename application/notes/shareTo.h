#pragma once
#include <string>

#include "engine/2d/Node.h"

namespace KyUI {
class KyNotificationData;
}

/// Export of one folder of the store as a zip archive into a folder the user chooses. An
/// invisible node that a list adds to itself; it carries the activity overlay (with a
/// cancel button) while a worker packs the folder, and removes itself when done.
///
/// The archive is named "<name>_<YYYYMMDDhhmmss>.zip" with the name passed through the
/// store's file-name table, so a patient name can neither leave the chosen folder nor add
/// path parts. A failed or cancelled archive is deleted. The worker holds a reference to the
/// panel until it has finished, so the panel may leave its list while it packs.
///
/// Threads: everything on the main thread except zipWorker, which reads source and archive
/// (fixed while it runs) and reports only through 2016.
class shareTo : public ge::Node {
 public:
  static constexpr int kArchiveDone = 2016;
  static constexpr int kCancelPressed = 1003;

  static shareTo* create();
  ~shareTo() override;
  bool init() override;
  void cleanup() override;

  /// Asks for the destination folder and packs `source` there. An empty source does
  /// nothing; no usable folder removes the panel.
  void share(const std::string& source, const std::string& name);
  /// Same as share (the favourites panels' name).
  void setShareFolder(const std::string& source, const std::string& name) { share(source, name); }

  void zipWorker(void* argument);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  /// The archive file name for a label and the fourteen date digits.
  static std::string archiveName(const std::string& name, const std::string& digits);

  const std::string& getSource() const { return source_; }
  const std::string& getArchive() const { return archive_; }
  bool isZipping() const { return zipping_; }

 protected:
  shareTo() = default;

 private:
  void onFolderChosen(const std::string& folder);
  void showToast(const std::string& key);

  std::string source_;
  std::string name_;
  std::string archive_;
  bool zipping_ = false;
};
