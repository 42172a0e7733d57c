// The letters of a view's four edges by body pose and entry, from the table of world axes
// per pose and entry, and the swap of the right and left letters on diagonals.
#include <gtest/gtest.h>

#include <string>

#include "public/imageSDK/viewer/rzRenderWindow.h"

namespace {

using rzImageSDK::rzRenderWindow;

struct Row {
  const char* name;
  int pose, entry;
  ge::Vec3 right, down;
  const char* top;
  const char* rightLetters;
  const char* bottom;
  const char* left;
};

// Letters of the world axes (positive, negative), head first: supine x L R, y S I, z A P;
// prone R L, S I, P A; decubitus right P A, S I, L R; decubitus left A P, S I, R L. Feet
// first: supine R L, I S, A P; prone L R, I S, P A; decubitus right A P, I S, L R;
// decubitus left P A, I S, R L. An unspecified entry reads as head-first supine.
const ge::Vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);
const Row kRows[] = {
    // The default camera: right +x, down +y, so the top is -y.
    {"HeadFirstSupine", 0, 0, kX, kY, "I", "L", "S", "R"},
    {"HeadFirstProne", 1, 0, kX, kY, "I", "R", "S", "L"},
    {"HeadFirstDecubitusRight", 2, 0, kX, kY, "I", "P", "S", "A"},
    {"HeadFirstDecubitusLeft", 3, 0, kX, kY, "I", "A", "S", "P"},
    {"FeetFirstSupine", 0, 1, kX, kY, "S", "R", "I", "L"},
    {"FeetFirstProne", 1, 1, kX, kY, "S", "L", "I", "R"},
    {"FeetFirstDecubitusRight", 2, 1, kX, kY, "S", "A", "I", "P"},
    {"FeetFirstDecubitusLeft", 3, 1, kX, kY, "S", "P", "I", "A"},
    {"UnspecifiedEntryIsHeadFirstSupine", 3, 2, kX, kY, "I", "L", "S", "R"},
    {"OtherEntryValuesAreFeetFirst", 0, 7, kX, kY, "S", "R", "I", "L"},
    // Looking along y, down along z: supine top P, prone top A.
    {"HeadFirstSupineAlongY", 0, 0, kX, kZ, "P", "L", "A", "R"},
    {"HeadFirstProneAlongY", 1, 0, kX, kZ, "A", "R", "P", "L"},
    {"FeetFirstDecubitusLeftAlongX", 3, 1, kZ, kY, "S", "R", "I", "L"},
    // Two letters from the two strongest components; tiny components count as zero.
    {"ObliqueRightTwoLetters", 0, 0, ge::Vec3(0.8f, 0, 0.6f), ge::Vec3(0, 1, 0.000005f), "I",
     "LA", "S", "RP"},
    {"NegativeComponents", 0, 0, ge::Vec3(-0.6f, 0, -0.8f), ge::Vec3(0, 0.8f, -0.6f), "IA",
     "PR", "SP", "AL"},
    // Diagonal up and right: the right letters would repeat the bottom's first, so they
    // swap places, and so do the left ones.
    {"DiagonalSwap", 0, 0, ge::Vec3(0.70710678f, -0.70710678f, 0),
     ge::Vec3(0.70710678f, 0.70710678f, 0), "RI", "IL", "LS", "SR"},
};

class rzOrientationLetters : public ::testing::TestWithParam<Row> {};

TEST_P(rzOrientationLetters, EdgesGetTheLettersOfTheirDirections) {
  const Row& r = GetParam();
  std::string labels[4];
  rzRenderWindow::orientationLabels(r.right, r.down, r.pose, r.entry, labels);
  EXPECT_EQ(r.top, labels[rzRenderWindow::kTop]);
  EXPECT_EQ(r.rightLetters, labels[rzRenderWindow::kRight]);
  EXPECT_EQ(r.bottom, labels[rzRenderWindow::kBottom]);
  EXPECT_EQ(r.left, labels[rzRenderWindow::kLeft]);
}

INSTANTIATE_TEST_SUITE_P(Poses, rzOrientationLetters, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
