/*
 * Keeps a chain of pipeline stages up to date by pulling: a stage visits its inputs, takes over
 * their marks, lets them update and then redoes its own work. Marking the information stale also
 * marks the pixels stale, and executeInformation runs ahead of executeData. The check methods look
 * upstream without changing a flag.
 */
#include "public/imageSDK/viewer/rzFilterObject.h"

namespace rzImageSDK {

rzFilterObject::rzFilterObject() = default;

rzFilterObject::~rzFilterObject() { rzFilterObject::clear(); }

void rzFilterObject::clear() {
  rzObject::clear();
  std::vector<rzFilterObject*> inputs;
  // The list is emptied before the references go, so code run by a release finds no half-released
  // inputs here.
  inputs.swap(inputs_);
  for (rzFilterObject* input : inputs)
    if (input) input->release();
}

bool rzFilterObject::init() {
  if (!rzObject::init()) return false;
  modified_ = true;
  dataModified_ = true;
  return true;
}

rzFilterObject* rzFilterObject::getInput(int index) const {
  if (index < 0 || index >= static_cast<int>(inputs_.size())) return nullptr;
  return inputs_[index];
}

int rzFilterObject::getInputCount() const { return static_cast<int>(inputs_.size()); }

void rzFilterObject::setInput(int index, rzFilterObject* input) {
  if (index < 0) return;
  if (index >= static_cast<int>(inputs_.size())) inputs_.resize(index + 1, nullptr);
  if (inputs_[index] == input) return;
  // Retained first, since releasing the old input could otherwise drop the last reference to the
  // new one.
  if (input) input->retain();
  if (inputs_[index]) inputs_[index]->release();
  inputs_[index] = input;
  markModified();
}

void rzFilterObject::markModified() {
  modified_ = true;
  dataModified_ = true;
}

void rzFilterObject::markDataModified() { dataModified_ = true; }

bool rzFilterObject::checkModified() const {
  if (modified_) return true;
  for (int i = 0; i < getInputCount(); ++i) {
    const rzFilterObject* input = getInput(i);
    if (input && input->checkModified()) return true;
  }
  return false;
}

bool rzFilterObject::checkDataModified() const {
  if (dataModified_) return true;
  for (int i = 0; i < getInputCount(); ++i) {
    const rzFilterObject* input = getInput(i);
    if (input && input->checkDataModified()) return true;
  }
  return false;
}

void rzFilterObject::updateInformation() {
  for (int i = 0; i < getInputCount(); ++i) {
    rzFilterObject* input = getInput(i);
    if (!input) continue;
    // An upstream change makes this stage's results stale as well.
    if (input->checkModified()) markModified();
    input->updateInformation();
  }
  if (modified_) {
    modified_ = false;
    executeInformation();
  }
}

void rzFilterObject::update() {
  for (int i = 0; i < getInputCount(); ++i) {
    rzFilterObject* input = getInput(i);
    if (!input) continue;
    // Asked before input->update(), which clears the input's flags; afterwards this stage would
    // miss the change.
    if (input->checkModified()) markModified();
    if (input->checkDataModified()) markDataModified();
    input->update();
  }
  if (modified_) {
    // Cleared first, so a getter that updates this stage from within executeInformation does not
    // start it again.
    modified_ = false;
    executeInformation();
  }
  if (dataModified_) {
    dataModified_ = false;
    executeData();
  }
}

}  // namespace rzImageSDK
