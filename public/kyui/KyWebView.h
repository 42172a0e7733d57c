#pragma once
#include <string>

#include "engine/2d/Node.h"

namespace KyUI {

/// The web page panel: a window-sized node that renders no page on this platform (the
/// page operations do nothing). Subclasses decide in shouldStartLoading which addresses
/// may load. Main thread only.
class KyWebView : public ge::Node {
 public:
  /// Autoreleased; null on failure.
  static KyWebView* create();
  /// A scene of the layout file (its "title" text set, its "goBack" popping the scene
  /// stack) with a web view of the window's size less barHeight below the bar, pushed on
  /// the director's stack. Null, and nothing pushed, when the layout does not load.
  static KyWebView* createScene(const std::string& title, const std::string& layoutFile,
                                bool contentEncoded, bool nameEncoded, float barHeight);

  bool init() override;
  void setVisible(bool visible) override;
  void removeFromParent() override;
  void onEnterTransitionDidFinish() override;
  void onExitTransitionDidStart() override {}
  void cleanup() override;

  virtual bool isShown() const { return isVisible(); }
  /// False here: the base class loads nothing, its own pages included.
  virtual bool shouldStartLoading(const std::string& url);

  void loadUrl(const std::string& /*url*/, bool /*cleanCache*/, bool /*fitToPage*/) {}
  void loadUrl(const std::string& /*url*/) {}
  void openUrl(const std::string& /*url*/) {}
  void setFitToPage(bool /*fit*/) {}
  std::string getCurrentUrl() const { return std::string(); }
  bool canGoBack() const { return false; }
  bool canGoForward() const { return false; }
  int getLoadProgress() const { return 0; }
  void goBack() {}
  void reload() {}

  bool isFirstShow() const { return firstShow_; }
  const std::string& getRetryUrl() const { return retryUrl_; }
  const std::string& getBackToMainUrl() const { return backToMainUrl_; }
  const std::string& getRemoveUrl() const { return removeUrl_; }
  const std::string& getUpdateUrl() const { return updateUrl_; }
  const std::string& getOpenUrlUrl() const { return openUrlUrl_; }

 protected:
  KyWebView() = default;

  std::string pendingUrl_;
  bool loading_ = false;
  bool allowed_ = true;
  std::string retryUrl_;
  std::string backToMainUrl_;
  std::string removeUrl_;
  std::string updateUrl_;
  std::string openUrlUrl_;
  int pageIndex_ = -1;
  bool firstShow_ = true;
};

}  // namespace KyUI
