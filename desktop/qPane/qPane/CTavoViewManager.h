#pragma once
// The views of one thread as numbered entries (ids from 1001), each a window with its view
// logic on a host.
#include <vector>

class CTavoSeries;
class CTavoView;
class CTavoViewObject;
struct HostViewRecord;

/// Per thread (registry id 31).
/// Threads: its own thread only.
class CTavoViewManager {
 public:
  struct Entry {
    int id = 0;  ///< 0 after a close without deletion
    bool open = false;
    HostViewRecord* host = nullptr;
    CTavoViewObject* viewObject = nullptr;
    CTavoView* window = nullptr;
    int kind = 0;  ///< 0 slice view, 1 volume view
  };

  CTavoViewManager() = default;
  virtual ~CTavoViewManager();
  CTavoViewManager(const CTavoViewManager&) = delete;
  CTavoViewManager& operator=(const CTavoViewManager&) = delete;

  /// A volume view, reusing the first closed volume entry of the host.
  int CreateView(HostViewRecord* host);
  /// A slice view, reusing the first closed slice entry of the host.
  int CreateDialogView(HostViewRecord* host);
  /// The first entry with the id, open or not; with deletion the window goes too.
  void CloseView(int id, bool deleteIt);
  void CloseAllViews();
  void CloseViewsOfHost(HostViewRecord* host, bool deleteIt);
  /// The first open entry with the id.
  Entry* Find(int id);
  HostViewRecord* GetDialogHost(int id);
  int NextId() { return ++lastId_; }
  const std::vector<Entry*>& Entries() const { return entries_; }

 private:
  int Create(HostViewRecord* host, int kind);

  std::vector<Entry*> entries_;
  int lastId_ = 1000;
};
