#pragma once
#include <string>

namespace ge {

/// A node that shows a text: labels and character-map labels.
class LabelProtocol {
 public:
  virtual ~LabelProtocol() = default;
  virtual void setString(const std::string& label) = 0;
  virtual const std::string& getString() const = 0;
};

}  // namespace ge
