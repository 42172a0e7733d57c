/*
 * Wraps a node class so that its draw and lifecycle calls append tagged names to a log vector
 * shared between nodes, which a test can flatten into one string and compare to check call order.
 */
#pragma once
#include <string>
#include <vector>

#include "engine/2d/ProtectedNode.h"

namespace zxtest {

/// A node that writes its name to a shared log when it draws, enters, exits or is cleaned.
template <class Base>
class Recording : public Base {
 public:
  static Recording* create(const std::string& name, std::vector<std::string>* log) {
    auto* node = new Recording(log);
    node->init();
    node->setName(name);
    node->autorelease();
    return node;
  }
  // Base::draw is not called, so the log line replaces what the base would draw, unlike the
  // lifecycle hooks, which log first and then hand on to Base.
  void draw(ge::Renderer*, const ge::Mat4&, uint32_t) override { log_->push_back(this->getName()); }
  void onEnter() override {
    log_->push_back("enter " + this->getName());
    Base::onEnter();
  }
  void onEnterTransitionDidFinish() override {
    log_->push_back("done " + this->getName());
    Base::onEnterTransitionDidFinish();
  }
  void onExitTransitionDidStart() override {
    log_->push_back("exitStart " + this->getName());
    Base::onExitTransitionDidStart();
  }
  void onExit() override {
    log_->push_back("exit " + this->getName());
    Base::onExit();
  }
  void cleanup() override {
    log_->push_back("cleanup " + this->getName());
    Base::cleanup();
  }

 private:
  explicit Recording(std::vector<std::string>* log) : log_(log) {}
  // Borrowed from the caller, so the vector must outlive the node, up to its last exit or cleanup.
  std::vector<std::string>* log_;
};

using RecNode = Recording<ge::Node>;
using RecProtected = Recording<ge::ProtectedNode>;

inline std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& item : v) s += (s.empty() ? "" : ",") + item;
  return s;
}

}  // namespace zxtest
