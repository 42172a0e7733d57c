#pragma once
// The view window bound to a native host: a queue of input events filled from any thread
// and drained on the view's thread, dispatched to the view logic it owns.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

class CTavoViewObject;
struct HostViewRecord;

/// One queued input event (48 bytes). Types: 1/3 left press/release, 2/4 right, 5/6
/// middle, 7 move, 8/9 wheel, 13 leave, 15 size, 16 reserved, 17 close, 18 pointer,
/// 19 character, 11 int; others are dropped.
struct ViewEventRecord {
  int32_t type;
  int32_t flagA;  ///< first modifier (Control)
  int32_t flagB;  ///< second modifier (Shift)
  int32_t valueC;
  float x, y;
  int32_t reserved;
  int32_t source;
  void* pointer;
  int16_t wheelDelta;
  int16_t reserved2;
  int32_t character;
};
static_assert(sizeof(ViewEventRecord) == 48, "event records are 48 bytes");

/// The receiving end of input events.
/// Threads: posting and the swap in ProcessEvents take the mutex; dispatch runs without it.
class DesktopGLViewEventReceive {
 public:
  DesktopGLViewEventReceive() = default;
  virtual ~DesktopGLViewEventReceive();
  DesktopGLViewEventReceive(const DesktopGLViewEventReceive&) = delete;
  DesktopGLViewEventReceive& operator=(const DesktopGLViewEventReceive&) = delete;
  virtual int ReceiveEvent() { return 0; }
  size_t QueuedEvents();

 protected:
  void Append(const ViewEventRecord& record);
  std::list<ViewEventRecord> TakeAll();

 private:
  std::recursive_mutex mutex_;
  std::list<ViewEventRecord> queue_;
};

/// A window on one host. Posting may happen on any thread.
class CTavoDialog : public DesktopGLViewEventReceive {
 public:
  explicit CTavoDialog(HostViewRecord* host) : host_(host) {}
  HostViewRecord* GetHost() const { return host_; }
  /// Stores width and height in the host record, then OnSize.
  void Resize(int x, int y, int width, int height);
  /// Dispatches every queued record in order; moves are coalesced into the last one,
  /// dispatched before the next record of another type and at the end.
  void ProcessEvents();

  void PostButtonEvent(int type, int flagA, int flagB, int valueC, float x, float y,
                       int source);
  void PostWheelEvent(int type, int flagA, int flagB, int valueC, float x, float y,
                      int source, int16_t delta);
  void PostLeaveEvent();
  void PostSizeEvent(int width, int height);
  void PostReserved2Event();
  void PostCloseEvent();
  void PostPointerEvent(void* pointer);
  void PostCharEvent(int character);
  void PostIntEvent(int value);
  void PostEventRecord(const ViewEventRecord& record) { Append(record); }
  // Host hooks: timers and the note after a view is created or closed; nothing here
  // drives them.
  void SetTimer(int, int) {}
  void KillTimer(int) {}
  void OnViewCreatedOrClosed(int) {}

  virtual void OnCreate() = 0;
  virtual void OnClose() = 0;
  virtual void OnSize(int kind, int width, int height) = 0;
  virtual void OnKeyDown(int code, int value) = 0;
  virtual void OnKeyUp(int code, int value) = 0;
  virtual void OnButton2Click(int source, int x, int y) = 0;
  virtual void OnButton2Down(int source, int x, int y, int a, int b) = 0;
  virtual void OnButton2Up(int source, int x, int y, int a, int b) = 0;
  virtual void OnButton1Down(int source, int x, int y, int a, int b) = 0;
  virtual void OnButton1Up(int source, int x, int y, int a, int b) = 0;
  virtual void OnButton3Down(int source, int x, int y, int a, int b) = 0;
  virtual void OnButton3Up(int source, int x, int y, int a, int b) = 0;
  virtual bool OnMouseWheel(int source, int16_t delta, int x, int y) = 0;
  virtual void OnMouseMove(int source, int x, int y, int a, int b) = 0;
  virtual void OnMouseLeave() = 0;
  virtual void OnReserved1() = 0;
  virtual void OnChar(int character) = 0;
  virtual void OnReserved2() = 0;

 private:
  void Dispatch(const ViewEventRecord& r);

  HostViewRecord* host_;
};

/// The one concrete window: owns its view logic object.
class CTavoView : public CTavoDialog {
 public:
  /// Makes a view logic object of its own.
  explicit CTavoView(HostViewRecord* host);
  ~CTavoView() override;

  /// Destroys the owned object's render view and the object, then owns `object`.
  void AttachViewObject(CTavoViewObject* object);
  CTavoViewObject* GetViewObject() const { return viewObject_; }
  void OnCreate() override;
  void OnClose() override;
  void OnSize(int kind, int width, int height) override;
  void OnKeyDown(int code, int value) override;
  void OnKeyUp(int code, int value) override;
  void OnButton2Click(int source, int x, int y) override;
  void OnButton2Down(int source, int x, int y, int a, int b) override;
  void OnButton2Up(int source, int x, int y, int a, int b) override;
  void OnButton1Down(int source, int x, int y, int a, int b) override;
  void OnButton1Up(int source, int x, int y, int a, int b) override;
  void OnButton3Down(int source, int x, int y, int a, int b) override;
  void OnButton3Up(int source, int x, int y, int a, int b) override;
  bool OnMouseWheel(int source, int16_t delta, int x, int y) override;
  void OnMouseMove(int source, int x, int y, int a, int b) override;
  void OnMouseLeave() override;
  void OnReserved1() override {}
  void OnChar(int character) override;
  void OnReserved2() override {}
  virtual void DetachRenderers();
  virtual void AttachRenderers();
  void SendOperation(int code);
  /// Nested animations share one 33 ms timer (id 100001).
  void BeginAnimation();
  void EndAnimation();
  int GetAnimationCount() const { return animationCount_; }

 private:
  CTavoViewObject* viewObject_ = nullptr;
  int animationCount_ = 0;
};

class CInteractorStyleImage;
class CViewAgency;
class CWindowInteractor;

/// Per thread (registry id 26): builds and destroys the interaction triple of each view
/// logic object.
/// Threads: its own thread only.
class CInteractionRegistry {
 public:
  struct Triple {
    CWindowInteractor* interactor;
    CViewAgency* agency;
    CInteractorStyleImage* style;
  };
  static CInteractionRegistry* GetInstance(bool make);
  static void ReleaseInstance();
  CInteractionRegistry() = default;
  ~CInteractionRegistry();
  CInteractionRegistry(const CInteractionRegistry&) = delete;
  CInteractionRegistry& operator=(const CInteractionRegistry&) = delete;

  /// The triple's interactor id (1, 2, ...).
  int create_interaction_triple(CTavoViewObject* view, int viewId);
  void destroy_interaction_triple(int id);
  CWindowInteractor* FindInteractor(int id) const;
  /// The notifier of the image style of that triple.
  void SetStyleData(int id, void* notifier);
  void SetStyleFlag(int id, bool flag);
  size_t Size() const { return triples_.size(); }

 private:
  const Triple* Find(int id) const;
  int nextId_ = 1;
  std::list<Triple> triples_;
};
