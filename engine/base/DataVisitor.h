#pragma once

namespace ge {

class __Array;

/// Walks the engine's data objects: each object hands itself to the visit of its kind.
class DataVisitor {
 public:
  virtual ~DataVisitor() = default;
  virtual void visit(const __Array* array) { (void)array; }
};

}  // namespace ge
