#pragma once

#include "application/cloud/panels/cloudLinks.h"
#include "application/dicom/dicomScreens.h"
#include "application/shell/appHosts.h"
#include "application/shell/homeScreen.h"
#include "application/shell/screenLinks.h"

/// The program's composition: each library's side of the interfaces between the screens
/// and the services, made once here and handed over: the screenLinks to the home scene
/// (which passes them on to the screens it opens), the hosts to the data and cloud
/// services (startupUI::startServices). It is also the home screen: a new home scene is the
/// patient list with these links.
///
/// Threads: main thread only. It outlives every screen and service it serves (the
/// application object holds it).
class appScreens final : public homeScreen {
 public:
  appScreens();
  appScreens(const appScreens&) = delete;
  appScreens& operator=(const appScreens&) = delete;

  /// The patient list's scene, with the links.
  ge::Scene* createHomeScene() override;

  const screenLinks& links() const { return links_; }
  cloudHost& cloudServiceHost() { return cloudHost_; }
  dataServiceHost& dataHost() { return dataHost_; }

 private:
  screenLinks links_;
  dicomScreens dicom_;
  cloudLinks cloud_{links_};
  appCloudHost cloudHost_;
  appDataServiceHost dataHost_;
};
