/*
 * Builds one of three settings windows from a layout: the DICOM peer, the remote viewing by
 * browser, or this program's own receiver with the pairing code. createWindow loads the layout for
 * the kind, puts the panel in a response window and lets one set-up function fill the fields and
 * attach the button actions. The save actions read the fields as text, have the dcmConfig methods
 * check and store them, and show the outcome in the status label. The stored settings are the
 * shared state; the receiver's reach the database's server through a stop, an apply and a start.
 */
#include "application/shell/dcmConfig.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/remoteview/httpServerNode.h"
#include "application/shell/AppConfig.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/shell/panelTools.h"
#include "application/shell/screenLinks.h"
#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

// The build stops here when the two constants disagree, so the transfer cannot be compiled for one
// channel and the program for another.
static_assert(transfer::kStoreBuild == AppConfig::appStoreBuild(),
              "the transfer follows the build channel");

namespace {

template <class T>
T* findControl(ge::Node* node, const std::string& name) {
  // Null when the name is missing or belongs to another type of control; the small helpers below
  // then do nothing or give an empty text.
  return dynamic_cast<T*>(findNamed(node, name));
}

void setFieldText(ge::Node* panel, const char* name, const std::string& value) {
  if (auto* field = findControl<ge::ui::TextField>(panel, name)) field->setString(value);
}

std::string fieldTextOf(ge::Node* panel, const char* name) {
  auto* field = findControl<ge::ui::TextField>(panel, name);
  return field ? field->getString() : std::string();
}

void setStatusText(ge::Node* panel, const std::string& text) {
  if (auto* label = findControl<ge::ui::Text>(panel, "lblStatus")) label->setString(text);
}

void onButton(ge::Node* panel, const char* name, std::function<void()> action) {
  // The action is copied into the button's listener. The actions given here hold plain pointers to
  // the panel, so they count on the button living inside that panel.
  if (auto* button = findControl<ge::ui::Button>(panel, name))
    button->addClickEventListener([action](ge::Ref*) { action(); });
}

void setLabel(ge::Node* panel, const char* name, const std::string& text) {
  if (auto* label = findControl<ge::ui::Text>(panel, name)) label->setString(text);
}

// The language text with "%1", "%2" replaced by the values.
std::string filledText(const char* key, const std::vector<std::string>& values) {
  std::string text = getLanguageText(key);
  // Values are numbered from 1 and each replaces only the first occurrence of its mark: with "A"
  // and "104", "%1 on %2" becomes "A on 104". A mark the text lacks is skipped.
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string mark = "%" + std::to_string(i + 1);
    const size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), values[i]);
  }
  return text;
}

// The title and port this program's own storage server answers to.
void receiverOf(std::string* title, std::string* port) {
  dataService* service = dataService::getInstance();
  dicomDB* database = service != nullptr ? service->getDicomDB() : nullptr;
  *title = database != nullptr ? database->getServerTitle() : std::string();
  *port = database != nullptr ? database->getServerPort() : std::string();
  // The port comes from the first source that has one: the database, the service's store port, the
  // configuration, and last 4587. The title has no such fallback and stays empty without a
  // database.
  if (port->empty())
    *port = service != nullptr && !service->getStorePort().empty()
                ? service->getStorePort()
                : KyUI::UILocalConfig::getConfigString("c_store_port", "4587");
}

// A port field's text that is no TCP port is refused as the remote viewing port's is: with
// the message, when the field is left or the window closed. An empty field is no port
// typed. False when refused.
bool portFieldAccepted(ge::Node* panel) {
  const std::string typed = fieldTextOf(panel, "editPort");
  // An empty field passes, so the window can be closed without a port; savePeer still refuses an
  // empty one.
  if (typed.empty() || dcmConfig::parsePort(typed) != 0) return true;
  setStatusText(panel, getLanguageText("dicom_port_invalid"));
  return false;
}

// The port field checks its text when it is left: a tap beside it or Return.
void checkPortWhenLeft(ge::Node* panel) {
  auto* field = findControl<ge::ui::TextField>(panel, "editPort");
  if (field == nullptr) return;
  field->addEventListener([panel](ge::Ref*, ge::ui::TextField::EventType type) {
    if (type == ge::ui::TextField::EventType::DETACH_WITH_IME) portFieldAccepted(panel);
  });
  auto* keys = ge::EventListenerKeyboard::create();
  keys->onKeyPressed = [field](ge::EventKeyboard::KeyCode code, ge::Event*) {
    // Return only ends the editing; the check itself hangs on the detach event above, so both ways
    // of leaving the field take one path.
    if (code == ge::EventKeyboard::KeyCode::KEY_ENTER) field->didNotSelectSelf();
  };
  field->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, field);
}

void setUpPeer(ge::Node* panel, ge::Node* window, const screenLinks& links) {
  using KyUI::UILocalConfig;
  // The peer is the query and send screens' node, stored as they store it (encoded). The
  // default title is only the field's place-holder: a filled "ANY-SCP" read as this
  // program's own title, which its server does not answer to.
  setFieldText(panel, "editDevice", UILocalConfig::getStringForKey("dicomServerIP", "", true));
  setFieldText(panel, "editPort", UILocalConfig::getStringForKey("dicomServerPort", "", true));
  const std::string title = UILocalConfig::getStringForKey("dicomServerTitle", "", true);
  // savePeer stores the default title for an empty field, and here it turns back into an empty
  // field, so opening and saving again leaves that setting as it was.
  setFieldText(panel, "editAETitle", title == dcmConfig::kDefaultPeerTitle ? std::string() : title);
  std::string ownTitle, ownPort;
  receiverOf(&ownTitle, &ownPort);
  setLabel(panel, "lblOwn", filledText("dicom_own_node", {ownTitle, ownPort}));
  checkPortWhenLeft(panel);
  onButton(panel, "btnSave", [panel] {
    const bool saved = dcmConfig::savePeer(fieldTextOf(panel, "editDevice"),
                                           fieldTextOf(panel, "editPort"),
                                           fieldTextOf(panel, "editAETitle"));
    setStatusText(panel, getLanguageText(saved ? "dicom_saved" : "dicom_port_invalid"));
  });
  // The node list takes the settings' place until it closes.
  onButton(panel, "btnNodeList", [panel, window, links] {
    ge::Node* nodes = links.dicomNodes().nodeListWindow();
    if (nodes == nullptr) return;
    // Hidden only once the list exists, so without a list the settings stay on screen; the exit
    // callback shows them again.
    panel->setVisible(false);
    nodes->setOnExitCallback([panel] { panel->setVisible(true); });
    window->addChild(nodes, 2);
  });
}

// The address, the user and the password a browser logs in with, on the user's own screen
// (never in a log); the address also to the clipboard.
// The address a browser opens, for the port.
std::string showRemoteAddress(ge::Node* panel, const std::string& port) {
  const bool lan = KyUI::UILocalConfig::getBoolForKey("http_lan", false, false);
  std::string device, addresses, masks;
  // The interfaces are asked for only when viewing over the local network is on; otherwise the
  // list stays empty and the address is the loopback one.
  if (lan) KyUI::getNetworkInterface(device, addresses, masks, false);
  const std::string address = dcmConfig::remoteViewAddress(port, lan, addresses);
  setLabel(panel, "lblAddress", address);
  return address;
}

// Saves the typed port: a new valid one is stored (a running web server starts again on
// it). Any other text is refused with a message, the field showing the port in use again;
// false then.
bool commitHttpPort(ge::Node* panel) {
  const std::string typed = fieldTextOf(panel, "editHttpPort");
  // Leaving the field and closing the window both come here; after a save the second call finds
  // the same port and does nothing. After a refusal the field holds the port in use again, so the
  // next call passes too.
  if (typed == dcmConfig::httpPort()) return true;
  if (!dcmConfig::saveHttpPort(typed)) {
    setFieldText(panel, "editHttpPort", dcmConfig::httpPort());
    setStatusText(panel, getLanguageText("dicom_port_invalid"));
    return false;
  }
  showRemoteAddress(panel, typed);
  setStatusText(panel, filledText("remote_port_saved", {typed}));
  if (ge::Director::getInstance()->isCaptureEnabled()) {
    auto* centre = KyUI::KyNotificationCenter::getInstance();
    // Off and then on, in this order, makes the web server start again, so the port has to be
    // stored before. While capture is off nothing is posted and the new port waits for the next
    // start.
    centre->postIntNotification(nullptr, dcmConfig::kRemoteViewOn, 0, nullptr, false);
    centre->postIntNotification(nullptr, dcmConfig::kRemoteViewOn, 1, nullptr, false);
  }
  return true;
}

void setUpRemoteView(ge::Node* panel) {
  const std::string port = dcmConfig::httpPort();
  setFieldText(panel, "editHttpPort", port);
  const std::string address = showRemoteAddress(panel, port);
  setLabel(panel, "lblUser", httpServerNode::kUser);
  setLabel(panel, "lblPassword", httpServerNode::viewerPassword());
  // The address is empty just when the port in use does not parse, that is, when neither the
  // settings nor the configuration give a valid one.
  if (address.empty()) setStatusText(panel, getLanguageText("remote_no_port"));
  if (auto* field = findControl<ge::ui::TextField>(panel, "editHttpPort")) {
    field->addEventListener([panel](ge::Ref*, ge::ui::TextField::EventType type) {
      if (type == ge::ui::TextField::EventType::DETACH_WITH_IME) commitHttpPort(panel);
    });
    // Return ends the editing as a tap beside the field does, so the port is saved.
    auto* keys = ge::EventListenerKeyboard::create();
    keys->onKeyPressed = [field](ge::EventKeyboard::KeyCode code, ge::Event*) {
      if (code == ge::EventKeyboard::KeyCode::KEY_ENTER) field->didNotSelectSelf();
    };
    field->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, field);
  }
  onButton(panel, "btnCopyAddress", [panel] {
    // Worked out again at the tap, since the port may have changed after the window opened. The
    // address list is ignored when the local network setting is off.
    const std::string address = dcmConfig::remoteViewAddress(
        dcmConfig::httpPort(), KyUI::UILocalConfig::getBoolForKey("http_lan", false, false),
        [] {
          std::string device, addresses, masks;
          KyUI::getNetworkInterface(device, addresses, masks, false);
          return addresses;
        }());
    if (address.empty()) return;
    ge::Device::setClipboardString(address);
    setStatusText(panel, getLanguageText("remote_address_copied"));
  });
  if (auto* check = findControl<ge::ui::CheckBox>(panel, "chkProject")) {
    check->setSelected(ge::Director::getInstance()->isCaptureEnabled());
    check->addEventListener([](ge::Ref*, ge::ui::CheckBox::EventType type) {
      const bool on = type == ge::ui::CheckBox::EventType::SELECTED;
      // The director's flag holds the on/off state: it ticks the box when the window opens and
      // tells commitHttpPort whether to restart the server, so it changes together with the
      // notification.
      ge::Director::getInstance()->setCaptureEnabled(on);
      KyUI::KyNotificationCenter::getInstance()->postIntNotification(
          nullptr, dcmConfig::kRemoteViewOn, on ? 1 : 0, nullptr, false);
    });
  }
}

// The device transfer and the discovery of the user's devices start again 100 frames after
// they stopped, under the code and the listen address just saved.
void restartTransferLater() {
  transfer::getInstance()->stop();
  KyUI::sniffer::getInstance()->stop();
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  static int s_frames = 0;
  // The static counter is also the scheduler's target, so the wait does not depend on the settings
  // window staying open. Resetting it makes a second save wait the full time again.
  s_frames = 0;
  scheduler->schedule(
      [scheduler](float) {
        // Calls 1 to 99 return here; the 100th removes the schedule and then starts both, so they
        // start once per wait.
        if (++s_frames < 100) return;
        scheduler->unschedule("restartTransfer", &s_frames);
        transfer::getInstance()->start();
        KyUI::sniffer::getInstance()->start();
      },
      &s_frames, 0.0f, false, "restartTransfer");
}

// The pairing code: typed in a field with a caret whose end stays in view, and shown whole
// above it in groups, as typed, to be read off one screen and checked on the other. Pairing
// needs both computers signed in to one cloud account; the note says so.
void setUpPairing(ge::Node* panel) {
  auto* layoutField = findControl<ge::ui::TextField>(panel, "editPairCode");
  // Taken before the replacement, because the layout's field is not used after it; 20 serves when
  // the layout has none.
  const int fontSize = layoutField != nullptr ? layoutField->getFontSize() : 20;
  KyUI::KyTextField* field = KyUI::UIControlGenerater::replaceWithTextField(layoutField);
  auto* shown = findControl<ge::ui::Text>(panel, "txtPairCode");
  if (field != nullptr) {
    field->setTextColor(ge::Color3B(230, 237, 243));
    field->setPlaceHolderColor(ge::Color3B(170, 178, 186));
    field->setPlaceHolderFontSize(fontSize);
    field->setMaxLength(dcmConfig::kPairCodeFieldLength);
    field->setString(transferTls::deviceCode());
    // Attached after the code is filled in, so the label gets its first text from the direct call
    // below.
    field->addEventListener([field, shown](ge::Ref*, KyUI::KyTextField::EventType) {
      if (shown != nullptr) shown->setString(dcmConfig::groupedCode(field->getString()));
    });
  }
  if (shown != nullptr) shown->setString(dcmConfig::groupedCode(transferTls::deviceCode()));
  setLabel(panel, "lblPairNote", getLanguageText(AppConfig::getInstance()->getLoginId().empty()
                                                     ? "transfer_pair_note_signed_out"
                                                     : "transfer_pair_note"));
}

std::string pairCodeTyped(ge::Node* panel) {
  // Looks for the KyTextField that setUpPairing put in place of the layout's field, under the same
  // name.
  auto* field = findControl<KyUI::KyTextField>(panel, "editPairCode");
  return field != nullptr ? field->getString() : std::string();
}

void showPairCode(ge::Node* panel, const std::string& code) {
  if (auto* field = findControl<KyUI::KyTextField>(panel, "editPairCode")) field->setString(code);
  setLabel(panel, "txtPairCode", dcmConfig::groupedCode(code));
}

void setUpReceiver(ge::Node* panel) {
  using KyUI::UILocalConfig;
  // The title and port peers must call, to be copied into their node lists; both can be
  // changed here (empty: the device name and config.ini's port).
  std::string title, port;
  receiverOf(&title, &port);
  setFieldText(panel, "editAETitle", title);
  setFieldText(panel, "editPort", port);
  checkPortWhenLeft(panel);
  setUpPairing(panel);
  setFieldText(panel, "editBindAddress",
               UILocalConfig::getStringForKey(dicomDB::kBindAddressKey, "", false));
  auto* knownOnly = findControl<ge::ui::CheckBox>(panel, "chkKnownOnly");
  if (knownOnly != nullptr)
    knownOnly->setSelected(
        UILocalConfig::getStringForKey(dicomDB::kKnownNodesOnlyKey, "0", false) == "1");
  onButton(panel, "btnSave", [panel, knownOnly] {
    std::string title = fieldTextOf(panel, "editAETitle"), port = fieldTextOf(panel, "editPort");
    // What the defaults gave is not stored as the user's: they follow the device name and
    // config.ini.
    std::string shownTitle, shownPort;
    // Read at the moment of saving, since an earlier save in this same window may have changed the
    // title and port.
    receiverOf(&shownTitle, &shownPort);
    if (title == shownTitle && UILocalConfig::getStringForKey(dicomDB::kReceiveTitleKey, "", false).empty())
      title.clear();
    // Example: no port is stored and the field shows 4587 from the defaults. Saving it untouched
    // stores an empty text, so a later change of the default still counts; typing 4588 stores
    // that.
    if (port == shownPort && UILocalConfig::getStringForKey(dicomDB::kReceivePortKey, "", false).empty())
      port.clear();
    // Trims the title in place, so the trimmed text is what gets saved below.
    if (!dcmConfig::validReceiverTitle(title)) {
      setStatusText(panel, getLanguageText("receive_title_invalid"));
      return;
    }
    if (!port.empty() && dcmConfig::parsePort(port) == 0) {
      setStatusText(panel, getLanguageText("dicom_port_invalid"));
      return;
    }
    const std::string address = fieldTextOf(panel, "editBindAddress");
    if (!dcmConfig::saveReceiverLimits(address, knownOnly != nullptr && knownOnly->isSelected())) {
      setStatusText(panel, getLanguageText("receive_address_invalid"));
      return;
    }
    std::string code;
    // An empty code field yields a new code and a typed one is normalised, so the stored text
    // comes back through the second argument to be shown.
    if (!dcmConfig::savePairingCode(pairCodeTyped(panel), &code)) {
      setStatusText(panel, getLanguageText("transfer_code_invalid"));
      return;
    }
    showPairCode(panel, code);
    const std::string before = shownTitle + ":" + shownPort;
    // The result needs no test: title and port have passed the same checks above.
    dcmConfig::saveReceiverName(title, port);
    dataService* data = dataService::getInstance();
    if (dicomDB* db = data->getDicomDB()) {
      db->stopServer();
      // Runs between stop and start, so the server comes up with the values just stored.
      db->applyReceiverSettings();
      db->startServer();
    }
    // Read again after the settings are applied: a cleared title or port shows its default here,
    // and the comparison with the earlier pair decides which message fits.
    receiverOf(&shownTitle, &shownPort);
    setFieldText(panel, "editAETitle", shownTitle);
    setFieldText(panel, "editPort", shownPort);
    const bool renamed = shownTitle + ":" + shownPort != before;
    // A code alone pairs nothing: both computers must be signed in to one account.
    const bool signedIn = !AppConfig::getInstance()->getLoginId().empty();
    // Being signed out is reported first, because the code has no effect then; next comes a
    // changed title or port, else the plain message.
    if (!signedIn)
      setStatusText(panel, getLanguageText("transfer_code_saved_signed_out"));
    else if (renamed)
      setStatusText(panel, filledText("receive_saved", {shownTitle, shownPort}));
    else
      setStatusText(panel, getLanguageText("transfer_code_saved"));
    restartTransferLater();
  });
}

}  // namespace

std::string dcmConfig::remoteViewAddress(const std::string& port, bool lan,
                                         const std::string& addresses) {
  // Without a valid port there is no address, and callers test for the empty text. Writing the
  // parsed number drops leading zeros: "08080" ends as ":8080/".
  if (parsePort(port) == 0) return std::string();
  std::string host = "127.0.0.1";
  // The list is separated by commas and its first entry is taken; without a comma, find gives npos
  // and substr keeps the whole text.
  if (lan && !addresses.empty()) host = addresses.substr(0, addresses.find(','));
  return "http://" + host + ":" + std::to_string(parsePort(port)) + "/";
}

bool dcmConfig::savePeer(const std::string& address, const std::string& port,
                         const std::string& title) {
  // Only the port is checked; the address is stored as given, and nothing is written when the port
  // is refused.
  if (parsePort(port) == 0) return false;
  KyUI::UILocalConfig::setStringForKey("dicomServerIP", address, true);
  KyUI::UILocalConfig::setStringForKey("dicomServerPort", port, true);
  KyUI::UILocalConfig::setStringForKey("dicomServerTitle", title.empty() ? kDefaultPeerTitle : title,
                                       true);
  return true;
}

std::string dcmConfig::httpPort() {
  const std::string saved = KyUI::UILocalConfig::getStringForKey(kHttpPortKey, "", false);
  // A stored port that does not parse is passed over for the configured one, which is returned
  // unchecked and may be empty.
  return parsePort(saved) != 0 ? saved : KyUI::UILocalConfig::getConfigString("http_port", "");
}

bool dcmConfig::saveHttpPort(const std::string& port) {
  if (parsePort(port) == 0) return false;
  // Stored as typed, not as a number, so that commitHttpPort's comparison with the field's text
  // holds: "08080" stays "08080".
  KyUI::UILocalConfig::setStringForKey(kHttpPortKey, port, false);
  return true;
}

bool dcmConfig::validReceiverTitle(std::string& title) {
  const size_t first = title.find_first_not_of(' ');
  // Only spaces at the ends go: "  AB 1 " has its first other character at 2 and its last at 5, so
  // 4 characters, "AB 1", remain. Spaces alone become an empty title, which passes. The caller's
  // text is changed even when the title is then refused.
  title = first == std::string::npos ? std::string() : title.substr(first, title.find_last_not_of(' ') - first + 1);
  if (title.size() > 16) return false;
  // Printable ASCII without the backslash, which separates values in DICOM texts. Bytes from 0x80
  // up fail either way: they are negative where char is signed and above 0x7e where it is not.
  for (char c : title)
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  return true;
}

bool dcmConfig::saveReceiverName(std::string title, const std::string& port) {
  if (!validReceiverTitle(title) || (!port.empty() && parsePort(port) == 0)) return false;
  KyUI::UILocalConfig::setStringForKey(dicomDB::kReceiveTitleKey, title, false);
  // The port is stored as its number, so "0104" is kept as "104"; an empty one leaves the choice
  // to the defaults.
  KyUI::UILocalConfig::setStringForKey(dicomDB::kReceivePortKey,
                                       port.empty() ? std::string() : std::to_string(parsePort(port)),
                                       false);
  return true;
}

bool dcmConfig::saveReceiverLimits(const std::string& address, bool knownNodesOnly) {
  in_addr parsed;
  // inet_pton gives 1 only for a dotted IPv4 address, so host names and IPv6 addresses are refused
  // before anything is stored; an empty text passes.
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  KyUI::UILocalConfig::setStringForKey(dicomDB::kBindAddressKey, address, false);
  KyUI::UILocalConfig::setStringForKey(dicomDB::kKnownNodesOnlyKey, knownNodesOnly ? "1" : "0",
                                       false);
  return true;
}

std::string dcmConfig::groupedCode(const std::string& text) {
  // Everything but hexadecimal digits is dropped and letters become lower case, so "AB-12 cd"
  // shows as "ab12 cd".
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string grouped;
  for (size_t i = 0; i < digits.size(); i += 4) {
    // Each separator stands before a group of four, and every eighth one is a line break: 40
    // digits make one line of eight groups and one of two.
    if (i > 0) grouped += i % 32 == 0 ? '\n' : ' ';
    grouped += digits.substr(i, 4);
  }
  return grouped;
}

bool dcmConfig::savePairingCode(const std::string& text, std::string* stored) {
  // An empty text asks for a fresh code; an empty result from normalizeCode counts as a refusal.
  // The output is written only after the code was accepted, and its pointer may be null.
  std::string code = text.empty() ? transferTls::makeCode() : transferTls::normalizeCode(text);
  if (code.empty() || !transferTls::setDeviceCode(code)) return false;
  if (stored != nullptr) *stored = code;
  return true;
}

int dcmConfig::parsePort(const std::string& text) {
  // Five digits at most keep atoi well inside the range of int, 99999 being the largest value it
  // sees. 0 stands for no port: "0", "65536", "-1" and " 80" all give it, while "00080" gives 80.
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  const int port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535 ? port : 0;
}

ge::Node* dcmConfig::createWindow(int kind, const screenLinks& links) {
  static const char* const kLayouts[] = {"dcmConfig.gsb", "dcmConfigProject.gsb",
                                         "dcmConfigReceive.gsb"};
  static const char* const kPrefixes[] = {"dcmConfig", "dcmConfigProject", "dcmConfigReceive"};
  // Checked before kind - 1 indexes the tables: 1 is the peer, 2 the remote viewing, 3 the
  // receiver.
  if (kind < 1 || kind > 3) return nullptr;
  ge::Node* panel = ge::LayoutLoader::getInstance()->createNode(
      kLayouts[kind - 1], AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (panel == nullptr) return nullptr;
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  // The language texts go in before the set-up functions run, so the values those write into
  // labels come last.
  AppConfig::getInstance()->applyLanguage(panel, kPrefixes[kind - 1]);
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  const ge::Size size = panel->getContentSize();
  panel->setPosition(ge::Vec2((win.width - size.width) / 2, (win.height - size.height) / 2));
  window->addChild(panel, 1, kPrefixes[kind - 1]);
  if (kind == 1) setUpPeer(panel, window, links);
  if (kind == 2) setUpRemoteView(panel);
  if (kind == 3) setUpReceiver(panel);
  // A refused port keeps the window open with its message.
  onButton(panel, "btnClose", [window, panel, kind] {
    // Closing the remote viewing window also saves a changed port; the other two kinds only check
    // theirs and drop edits that were not saved.
    const bool accepted = kind == 2 ? commitHttpPort(panel) : portFieldAccepted(panel);
    if (accepted) removeLater(window);
  });
  return window;
}
