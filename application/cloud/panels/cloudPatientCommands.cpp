/*
 * Turns clicks, pasted links and the cloud service's notifications into changes of the list.
 * Requests go to the service, and their answers come back through onNotification, which handles
 * the panel-wide ids itself and passes transfer steps to onCommand, where the record's command
 * index finds the row. A studies request carries a tag, "remove" or "share", that tells onStudies
 * what to do with the answer. Command rows stay above patient rows, so new patient rows go in at
 * leadingCommandRows. Wait spinners double as locks against repeated requests.
 */
#include "application/cloud/panels/cloudPatient.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "application/cloud/ossMessage.h"
#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPanelInternal.h"
#include "application/cloud/panels/cloudStudy.h"
#include "application/browsing/searchUI.h"
#include "application/importDcm.h"
#include "application/notes/cloudLink.h"
#include "application/notes/shareLink.h"
#include "application/shell/shellForm.h"
#include "application/viewer/viewerScenes.h"
#include "application/shell/AppConfig.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Scene.h"
#include "engine/base/Base64.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIHttpResponse.h"

using KyUI::UIJson;

// The panel's commands: buttons, the filter's entry, removal, opening studies and the
// viewer, pasted links, and the cloud service's answers and notifications.

namespace {

const char* const kConfirmName = "cloudRemoveConfirm";

using cloudpanel::setLabel;
using cloudpanel::text;

}  // namespace

void cloudPatient::editBoxReturn(ge::ui::EditBox* editBox) {
  if (editBox == nullptr) return;
  if (auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(this, "filter"))) {
    applyFilter(filter, editBox->getText());
    // Stores the time of this Return in milliseconds on the box; onButton compares it with the
    // time of a click on the filter button.
    editBox->setUserString(std::to_string(KyUI::getCurrentMicroseconds() / 1000));
  }
}

void cloudPatient::onFilterTextEvent(ge::Ref* sender, int eventType) {
  // Only the ENTER event applies the filter; other events of the field leave the rows as they are.
  if (eventType != static_cast<int>(KyUI::KyTextField::EventType::ENTER)) return;
  auto* field = dynamic_cast<KyUI::KyTextField*>(sender);
  auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(this, "filter"));
  if (field != nullptr && filter != nullptr) applyFilter(filter, field->getString());
}

bool cloudPatient::startWait(const std::string& name, ge::Node* at, bool anywhere) {
  // False means that this wait is already running, and the caller can use that to drop a repeated
  // request. With "anywhere" the whole subtree is searched, otherwise only the direct children.
  if ((anywhere ? findNamed(this, name) : getChildByName(name)) != nullptr) return false;
  const ge::Size size = getContentSize();
  // Without a node to sit on, the spinner goes to the middle of the panel.
  showWait(name, at != nullptr ? at->getPosition() : ge::Vec2(size.width / 2, size.height / 2));
  return true;
}

void cloudPatient::removeWait(const std::string& name) {
  if (ge::Node* spinner = findNamed(this, name)) spinner->removeFromParentAndCleanup(true);
}

void cloudPatient::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string name = button->getName();
  ossService* service = ossService::getInstance();
  if (name == "goBack") {
    // On desktops the panel usually sits in a response window, and removing that takes the panel
    // along; a panel without one removes itself. Elsewhere it is a pushed scene. Either way the
    // panel may be freed, so the function returns without touching a member.
    if (KyUI::isDesktopPlatform()) {
      if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(getParent()))
        window->removeFromParent();
      else
        removeFromParent();
    } else {
      ge::Director::getInstance()->popScene();
    }
    return;
  }
  // Leaving works without an account; the buttons below need one.
  if (userId_.empty()) return;
  if (name == "btnSync") {
    // The spinner is the lock: while it is there, further clicks send nothing. The end of the sync
    // removes it.
    if (startWait("cloudSyncWait", button, false)) service->requestSync(userId_);
  } else if (name == "filter") {
    // The button's user string "1" stands for an applied filter, so the same button applies a
    // filter when there is none and clears the current one otherwise.
    if (AppConfig::getInstance()->usesPortraitLayout()) {
      // Phones ask for the text in the search panel, which answers with 2071.
      if (button->getUserString() == "1") {
        applyFilter(button, "");
      } else if (searchUI* search = searchUI::createWindow()) {
        search->target = this;
        search->answerId = searchUI::kFilterAnswer;
      }
      return;
    }
    ge::Node* parent = button->getParent();
    // Only one of the two controls exists, depending on the platform. With no filter applied the
    // button reads only the text field; the edit box applies its text through editBoxReturn.
    auto* field = dynamic_cast<KyUI::KyTextField*>(findNamed(parent, "editFilter"));
    auto* box = dynamic_cast<ge::ui::EditBox*>(findNamed(parent, "editFilterPC"));
    if (button->getUserString() != "1") {
      if (field != nullptr && !field->getString().empty()) applyFilter(button, field->getString());
    } else if (field != nullptr || box != nullptr) {
      // The click that follows a Return in the edit box must not undo the filter it applied.
      const uint64_t now = KyUI::getCurrentMicroseconds() / 1000;
      // A Return at 5000 ms makes a click at 5060 ms do nothing, while one at 5200 ms clears the
      // filter. A box that has seen no Return has an empty user string, which parses as 0 and
      // blocks nothing.
      if (box != nullptr && now < std::strtoull(box->getUserString().c_str(), nullptr, 10) + 100)
        return;
      if (field != nullptr) field->setString("");
      if (box != nullptr) box->setText("");
      applyFilter(button, "");
    }
  } else if (name == "share" || name == "btnShare") {
    if (findNamed(this, "cloudShareWait") != nullptr) return;
    listObject* row = nullptr;
    // A "share" button belongs to a row's cell, which it carries as its user object, so the cell's
    // index gives the row. "btnShare" belongs to the panel and works on the touched row.
    if (name == "share") {
      auto* cell = dynamic_cast<KyUI::KyTableViewCell*>(button->getUserObject());
      if (cell != nullptr && cell->getIdx() >= 0 && listView_ != nullptr)
        row = dynamic_cast<listObject*>(listView_->getItem(static_cast<int>(cell->getIdx())));
    } else {
      row = touchedRow();
    }
    if (row == nullptr) {
      KyUI::showMessageBox(text("cloud_noseries"), 2.0f);
      return;
    }
    // Only patient rows can be shared: transfers have a command index of 0 or more, and downloads
    // also carry an object key in url.
    if (row->commandIndex >= 0 || !row->url.empty()) return;
    startWait("cloudShareWait", button, true);
    // The answer comes to onStudies with the tag "share"; there the spinner goes and the link
    // window opens.
    service->requestStudies(userId_, row->patientId, "share");
  } else if (name == "btnCloud") {
    int64_t space = 0, flow = 0;
    service->getCloudInfo(userId_, &space, &flow);
    // The allowance is in KB, so with less than 1 MB left no download is offered.
    if (flow < 1024) {
      KyUI::showMessageBox(text("cloud_no_flow"), 2.0f);
      return;
    }
    // The link window's download button posts 2049 with the pasted link to this panel.
    if (cloudLink* window = cloudLink::create(this)) window->setLink(0, ge::Device::getClipboardString());
  } else if (name == "btnDel") {
    listObject* row = touchedRow();
    if (row == nullptr || listView_ == nullptr) return;
    // A positive index marks a transfer. Only downloads have a url, which decides the kind of
    // cancel. The row goes at once; notifications still arriving for that command find no row in
    // onCommand and are ignored.
    if (row->commandIndex > 0) {
      if (row->url.empty())
        service->cancelUpload(row->commandIndex);
      else
        service->cancelDownload(std::to_string(row->commandIndex));
      listView_->removeItem(row);
    } else if (row->commandIndex < 0) {
      // A patient row has index -1 and needs a confirmation first, because this removes stored
      // data.
      confirmRemoval(row, button);
    }
  }
}

void cloudPatient::confirmRemoval(listObject* row, ge::ui::Button* button) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  // Only one confirmation may be open in the running scene.
  if (scene == nullptr || findNamed(scene, kConfirmName) != nullptr) return;
  // The window holds the panel until it is gone; the row is looked up again on "yes".
  retain();
  // The deleter gives back the reference taken above when the last copy of the callback is
  // destroyed, whichever way the window ended.
  std::shared_ptr<cloudPatient> keep(this, [](cloudPatient* panel) { panel->release(); });
  // The id and the position are copied because the row and the button may be gone by the time the
  // user answers.
  const int patientId = row->patientId;
  const ge::Vec2 at = button != nullptr ? button->getPosition() : ge::Vec2();
  ge::Node* window = shellForm::create(
      scene, kConfirmName, text("cloud_remove_confirm") + "\n" + row->name, {},
      {{"btnRemoveYes", text("cloud_remove_yes")}, {"btnRemoveNo", text("cloud_remove_no")}},
      [keep, patientId, at](ge::Node* window, const std::string& action) {
        shellForm::close(window);
        cloudPatient* panel = keep.get();
        if (action != "btnRemoveYes" || panel->userId_.empty() || panel->listView_ == nullptr ||
            panel->patientRow(patientId) == nullptr)
          return;
        // One removal query at a time: a second one before the answer would queue the same series
        // again and raise the count in pendingRemovals_ twice.
        if (findNamed(panel, "removePatientWait") != nullptr) return;
        panel->showWait("removePatientWait", at);
        ossService::getInstance()->requestStudies(panel->userId_, patientId, "remove");
      });
  cloudpanel::raiseOverScene(scene, window);
}

void cloudPatient::openViewer(const std::string& study) {
  // A download whose import summary named no study has nothing to open.
  if (study.empty()) return;
  if (ge::Scene* scene = createViewerScene(study, "", links_)) ge::Director::getInstance()->pushScene(scene);
}

void cloudPatient::openStudies(const listObject* row) {
  // The patient's folder in the DICOM store, named as the importer names it.
  std::string title = importDcm::mapFileNameChars(row->name + "_" + row->id);
  if (title.size() > 1023) title.resize(1023);
  if (KyUI::isDesktopPlatform()) {
    if (auto* box = dynamic_cast<ge::ui::EditBox*>(findNamed(this, "editFilterPC"))) box->closeKeyboard();
    cloudStudy* panel = cloudStudy::create(links_);
    if (panel == nullptr) return;
    panel->setContentSize(getContentSize());
    panel->setAnchorPoint(ge::Vec2(0, 0));
    // The patient is set before setupUI, so the study panel knows it while building its controls.
    panel->setPatient(userId_, row->patientId, title);
    panel->setupUI();
    panel->setLocalZOrder(getLocalZOrder() + 10010);
    panel->stackChildrenZOrder();
    addChild(panel);
    // The window stacked this panel's children above its own order: the study panel goes
    // over all of them, or it is drawn and touched beneath the patient list it covers.
    shellForm::raiseOverParent(panel);
  } else if (ge::Scene* scene = cloudStudy::createScene(links_)) {
    // The scene's panel is found by its tag and gets the patient before the push, thus before it
    // enters.
    if (auto* panel = dynamic_cast<cloudStudy*>(scene->getChildByTag(cloudStudy::kPanelTag)))
      panel->setPatient(userId_, row->patientId, title);
    ge::Director::getInstance()->pushScene(scene);
  }
}

// Only failures matter here: a missing response, a failed one or a status other than 200 shows the
// connection message, and the body of a good answer is not read.
void cloudPatient::onHttpResponse(KyUI::UIHttpResponse* response) {
  if (response == nullptr || !response->succeeded || response->responseCode != 200)
    KyUI::showMessageBox(text("cloud_failed_conn"), 2.0f);
}

void cloudPatient::addPastedLink(const std::string& link) {
  if (link.size() <= 3) return;
  // Long links are shortened for display only: one of 60 characters shows its first 20, six dots
  // and its last 25, 51 in all. Up to 45 characters are shown whole.
  const std::string shown =
      link.size() > 45 ? link.substr(0, 20) + "......" + link.substr(link.size() - 25) : link;
  // Each object in the link becomes a download and a row of its own. A link that does not belong
  // to the configured server yields no items, so the list stays unchanged.
  for (const auto& item : readShareLink(link, AppConfig::getInstance()->getServerBaseUrl())) {
    listObject* row = newRow();
    row->status = 4;
    // The index returned by the service is the key by which onCommand finds this row again.
    row->commandIndex = ossService::getInstance()->download(userId_, item.first, item.second);
    row->desc = shown;
    row->url = item.first;
    row->name = text("cloud_status7") + objectSizeText(item.second);
    row->statusText = text("cloud_status6");
    // The first command row gets 999999, the next 999998: the newest has the lowest order and
    // stands at the top, matching the insertion at 0.
    row->order = --topOrder_;
    listView_->insertItem(0, row);
    rowsArrived();
  }
}

void cloudPatient::addPatients(const KyUI::KyDBDataModel* model) {
  // The spinner goes before the model is checked, so a failed query does not leave it turning.
  removeWait("waitQueryPatient");
  if (model == nullptr) return;
  if (model->getRowCount() == 0) {
    // The message appears only when the whole list is empty; transfers in progress count as rows.
    if (listView_->getItemCount() == 0)
      if (auto* message = dynamic_cast<ge::ui::Text*>(getChildByName("txtMsg"))) {
        message->setString(text("cloud_no_data"));
        message->setVisible(true);
      }
    return;
  }
  // The position stays fixed during the loop, so each row pushes the previous ones down and the
  // result ends up reversed. With two command rows, k is 2, and A, B, C from a first load are
  // listed C, B, A with orders 1999997, 1999998, 1999999.
  const int k = leadingCommandRows();
  for (int r = 0; r < model->getRowCount(); ++r) {
    // Columns 0 to 5 are read below, so shorter rows are skipped.
    if (model->getRowColumnCount(r) < 6) continue;
    const int patientId = std::atoi(model->getString(r, 0).c_str());
    // Patients already listed, or set aside by the filter, are not added twice; this lets a
    // refresh deliver the full set again.
    if (patientRow(patientId) != nullptr) continue;
    listObject* row = newRow();
    row->patientId = patientId;
    row->id = model->getString(r, 1);
    row->name = model->getString(r, 2);
    row->birthday = model->getString(r, 3);
    row->sex = model->getString(r, 4);
    row->seriesDate = model->getString(r, 5);
    row->order = --bottomOrder_;
    // The rows go straight into the item vector, and one reload after the loop builds the cells
    // for all of them.
    listView_->getItems().insert(k, row);
  }
  listView_->reloadData();
  rowsArrived();
}

void cloudPatient::onStudies(const std::string& request, const KyUI::KyDBDataModel* model) {
  // The request text comes back with the answer, so the tag and the patient id are read from it
  // and need not be remembered here.
  const std::string tag = UIJson::getJsonString(request, "tag", "");
  const std::string patient = UIJson::getJsonString(request, "patientID", "");
  ossService* service = ossService::getInstance();
  if (tag == "remove") {
    removeWait("removePatientWait");
    if (model == nullptr) return;
    const int patientId = std::atoi(patient.c_str());
    int queued = 0;
    // Column 16 holds the object key and column 17 the size in bytes, hence the check for 18
    // columns before anything is read.
    if (model->getRowCount() > 0 && model->getRowColumnCount(0) == 18)
      for (int r = 0; r < model->getRowCount(); ++r) {
        service->removeFromCloud(userId_, model->getString(r, 16), patient, model->getString(r, 0),
                                 model->getString(r, 6));
        ++queued;
      }
    // The row leaves when the last removal has succeeded; with nothing stored, at once.
    if (queued > 0)
      pendingRemovals_[patientId] += queued;
    else
      removePatientRow(patientId);
  } else if (tag == "share") {
    removeWait("cloudShareWait");
    if (model == nullptr || model->getRowCount() == 0 || model->getRowColumnCount(0) != 18) return;
    std::vector<std::pair<std::string, int64_t>> items;
    for (int r = 0; r < model->getRowCount(); ++r)
      items.emplace_back(model->getString(r, 16),
                         std::strtoll(model->getString(r, 17).c_str(), nullptr, 10));
    shareLink_ = makeShareLink(AppConfig::getInstance()->getServerBaseUrl(), items);
    if (cloudLink* window = cloudLink::create(this)) window->setLink(1, shareLink_);
  }
}

void cloudPatient::onRemoved(int messageId, const std::string& record) {
  // The counts are kept by patient id alone, so a removal that belongs to another account must not
  // touch them.
  if (UIJson::getJsonString(record, "userid", "") != userId_) return;
  const int patientId = UIJson::getJsonInt(record, "patientID", 0);
  auto pending = pendingRemovals_.find(patientId);
  // No entry means that this panel did not start the removal, or that an earlier failure has
  // already ended the count.
  if (pending == pendingRemovals_.end()) return;
  // A failure drops the whole count: later answers for the same patient then find no entry, so
  // they neither remove the row nor repeat the message.
  if (messageId == ossMessage::kFailed) {
    // The patient stays listed: what is left of it is still in the cloud.
    pendingRemovals_.erase(pending);
    KyUI::showMessageBox(text("cloud_failed_conn"), 2.0f);
    return;
  }
  // With three series queued the first two answers lower the count to 2 and 1 and return; the
  // third brings it to 0 and the row leaves.
  if (--pending->second > 0) return;
  pendingRemovals_.erase(pending);
  removePatientRow(patientId);
}

void cloudPatient::onUploadFinished(listObject* command, int index, int localPatientId) {
  // The fields are copied first because removing the command's row may free it; "command" must not
  // be used after removeItemAt. The id from the record is used as patientId, the key of patient
  // rows.
  listObject* row = newRow();
  row->id = command->id;
  row->name = command->name;
  row->birthday = command->birthday;
  row->sex = command->sex;
  row->seriesDate = command->seriesDate;
  row->patientId = localPatientId;
  row->retain();
  listView_->removeItemAt(index);
  // A patient with several uploaded series gets one row: if it is already listed or set aside by
  // the filter, the new row is dropped and only the command row disappears.
  if (patientRow(localPatientId) == nullptr) {
    const int k = leadingCommandRows();
    row->order = --bottomOrder_;
    // When the list holds nothing but command rows, k equals the item count and the row is
    // appended instead of inserted.
    if (k < listView_->getItemCount())
      listView_->insertItem(k, row);
    else
      listView_->pushBackItem(row);
  }
  row->release();
}

void cloudPatient::onCommand(int messageId, KyUI::KyNotificationData* data) {
  const std::string& record = data->getString();
  // Removals have no row of their own; only their end matters, for the count by patient.
  if (UIJson::getJsonString(record, "ossCommand", "") == "remove") {
    if (messageId == ossMessage::kCompleted || messageId == ossMessage::kFailed)
      onRemoved(messageId, record);
    return;
  }
  // A record without an index gives 0, which cannot match a patient row, as those hold -1.
  const int commandIndex = UIJson::getJsonInt(record, "commandIndex", 0);
  int index = -1;
  listObject* row = nullptr;
  for (int i = 0; i < listView_->getItemCount() && row == nullptr; ++i) {
    auto* candidate = static_cast<listObject*>(listView_->getItem(i));
    if (candidate->commandIndex == commandIndex) {
      row = candidate;
      index = i;
    }
  }
  // Happens for a transfer whose row was taken away with the delete button.
  if (row == nullptr) return;
  const std::string command = UIJson::getJsonString(record, "ossCommand", "");
  // Progress travels as an integer in hundredths: 4550 becomes 45.5.
  const float value = static_cast<float>(data->getIntValue()) / 100.0f;
  auto status = [&](const char* key, float progress) {
    row->statusText = text(key);
    row->progress = progress;
  };
  // The new status makes the row one that can be queued again: 1 for an upload, 2 for a download.
  // The worker's own text is preferred, with the connection message as fallback.
  auto failed = [&](int newStatus) {
    row->progress = 0;
    const std::string info = UIJson::getJsonString(record, "info", "");
    row->statusText = info.empty() ? text("cloud_failed_conn") : info;
    row->status = newStatus;
  };
  if (command == "download") {
    switch (messageId) {
      case ossMessage::kCompleted: {
        row->progress = 0;
        row->desc.clear();
        row->status = 3;
        std::vector<std::string> fields;
        // The row's result still holds the encoded text left by the import summary, so that
        // notification has to come before completion.
        const std::string decoded = ge::textDecodeToString(row->result);
        for (size_t from = 0;;) {
          const size_t comma = decoded.find(',', from);
          fields.push_back(decoded.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
        // Padding to five fields lets the lines below index them without checks. "S1,a,b,c,d"
        // gives S1 as the study to open and "a b c d" after the status text; a text without a
        // comma leaves those four empty.
        fields.resize(std::max<size_t>(fields.size(), 5));
        row->result = fields[0];
        row->statusText = text("cloud_status4") + fields[1] + " " + fields[2] + " " + fields[3] +
                          " " + fields[4];
        break;
      }
      case ossMessage::kFailed: failed(2); break;
      case ossMessage::kTransferProgress: status("cloud_status1", value); break;
      case ossMessage::kPackProgress: status("cloud_status2", value); break;
      case ossMessage::kImported: status("cloud_status3", value); break;
      case ossMessage::kFetched: status("cloud_status5", 0); break;
      case ossMessage::kDecoded: status("cloud_status2", 0); break;
      case ossMessage::kDownloadStarted: status("cloud_status1", 0); break;
      case ossMessage::kUnzipped: status("cloud_status3", 0); break;
      // Only stores the text for the completion step; nothing visible changes, so the cell is not
      // updated.
      case ossMessage::kImportSummary:
        row->result = UIJson::getJsonString(record, "info", "");
        return;
      default: return;
    }
  } else if (command == "upload") {
    switch (messageId) {
      case ossMessage::kCompleted:
        // Returns at once because the command row is gone and "index" may now belong to another
        // row.
        onUploadFinished(row, index, UIJson::getJsonInt(record, "localPatientID", 0));
        return;
      case ossMessage::kFailed: failed(1); break;
      case ossMessage::kTransferProgress: status("cloud_status9", value); break;
      case ossMessage::kPackProgress: status("cloud_status10", value); break;
      case ossMessage::kZipped: status("cloud_status11", 0); break;
      case ossMessage::kUploadStarted: status("cloud_status12", 0); break;
      case ossMessage::kEncoded: status("cloud_status9", 0); break;
      case ossMessage::kAlreadyInCloud:
        status("cloud_status8", 0);
        row->desc = UIJson::getJsonString(record, "detail", "");
        // Status 1 leaves the choice to queue the upload again although a copy exists; the detail
        // describes that copy.
        row->status = 1;
        break;
      default: return;
    }
  } else {
    return;
  }
  // Reached only by the cases that changed the row in place, so a single cell is redrawn.
  listView_->updateCellAtIndex(index);
}

void cloudPatient::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  const std::string message = data != nullptr ? data->getString() : std::string();
  ossService* service = ossService::getInstance();
  switch (messageId) {
    case 2036: refresh(); return;
    case 2049: if (listView_ != nullptr) addPastedLink(message); return;
    // Only marks the list as stale; the next call of refresh does the reload.
    case 2067: reloadRequested_ = true; return;
    case 2071:
      // An empty answer from the search panel leaves the current filter alone.
      if (auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(this, "filter")))
        if (!message.empty()) applyFilter(filter, message);
      return;
    case ossMessage::kCounts: {
      // Every account's changes arrive here (a sync, the worker's bookings): show only ours.
      const std::string account = UIJson::getJsonString(message, "userid", "");
      // Counts without an account id are taken as ours.
      if (!account.empty() && account != userId_) return;
      removeWait("cloudinfoWait");
      // The figures travel as decimal strings and are parsed as 64-bit values; a missing one
      // counts as 0.
      const int64_t space = std::strtoll(UIJson::getJsonString(message, "space", "0").c_str(), nullptr, 10);
      const int64_t flow = std::strtoll(UIJson::getJsonString(message, "flow", "0").c_str(), nullptr, 10);
      setLabel(this, "cloudinfo_space", text("cloud_capacity") + allowanceText(space));
      setLabel(this, "cloudinfo_flow", text("cloud_bandwidth") + allowanceText(flow));
      return;
    }
    case ossMessage::kPatients:
      // A null model is passed on as well, because addPatients must still remove the wait spinner.
      if (listView_ != nullptr)
        addPatients(data != nullptr ? static_cast<KyUI::KyDBDataModel*>(data->getData()) : nullptr);
      return;
    case ossMessage::kStudies:
      if (listView_ != nullptr)
        onStudies(message, data != nullptr ? static_cast<KyUI::KyDBDataModel*>(data->getData()) : nullptr);
      return;
    case ossMessage::kCloudReady:
      if (ge::Node* txt = getChildByName("txtMsg")) txt->setVisible(false);
      service->refreshCloud(userId_);
      return;
    case ossMessage::kSyncEnded:
      // The spinner goes whatever the outcome, which lets btnSync start another sync; the cloud
      // data is fetched again only for a positive value.
      if (ge::Node* spinner = getChildByName("cloudSyncWait")) spinner->removeFromParentAndCleanup(true);
      if (data != nullptr && data->getIntValue() > 0) service->refreshCloud(userId_);
      return;
    case ossMessage::kPatientRemoved:
      if (listView_ != nullptr) removePatientRow(std::atoi(message.c_str()));
      return;
    default:
      // Transfer steps are recognised by their range, so a new step's id must lie between these
      // two bounds and also be registered in setupUI. Ids with a case above never get here.
      if (messageId >= ossMessage::kCompleted && messageId <= ossMessage::kAlreadyInCloud &&
          data != nullptr && listView_ != nullptr)
        onCommand(messageId, data);
      return;
  }
}
