/*
 * Checks the number, time and scene-tree helpers. The tree helpers are given TreeNode, a small
 * local type with just the members they call, so no real scene graph is needed. Nodes live on the
 * stack and link to their children by plain pointers, which own nothing.
 */
#include "engine/base/Utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Utils, NextPowerOfTwo) {
  // A power of two maps to itself and other values go up to the next one; 0 stays 0.
  static const struct { int in, out; } cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {1025, 2048}, {1 << 20, 1 << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, ge::geNextPOT(c.in)) << c.in;
}

TEST(Utils, AtofKeepsSevenDecimals) {
  // Further decimals are cut, not rounded: rounding the first input would give 1.2345679.
  static const struct { const char* in; double out; } cases[] = {
      {"1.23456789012", 1.2345678}, {"3", 3.0}, {"-0.5", -0.5}, {"2.5e3", 2500.0},
      {"abc", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.out, ge::utils::atof(c.in)) << c.in;
  EXPECT_EQ(0.0, ge::utils::atof(nullptr));
  std::string longText(300, '1');
  // 255 ones are about 1.1e254, so the shortened text still passes the limit.
  EXPECT_GT(ge::utils::atof(longText.c_str()), 1e250) << "cut to 255 characters";
}

TEST(Utils, ClocksAgree) {
  // Read before and after the millisecond clock to bracket it, so the check doesn't depend on how
  // long the calls take.
  const double before = ge::utils::gettime();
  const long long ms = ge::utils::getTimeInMilliseconds();
  const double after = ge::utils::gettime();
  // The millisecond clock reads between the two, give or take its rounding.
  EXPECT_GE(static_cast<double>(ms) / 1000.0, before - 0.001);
  EXPECT_LE(static_cast<double>(ms) / 1000.0, after + 0.001);
}

}  // namespace

namespace {

// The parts of a scene-graph node the two tree helpers read.
struct TreeNode {
  TreeNode(std::string n, bool v = true, ge::Size c = ge::Size(), ge::Vec2 offset = ge::Vec2())
      : name(std::move(n)), visible(v), content(c), worldOffset(offset) {}

  std::string name;
  bool visible = true;
  ge::Size content;
  ge::Vec2 worldOffset;  // node-to-world is a translation here
  std::vector<TreeNode*> children;

  std::vector<TreeNode*>& getChildren() { return children; }
  bool isVisible() const { return visible; }
  ge::Size getContentSize() const { return content; }
  ge::AffineTransform getNodeToWorldAffineTransform() const {
    return ge::AffineTransformMake(1, 0, 0, 1, worldOffset.x, worldOffset.y);
  }
  void enumerateChildren(const std::string& wanted, const std::function<bool(TreeNode*)>& cb) {
    for (TreeNode* c : children) {
      // A callback that returns true ends the loop over this node's children. To collect every
      // match it must return false, and the search then also goes down into the matching node.
      if (c->name == wanted && cb(c)) return;
      c->enumerateChildren(wanted, cb);
    }
  }
};

TEST(Utils, CascadeBoundingBoxMergesVisibleDescendants) {
  TreeNode root{"root", true, ge::Size(10, 10), ge::Vec2(0, 0)};
  TreeNode child{"child", true, ge::Size(5, 5), ge::Vec2(20, 30)};
  TreeNode hidden{"hidden", false, ge::Size(100, 100), ge::Vec2(-50, -50)};
  // Its position would pull the origin to -70 if a box without area were merged.
  TreeNode empty{"empty", true, ge::Size(0, 0), ge::Vec2(-70, -70)};
  TreeNode grandchild{"g", true, ge::Size(1, 1), ge::Vec2(40, 2)};
  child.children.push_back(&grandchild);
  root.children = {&child, &hidden, &empty};
  // Boxes are in world coordinates: the root covers 0 to 10 both ways, the child x 20 to 25 and y
  // 30 to 35, the grandchild x 40 to 41 and y 2 to 3. Together they span 41 by 35.
  const ge::Rect box = ge::utils::getCascadeBoundingBox(&root);
  EXPECT_FLOAT_EQ(0, box.origin.x);
  EXPECT_FLOAT_EQ(0, box.origin.y);
  EXPECT_FLOAT_EQ(41, box.size.width) << "the grandchild reaches x = 41";
  EXPECT_FLOAT_EQ(35, box.size.height) << "the child reaches y = 35; hidden and empty add nothing";
}

TEST(Utils, FindChildrenCollectsEveryMatch) {
  TreeNode root{"root"};
  TreeNode a{"btn"}, b{"other"}, c{"btn"};
  b.children.push_back(&c);
  root.children = {&a, &b};
  const std::vector<TreeNode*> found = ge::utils::findChildren(root, "btn");
  ASSERT_EQ(2u, found.size());
  // Matches come in depth-first order, so a precedes c, which sits below the non-matching b.
  EXPECT_EQ(&a, found[0]);
  EXPECT_EQ(&c, found[1]);
}

}  // namespace
