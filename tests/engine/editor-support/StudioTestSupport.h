#pragma once
// Helpers of the layout tests: file bytes, data blocks and one-line widget descriptions.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "engine/base/Data.h"
#include "engine/base/ObjectFactory.h"
#include "engine/ui/Widget.h"
#include "tests/support/TempDir.h"

namespace zxtest {

// A class name registered with the object factory for one test and removed at its end, so
// that the next test registering the name gets its own creator.
class FactoryNameScope {
 public:
  explicit FactoryNameScope(std::string name) : name_(std::move(name)) {}
  ~FactoryNameScope() {
    if (ge::ObjectFactory* factory = ge::ObjectFactory::getInstance())
      factory->unregisterType(name_);
  }
  FactoryNameScope(const FactoryNameScope&) = delete;
  FactoryNameScope& operator=(const FactoryNameScope&) = delete;

 private:
  std::string name_;
};

inline std::string readAll(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(readFile(path, &bytes)) << path;
  return bytes;
}

/// An exact-size copy, so the address checker sees any read past the bytes.
inline ge::Data dataOf(const std::string& bytes) {
  ge::Data data;
  data.copy(reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<ssize_t>(bytes.size()));
  return data;
}

/// Every common property a widget reader sets.
inline std::string describeWidget(const ge::ui::Widget* w) {
  char line[640];
  const auto& p = w->getPosition();
  const auto& a = w->getAnchorPoint();
  const auto& s = w->getContentSize();
  const auto& c = w->getColor();
  std::snprintf(line, sizeof line,
                "%s tag=%d action=%d z=%d pos=(%g,%g) scale=(%g,%g) skew=(%g,%g) "
                "anchor=(%g,%g) size=(%g,%g) visible=%d opacity=%d rgb=(%d,%d,%d) flip=(%d,%d) "
                "touch=%d",
                w->getName().c_str(), w->getTag(), w->getActionTag(), w->getLocalZOrder(), p.x,
                p.y, w->getScaleX(), w->getScaleY(), w->getRotationSkewX(), w->getRotationSkewY(),
                a.x, a.y, s.width, s.height, w->isVisible(), w->getOpacity(), c.r, c.g, c.b,
                w->isFlippedX(), w->isFlippedY(), w->isTouchEnabled());
  return line;
}

}  // namespace zxtest
