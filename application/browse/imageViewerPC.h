#pragma once
#include <string>

#include "public/kyui/KyLayout.h"

namespace ge {
class Scene;
}

/// The desktop viewer scene's entry point. For now the scene is empty: the panel
/// "imageViewPC" keeps the study text and protocol it was opened with, and the last
/// opening is recorded (lastOpened) so that callers can be checked. Escape closes it.
/// Main thread only.
class imageViewerPC : public KyUI::KyLayout {
 public:
  struct Opening {
    int count = 0;        ///< scenes made so far
    std::string study;    ///< the study text of the last one
    std::string protocol; ///< the protocol set on it
  };

  /// A scene holding the panel "imageViewPC", sized to the window.
  static ge::Scene* createScene(const std::string& study);
  static imageViewerPC* create();
  void setProtocol(const std::string& type);
  const std::string& getStudy() const { return study_; }
  const std::string& getProtocol() const { return protocol_; }

  static const Opening& lastOpened();

 protected:
  imageViewerPC() = default;

 private:
  std::string study_;
  std::string protocol_;
};
