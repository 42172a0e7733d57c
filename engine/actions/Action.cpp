/*
 * Supplies neutral defaults for actions: the base counts as done at once, ignores steps and
 * updates, offers neither copy nor reverse, and merely tracks the node it works on.
 */
#include "engine/actions/Action.h"

#include "engine/base/StringUtils.h"

namespace ge {

Action::Action() = default;
Action::~Action() = default;

std::string Action::description() const {
  return StringUtils::format("<Action | Tag = %d", tag_);
}

Action* Action::clone() const { return nullptr; }
Action* Action::reverse() const { return nullptr; }
bool Action::isDone() const { return true; }

void Action::startWithTarget(Node* target) {
  originalTarget_ = target;
  target_ = target;
}

void Action::stop() { target_ = nullptr; }
void Action::step(float) {}
void Action::update(float) {}

}  // namespace ge
