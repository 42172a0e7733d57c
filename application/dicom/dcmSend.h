#pragma once
#include <functional>
#include <map>
#include <string>

#include "engine/2d/Node.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace ge {
class Scene;
}
namespace KyUI {
class KyListView;
class KyNotificationData;
}  // namespace KyUI

/// One node of the send panel: a DICOM node or one of the user's devices on the network.
class dcmNodeObject : public ge::Ref {
 public:
  std::string appid, ip, port, name;
  std::string wifi;  ///< last seen, "YYYY-MM-DD hh:mm:ss"
  int device = 2;
  std::string title = "ANY-SCP";  ///< called AE title
  bool shownRecent = false;       ///< the icon its row was last drawn with: green
};

/// The send panel: the nodes of the study database and the user's devices on the network,
/// green when seen in the last 10 s. While the panel is open its DICOM nodes are verified
/// (echo) every few seconds and a row whose icon no longer tells the truth is drawn again,
/// so a node that answers shows green and one whose peer went down turns red. A node is
/// added by address, port and called title (verified at once with an echo, and stored
/// together as the node the query screen and the DICOM settings show); with a send
/// path set, "btnSend" queues a storage task of it to the selected node (its called title)
/// and opens the task list.
///
/// Threads: main thread only; the echo results (2003) and announcements (2017) arrive as
/// notifications there. After cleanup none reaches the panel.
class dcmSend : public ge::Node,
                public KyUI::KyTableViewDelegate,
                public KyUI::UIJson,
                public KyUI::UIControlGenerater,
                public KyUI::UIControlBase,
                public KyUI::UILocalConfig {
 public:
  static dcmSend* create();
  static ge::Scene* createScene();
  static ge::Node* createWindow();

  bool init() override;
  bool close() override;
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void cleanup() override;
  ~dcmSend() override;

  void setupControls();
  void setSendPath(const std::string& path, const std::string& label);
  void onButton(ge::Ref* sender);
  void onNotification(int messageId, KyUI::KyNotificationData* data);
  void addNode();
  void send();
  void onEchoResult(const std::string& ip, const std::string& port, const std::string& name,
                    const std::string& appid, const std::string& time, int ok);
  void onDeviceFound(const std::string& ip, const std::string& port, const std::string& name,
                     const std::string& device, const std::string& appid);
  /// True when the time is of today and less than 10 s before now (or later today).
  static bool seenRecently(const std::string& time);
  /// The clock the panel reads ("YYYY-MM-DD hh:mm:ss"); the local time when unset.
  static void TEST_setClock(std::function<std::string()> clock);
  static std::string now();

  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

  /// Seconds between two verifications of the DICOM nodes while the panel is open.
  static constexpr float kVerifyEvery = 5.0f;
  /// One second of the panel's watch: rows whose icon changed are drawn again, and every
  /// kVerifyEvery the DICOM nodes without an answer pending are verified.
  void watchNodes(float dt);

  KyUI::KyListView* getList() const { return list_; }
  const std::string& getSendPath() const { return sendPath_; }

 private:
  dcmSend() = default;
  dcmNodeObject* findNode(const std::string& appid, int* index) const;
  void verify(dcmNodeObject* node);

  KyUI::KyListView* list_ = nullptr;
  ge::Node* layout_ = nullptr;
  int insertRow_ = 0;
  std::string sendPath_;
  std::string sendLabel_;
  bool discoveryPending_ = true;
  // Nodes whose echo has not answered yet, with the panel's clock when it was asked.
  std::map<std::string, double> verifying_;
  double clock_ = 0;       // seconds the watch has run
  double lastVerify_ = 0;  // its clock at the last round of verifications
};
