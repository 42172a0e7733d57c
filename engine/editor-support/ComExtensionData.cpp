/*
 * Keeps a node's action tag in a separate reference-counted record owned by a component. Creation
 * goes through init, which makes the record with tag 0 and retains it; the tag calls then work on
 * that record until onRemove or the destructor releases it.
 */
#include "engine/editor-support/ComExtensionData.h"

#include <new>

#include "engine/base/ObjectFactory.h"

namespace studio {

namespace timeline {

ActionTimelineData* ActionTimelineData::create(int actionTag) {
  auto* data = new (std::nothrow) ActionTimelineData();
  if (data && data->init(actionTag)) {
    data->autorelease();
    return data;
  }
  delete data;
  return nullptr;
}

bool ActionTimelineData::init(int actionTag) {
  actionTag_ = actionTag;
  return true;
}

}  // namespace timeline

ComExtensionData::ComExtensionData() { setName(kName); }

ComExtensionData::~ComExtensionData() {
  if (timelineData_) timelineData_->release();
}

ComExtensionData* ComExtensionData::create() {
  ge::ObjectFactory::TInfo(kName, &ComExtensionData::createInstance);
  auto* component = new (std::nothrow) ComExtensionData();
  if (component && component->init()) {
    component->autorelease();
    return component;
  }
  delete component;
  return nullptr;
}

ge::Ref* ComExtensionData::createInstance() { return create(); }

bool ComExtensionData::init() {
  if (!timelineData_) {
    timelineData_ = timeline::ActionTimelineData::create(0);
    if (!timelineData_) return false;
    // The record arrives autoreleased, so without this retain it would be freed when the pool
    // drains and the pointer would dangle.
    timelineData_->retain();
  }
  return true;
}

void ComExtensionData::onRemove() {
  if (timelineData_) timelineData_->release();
  // Clearing the pointer stops the destructor from releasing a second time.
  timelineData_ = nullptr;
}

void ComExtensionData::setActionTag(int actionTag) {
  if (timelineData_) timelineData_->setActionTag(actionTag);
}

int ComExtensionData::getActionTag() const {
  return timelineData_ ? timelineData_->getActionTag() : 0;
}

}  // namespace studio
