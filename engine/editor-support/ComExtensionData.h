#pragma once

#include <string>

#include "engine/2d/Component.h"
#include "engine/base/Ref.h"

namespace studio {
namespace timeline {

/// One action tag, held by reference; the JSON layout road gives it to nodes as their
/// user object.
class ActionTimelineData : public ge::Ref {
 public:
  static ActionTimelineData* create(int actionTag);
  virtual void setActionTag(int actionTag) { actionTag_ = actionTag; }
  virtual int getActionTag() const { return actionTag_; }
  virtual bool init(int actionTag);

 private:
  int actionTag_ = 0;
};

}  // namespace timeline

/// The component every node built from a binary layout carries ("ComExtensionData"):
/// the node's custom property text and its action tag, by which timelines find it.
/// Threads: main thread only.
class ComExtensionData : public ge::Component {
 public:
  static constexpr const char* kName = "ComExtensionData";
  static ComExtensionData* create();
  /// The object-factory creator.
  static ge::Ref* createInstance();

  ComExtensionData();
  ~ComExtensionData() override;

  bool init() override;
  void onEnter() override {}
  void onExit() override {}
  void onAdd() override {}
  /// Drops the action-tag record; the component then reads tag 0.
  void onRemove() override;

  virtual void setCustomProperty(const std::string& property) { customProperty_ = property; }
  virtual std::string getCustomProperty() const { return customProperty_; }
  /// A no-op after onRemove.
  virtual void setActionTag(int actionTag);
  virtual int getActionTag() const;

 private:
  std::string customProperty_;
  timeline::ActionTimelineData* timelineData_ = nullptr;  // retained
};

}  // namespace studio
