/*
 * Lets the user move the study database to another folder. The form's callback hands the typed or
 * browsed path to storeFolder, which checks it and writes the setting. Only after that succeeds
 * does the callback close the form, call reopenStore and replace the scene. The setting is kept
 * without a trailing slash ("/" excepted), empty meaning the default folder, and currentFolder
 * puts the slash back.
 */
#include "application/shell/choosePath.h"

#include <unistd.h>

#include <filesystem>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/chooseFolder.h"
#include "application/shell/dataFolder.h"
#include "application/shell/homeScreen.h"
#include "application/shell/screenLinks.h"
#include "application/shell/shellForm.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"

namespace fs = std::filesystem;

// An existing database answers for itself; the setting is read only when there is none. A stored
// "/a/b" gives "/a/b/".
std::string choosePath::currentFolder() {
  if (dataService* data = dataService::current())
    if (dicomDB* db = data->getDicomDB()) return db->getDicomFolder();
  std::string folder = readEncodedSetting(kSetting, "", true);
  if (folder.empty()) return dataFolder::root() + "dicom/";
  return folder.back() == '/' ? folder : folder + "/";
}

bool choosePath::storeFolder(const std::string& folder) {
  if (folder.empty()) {
    writeEncodedSetting(kSetting, "", true);
    return true;
  }
  if (folder[0] != '/') return false;
  std::error_code ec;
  // Normalising is textual: "/a/../b/" becomes "/b/" and, once the slash is cut below, "/b" is
  // stored.
  fs::path path = fs::path(folder).lexically_normal();
  if (!fs::exists(path, ec)) {
    fs::create_directories(path, ec);
    if (ec) return false;
    // Only the last folder of a newly made path becomes owner only; an existing folder keeps its
    // permissions.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  // Creating files in a folder takes both write and search permission, so both are asked for.
  if (!fs::is_directory(path, ec) || ::access(path.c_str(), W_OK | X_OK) != 0) return false;
  std::string text = path.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  writeEncodedSetting(kSetting, text, true);
  return true;
}

void choosePath::reopenStore() {
  dataFolder::prepare();
  dicomDB* db = dataService::getInstance()->getDicomDB();
  if (db == nullptr) return;
  // The server is stopped first and started last, so it receives nothing while the folders and the
  // database change under it.
  db->stopServer();
  db->prepareFolders();
  db->reopenDatabase();
  db->startServer();
}

ge::Node* choosePath::createWindow(ge::Node* parent, const screenLinks& links) {
  const std::vector<shellForm::Field> fields = {
      {"editPath", getLanguageText("choosePath.editPath"), false,
       readEncodedSetting(kSetting, "", true)}};
  const std::vector<shellForm::Action> actions = {
      {"goBack", getLanguageText("choosePath.goBack")},
      {"btnBrowse", getLanguageText("choosePath.btnBrowse")},
      {"btnDefault", getLanguageText("choosePath.btnDefault")},
      {"btnCancel", getLanguageText("choosePath.btnCancel")}};
  ge::Node* window = shellForm::create(
      parent, "choosePath", getLanguageText("choosePath.title"), fields, actions,
      [links](ge::Node* window, const std::string& action) {
        if (action == "btnCancel") return shellForm::close(window);
        if (action == "btnDefault") {
          shellForm::setFieldText(window, "editPath", "");
          return shellForm::setStatus(window, dataFolder::root() + "dicom/");
        }
        if (action == "btnBrowse") {
          // The chooser may answer after this callback has returned, so the window is held until
          // then; a cancel answers too, with an empty path, and releases it.
          window->retain();
          const std::string start = shellForm::fieldText(window, "editPath");
          chooseFolder(getLanguageText("choosePath.title"), getLanguageText("choosePath_message"),
                       false,
                       [window](const std::string& path) {
                         if (!path.empty()) shellForm::setFieldText(window, "editPath", path);
                         window->release();
                       },
                       start.empty() ? dataFolder::root() : start);
          return;
        }
        if (!storeFolder(shellForm::fieldText(window, "editPath")))
          return shellForm::setStatus(window, getLanguageText("choosePath_invalid"));
        shellForm::close(window);
        reopenStore();
        // The old home scene lists the old folder: a new one replaces it.
        if (ge::Scene* home = links.home().createHomeScene())
          ge::Director::getInstance()->replaceScene(home);
      });
  if (window != nullptr) shellForm::setStatus(window, currentFolder());
  return window;
}
