#pragma once
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "public/kyui/KyNotificationKey.h"

namespace rzImageSDK {

class rzImageData;
class rzViewerMulti;

/// One protocol definition of the protocol configuration, as the protocol menus list it.
struct rzProtocolEntry {
  std::string file;   ///< picture
  std::string title;  ///< text under the picture
  std::string type;   ///< protocol name ("2dview", "mpr", "vr", ...)
  bool complex = false;
};

/// What the series of a window are.
struct rzSeriesInfo {
  int seriesCount = 0;
  int sliceTotal = 0;
  bool allVolumes = false;  ///< every series forms a volume (false without series)
  bool all4D = false;       ///< every series has phases (false without series)
  bool hasCT = false;
  bool hasMR = false;
  bool hasPT = false;
};

/// The controller of one viewing window: its multi-viewer, its series and its viewing
/// protocol, which decides which series go into which views of the multi-viewer.
///
/// Protocol ids (protocolFromName): 2dview 1 (every series in its own 2D view, tiled),
/// browser2d 2, mpr3d 3, mpr 4, mpr2 5, 2dslice 6, compare2d 7, compare4d 8, vr 9,
/// petctfusionsimple 10, petctfusion 11, ctvr 12, petmip 13; 0 for any other name.
///
/// Observes 9162 (string: protocol name) posted to it as scope and applies that protocol.
/// Main thread only.
class appManager : public ge::Ref, public KyUI::KyNotificationKey {
 public:
  /// A window with a new multi-viewer (local z order -100) whose owner it is. Autoreleased;
  /// null on failure.
  static appManager* create();
  ~appManager() override;

  rzViewerMulti* getViewer() const { return viewer_; }
  /// Stores the rect and gives the multi-viewer its size and position.
  void setRect(const ge::Rect& rect);
  const ge::Rect& getRect() const { return rect_; }
  /// Also hands (key, this) to the multi-viewer.
  void setNotificationKey(int key, ge::Ref* object) override;

  static int protocolFromName(const std::string& name);
  /// Rebuilds the multi-viewer's views for the protocol from the series list.
  void applyProtocol(int protocol);
  int getProtocol() const { return protocol_; }

  /// Empties the series list (the views stay until the next protocol is applied).
  void clearSeries();
  const std::vector<rzImageData*>& getSeries() const { return series_; }
  /// Replaces the series list with the image and applies the view type (a protocol id).
  void setImageData(rzImageData* image, int viewType);
  /// The same, placed in the rect first.
  void setSingleSeries(rzImageData* image, const ge::Rect& rect, int protocol);
  void setTwoSeries(rzImageData* first, rzImageData* second, const ge::Rect& rect, int protocol);
  /// Every series in its own 2D view, tiled (protocol 1).
  void setSeriesList(const std::vector<rzImageData*>& list, const ge::Rect& rect);

  /// Recomputes and returns the summary of the series list.
  const rzSeriesInfo& getSeriesInfo();

  /// The protocol definitions of the protocol configuration ("app/protocal/protocal.xml"
  /// for Chinese, "app/protocal/protocal.en.xml" otherwise) that apply to such a selection.
  /// False when the configuration cannot be read (the list is then empty).
  static bool listProtocols(std::vector<rzProtocolEntry>* out, int seriesCount, int sliceTotal,
                            bool volume, bool hasCT, bool hasMR, bool hasPT);
  /// The same with the flags of the window's series summary.
  bool listProtocols(std::vector<rzProtocolEntry>* out, int seriesCount, int sliceTotal);
  /// The configuration file listProtocols reads for the current language.
  static std::string protocolFile();

  /// Phases of the only series; -1 unless there is exactly one series.
  int getCurrentPhase() const;
  int getPhaseCount() const;
  bool hasNextPhase() const;
  /// Shows phase `index` of the only series (ignored outside its range).
  void setPhase(int index);

 protected:
  appManager();
  bool init();

 private:
  void setList(const std::vector<rzImageData*>& list);

  rzViewerMulti* viewer_ = nullptr;   // retained
  std::vector<rzImageData*> series_;  // retained
  ge::Rect rect_;
  int protocol_ = 0;
  rzSeriesInfo info_;
};

}  // namespace rzImageSDK
