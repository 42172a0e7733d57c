#pragma once

namespace ge {

class __Array;
class __Integer;
class __String;

/// Receives the engine's data objects by kind: an object's acceptVisitor calls the visit
/// for its own kind. Every visit does nothing unless overridden.
class DataVisitor {
 public:
  virtual ~DataVisitor() = default;
  virtual void visit(const __String* value) { (void)value; }
  virtual void visit(const __Array* value) { (void)value; }
  virtual void visit(const __Integer* value) { (void)value; }
};

}  // namespace ge
