// Timers, pausing, colour and opacity, program state and components of Node.
#include "engine/2d/Component.h"
#include "engine/2d/ComponentContainer.h"
#include "engine/2d/Node.h"
#include "engine/2d/NodeActionLink.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/Service.h"
#include "engine/renderer/GLProgramState.h"

namespace ge {

// ---- Actions --------------------------------------------------------------------------

namespace {

// Null until setNodeActions() is called. It is a plain pointer, neither retained nor released
// here, so whoever sets it must keep the object alive while nodes still use it.
NodeActions* s_nodeActions = nullptr;  // main thread only

}  // namespace

void setNodeActions(NodeActions* actions) { s_nodeActions = actions; }
NodeActions* getNodeActions() { return s_nodeActions; }
// Returns a reference, so the methods below call it without a null test; getNodeActions() hands
// out the raw pointer, which may be null. They test actionManager_ first, so a node with no
// manager does not need the service.
NodeActions& nodeActions() {
  return requireService(s_nodeActions, "node actions (connectActions)");
}

// Actions are not carried over to the new manager: those of this node are removed from the old
// one. Setting the same manager again returns early, so running actions survive it.
void Node::setActionManager(ActionManager* manager) {
  if (manager == actionManager_) return;
  if (actionManager_) {
    // Must come before the release, which may drop the last reference to the old manager.
    nodeActions().removeAllActionsFromTarget(actionManager_, this);
    nodeActions().asRef(actionManager_)->release();
  }
  if (manager) nodeActions().asRef(manager)->retain();
  actionManager_ = manager;
}

Action* Node::runAction(Action* action) {
  // A node that is not running passes true here, so the action is added paused and starts when
  // onEnter() calls resume(). Without a manager the action is not started, yet it is still
  // returned to the caller.
  if (actionManager_ && action) nodeActions().addAction(actionManager_, action, this, !running_);
  return action;
}

void Node::stopAllActions() {
  if (actionManager_) nodeActions().removeAllActionsFromTarget(actionManager_, this);
}

void Node::stopAction(Action* action) {
  if (actionManager_) nodeActions().removeAction(actionManager_, action);
}

void Node::stopActionByTag(int tag) {
  if (actionManager_) nodeActions().removeActionByTag(actionManager_, tag, this);
}

void Node::stopAllActionsByTag(int tag) {
  if (actionManager_) nodeActions().removeAllActionsByTag(actionManager_, tag, this);
}

void Node::stopActionsByFlags(unsigned int flags) {
  // A mask of 0 selects no action, so the manager is not asked.
  if (flags != 0 && actionManager_)
    nodeActions().removeActionsByFlags(actionManager_, flags, this);
}

Action* Node::getActionByTag(int tag) {
  return actionManager_ ? nodeActions().getActionByTag(actionManager_, tag, this) : nullptr;
}

Action* Node::getActionByName(const std::string& name) {
  return actionManager_ ? nodeActions().getActionByName(actionManager_, name, this) : nullptr;
}

ssize_t Node::getNumberOfRunningActions() const {
  return actionManager_ ? nodeActions().getNumberOfRunningActionsInTarget(actionManager_, this)
                        : 0;
}

// ---- Timers -----------------------------------------------------------------------------

void Node::scheduleUpdateWithPriority(int priority) {
  // As with actions, a node outside the running tree registers paused and waits for resume().
  if (scheduler_) scheduler_->scheduleUpdate(this, priority, !running_);
}

void Node::unscheduleUpdate() {
  if (scheduler_) scheduler_->unscheduleUpdate(this);
}

void Node::schedule(SEL_SCHEDULE selector) { schedule(selector, 0.0f, kRepeatForever, 0.0f); }

void Node::schedule(SEL_SCHEDULE selector, float interval) {
  schedule(selector, interval, kRepeatForever, 0.0f);
}

void Node::schedule(SEL_SCHEDULE selector, float interval, unsigned int repeat, float delay) {
  // The timer overloads taking a selector all end here. repeat counts the calls after the first:
  // kRepeatForever has no end, while scheduleOnce() passes 0 and gets a single call.
  if (scheduler_) scheduler_->scheduleSelector(selector, this, interval, repeat, delay, !running_);
}

void Node::scheduleOnce(SEL_SCHEDULE selector, float delay) { schedule(selector, 0.0f, 0, delay); }

void Node::schedule(const std::function<void(float)>& callback, const std::string& key) {
  schedule(callback, 0.0f, kRepeatForever, 0.0f, key);
}

void Node::schedule(const std::function<void(float)>& callback, float interval,
                    const std::string& key) {
  schedule(callback, interval, kRepeatForever, 0.0f, key);
}

// A std::function cannot be compared with another, so the key is what identifies the timer later
// in unschedule() and isScheduled().
void Node::schedule(const std::function<void(float)>& callback, float interval,
                    unsigned int repeat, float delay, const std::string& key) {
  if (scheduler_) scheduler_->schedule(callback, this, interval, repeat, delay, !running_, key);
}

void Node::scheduleOnce(const std::function<void(float)>& callback, float delay,
                        const std::string& key) {
  schedule(callback, 0.0f, 0, delay, key);
}

void Node::unschedule(SEL_SCHEDULE selector) {
  if (selector == nullptr || !scheduler_) return;
  scheduler_->unschedule(selector, this);
}

void Node::unschedule(const std::string& key) {
  if (scheduler_) scheduler_->unschedule(key, this);
}

void Node::unscheduleAllCallbacks() {
  if (scheduler_) scheduler_->unscheduleAllForTarget(this);
}

bool Node::isScheduled(SEL_SCHEDULE selector) const {
  // The scheduler takes a non-const target although the query does not change the node, hence the
  // cast. A node without a scheduler reports false.
  return scheduler_ && scheduler_->isScheduled(selector, const_cast<Node*>(this));
}

bool Node::isScheduled(const std::string& key) const {
  return scheduler_ && scheduler_->isScheduled(key, const_cast<Node*>(this));
}

// Timers are dropped with the old scheduler, not moved, so callers have to schedule again after a
// change. They are removed before the release, because that may destroy the scheduler.
void Node::setScheduler(Scheduler* scheduler) {
  if (scheduler == scheduler_) return;
  if (scheduler_) {
    scheduler_->unscheduleAllForTarget(this);
    scheduler_->release();
  }
  if (scheduler) scheduler->retain();
  scheduler_ = scheduler;
}

// Same pattern as setScheduler(): listeners registered for this node are removed from the old
// dispatcher and not added to the new one.
void Node::setEventDispatcher(EventDispatcher* dispatcher) {
  if (dispatcher == eventDispatcher_) return;
  if (eventDispatcher_) {
    eventDispatcher_->removeEventListenersForTarget(this);
    eventDispatcher_->release();
  }
  if (dispatcher) dispatcher->retain();
  eventDispatcher_ = dispatcher;
}

// Stops timers, actions and listeners of this node alone and leaves running_ unchanged. Children
// are not touched; onExit() reaches them by its own recursion.
void Node::pause() {
  if (scheduler_) scheduler_->pauseTarget(this);
  if (actionManager_) nodeActions().pauseTarget(actionManager_, this);
  if (eventDispatcher_) eventDispatcher_->pauseEventListenersForTarget(this);
}

// Counterpart of pause(), called by onEnter(). It also wakes whatever was registered paused while
// the node was not yet running.
void Node::resume() {
  if (scheduler_) scheduler_->resumeTarget(this);
  if (actionManager_) nodeActions().resumeTarget(actionManager_, this);
  if (eventDispatcher_) eventDispatcher_->resumeEventListenersForTarget(this);
}

void Node::update(float delta) {
  if (componentContainer_ && !componentContainer_->isEmpty()) componentContainer_->visit(delta);
}

// ---- Colour and opacity -----------------------------------------------------------------

void Node::setOpacity(uint8_t opacity) {
  // realOpacity_ keeps the value that was asked for. displayedOpacity_ is only a first value here,
  // since the cascade update computes it again from the parent.
  displayedOpacity_ = realOpacity_ = opacity;
  updateCascadeOpacity();
}

// Scales the node's own opacity by the parent's and drops the fraction: 128 under a parent of 128
// gives 16384 / 255 = 64.25, stored as 64. Children receive the product, so opacities multiply
// down the tree until a node with cascading off.
void Node::updateDisplayedOpacity(uint8_t parentOpacity) {
  displayedOpacity_ = static_cast<uint8_t>(realOpacity_ * parentOpacity / 255.0);
  updateColor();
  if (cascadeOpacityEnabled_)
    for (Node* child : children_) child->updateDisplayedOpacity(displayedOpacity_);
}

void Node::setCascadeOpacityEnabled(bool enabled) {
  if (cascadeOpacityEnabled_ == enabled) return;
  cascadeOpacityEnabled_ = enabled;
  if (enabled)
    updateCascadeOpacity();
  else
    disableCascadeOpacity();
}

void Node::updateCascadeOpacity() {
  uint8_t parentOpacity = 255;
  // The parent counts only if it cascades; otherwise the factor stays 255, which leaves
  // realOpacity_ unchanged.
  if (parent_ && parent_->isCascadeOpacityEnabled()) parentOpacity = parent_->getDisplayedOpacity();
  updateDisplayedOpacity(parentOpacity);
}

void Node::disableCascadeOpacity() {
  displayedOpacity_ = realOpacity_;
  // A factor of 255 gives the children back their own opacity. A child that cascades itself still
  // passes its value on to its own children.
  for (Node* child : children_) child->updateDisplayedOpacity(255);
}

void Node::setColor(const Color3B& color) {
  displayedColor_ = realColor_ = color;
  updateCascadeColor();
}

// Works per channel as opacity does: red 200 under a parent red of 128 gives 25600 / 255 = 100.39,
// stored as 100.
void Node::updateDisplayedColor(const Color3B& parentColor) {
  displayedColor_.r = static_cast<uint8_t>(realColor_.r * parentColor.r / 255.0);
  displayedColor_.g = static_cast<uint8_t>(realColor_.g * parentColor.g / 255.0);
  displayedColor_.b = static_cast<uint8_t>(realColor_.b * parentColor.b / 255.0);
  updateColor();
  if (cascadeColorEnabled_)
    for (Node* child : children_) child->updateDisplayedColor(displayedColor_);
}

void Node::setCascadeColorEnabled(bool enabled) {
  if (cascadeColorEnabled_ == enabled) return;
  cascadeColorEnabled_ = enabled;
  if (enabled)
    updateCascadeColor();
  else
    disableCascadeColor();
}

void Node::updateCascadeColor() {
  // White is the neutral factor, used for a root node or under a parent that does not cascade
  // colour.
  Color3B parentColor(255, 255, 255);
  if (parent_ && parent_->isCascadeColorEnabled()) parentColor = parent_->getDisplayedColor();
  updateDisplayedColor(parentColor);
}

void Node::disableCascadeColor() {
  for (Node* child : children_) child->updateDisplayedColor(Color3B(255, 255, 255));
}

// ---- Program state ----------------------------------------------------------------------

void Node::setGLProgramState(GLProgramState* state) {
  // Besides saving work, this keeps the release below from dropping the last reference to the very
  // state that is being set.
  if (state == glProgramState_) return;
  if (glProgramState_) glProgramState_->release();
  glProgramState_ = state;
  if (glProgramState_) {
    glProgramState_->retain();
    glProgramState_->setNodeBinding(this);
  }
}

// The node holds a program only through a state, so the program is wrapped in one. If the present
// state already uses this program it is kept as it is.
void Node::setGLProgram(GLProgram* program) {
  if (glProgramState_ && glProgramState_->getGLProgram() == program) return;
  if (glProgramState_) glProgramState_->release();
  glProgramState_ = GLProgramState::getOrCreateWithGLProgram(program);
  if (glProgramState_) {
    // The node takes its own reference, which the next change of state or program releases.
    glProgramState_->retain();
    glProgramState_->setNodeBinding(this);
  }
}

GLProgram* Node::getGLProgram() const {
  return glProgramState_ ? glProgramState_->getGLProgram() : nullptr;
}

// ---- Components -------------------------------------------------------------------------

bool Node::addComponent(Component* component) {
  // The container is created with the first component. Until then the pointer is null, and the
  // methods below treat that as an empty container, returning false or null.
  if (!componentContainer_) componentContainer_ = new ComponentContainer(this);
  return componentContainer_->add(component);
}

bool Node::removeComponent(const std::string& name) {
  return componentContainer_ ? componentContainer_->remove(name) : false;
}

bool Node::removeComponent(Component* component) {
  return componentContainer_ ? componentContainer_->remove(component) : false;
}

void Node::removeAllComponents() {
  if (componentContainer_) componentContainer_->removeAll();
}

Component* Node::getComponent(const std::string& name) const {
  return componentContainer_ ? componentContainer_->get(name) : nullptr;
}

}  // namespace ge
