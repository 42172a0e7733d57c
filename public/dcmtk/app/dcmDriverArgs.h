#pragma once
// Argument vectors of the drivers: N buffers of 256 bytes and N pointers to them.
#include <cstring>
#include <string>
#include <vector>

namespace dcmSDK {

class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& args)
      : buffers_(args.size() * 256, '\0'), pointers_(args.size()) {
    for (size_t i = 0; i < args.size(); ++i) {
      char* slot = &buffers_[i * 256];
      strncpy(slot, args[i].c_str(), 255);
      pointers_[i] = slot;
    }
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<char> buffers_;
  std::vector<char*> pointers_;
};

}  // namespace dcmSDK
