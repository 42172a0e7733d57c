#pragma once
#include <string>

#include "engine/base/Ref.h"

namespace rzImageSDK {

/// Base of the image SDK's shared objects: a reference-counted engine object with an int
/// tag and a name. Subclasses are made in two steps (construct, then init) and run clear
/// from their destructor.
class rzObject : public ge::Ref {
 public:
  ~rzObject() override;

  /// Frees what the object holds; the base does nothing.
  virtual void clear();
  /// Tag -1, empty name, then onInit. @return true.
  virtual bool init();
  /// Hook run at the end of init; empty.
  virtual void onInit();

  int getTag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const std::string& getName() const { return name_; }
  virtual void setName(const std::string& name) { name_ = name; }

 protected:
  rzObject();

 private:
  int tag_ = -1;
  std::string name_;
};

}  // namespace rzImageSDK
