#pragma once

class cloudAccount;
class dicomNodeDirectory;
class homeScreen;

/// The interfaces the screens reach each other through, each implemented by the library
/// that owns the behaviour: the DICOM screens' node directory, the cloud panels' account
/// and the start-up's home screen. The start-up makes each once (appScreens) and hands this
/// set to the home screen, which passes it on to the screens it opens. A screen asking for
/// one that was not handed over aborts with "application interface not connected: <name>",
/// in every build type; an empty set suits a screen (or a test) that reaches none.
///
/// Threads: main thread only, like the screens. The interfaces outlive every screen.
class screenLinks {
 public:
  screenLinks() = default;
  screenLinks(dicomNodeDirectory* dicomNodes, cloudAccount* cloud, homeScreen* home)
      : dicomNodes_(dicomNodes), cloud_(cloud), home_(home) {}

  dicomNodeDirectory& dicomNodes() const;
  cloudAccount& cloud() const;
  homeScreen& home() const;

 private:
  dicomNodeDirectory* dicomNodes_ = nullptr;
  cloudAccount* cloud_ = nullptr;
  homeScreen* home_ = nullptr;
};
