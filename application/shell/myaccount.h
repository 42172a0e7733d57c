#pragma once

namespace ge {
class Node;
}
class screenLinks;

/// The account window ("my.gsb") in a response window: the signed-in e-mail ("account")
/// or a sign-in prompt, the advertisement kept ("btnAd", hidden without one), the advice
/// page ("btnAdvice"), the data folder ("dataPath"); "btnLogout" signs out (or, signed
/// out, opens the sign-in window), "btnDataPath" opens the data-folder chooser (with the
/// links, for its new home scene), "btn_back" closes. Main thread only.
class myaccount {
 public:
  /// Adds the window to the parent; null when the layout cannot be loaded.
  static ge::Node* createWindow(ge::Node* parent, const screenLinks& links);
};
