/*
 * Tests the capture helpers that need no window: writing PNG files, stamping a picture's bottom
 * right corner, and the timing log. Pictures are made in a temporary directory, changed in place
 * by stampCornerImage and read back through ge::Image. A stamp pixel carries its own row and
 * column as colours, so a test can tell which stamp pixel landed where. The timing test gathers
 * the engine's log lines through a sink into a global list.
 */
#include "public/kyui/KyCaptureFunctions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/LogSink.h"
#include "engine/platform/Image.h"
#include "tests/support/TempDir.h"

namespace {

// An RGB picture (JPEG for captures; PNG here so that pixels compare exactly) of one colour.
bool writePicture(const std::string& path, int w, int h, unsigned char grey) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3, grey);
  return KyUI::writeRGBToPNG(w, h, rgb.data(), path.c_str());
}

// An RGBA stamp whose pixel (r, k) has red r, green k and the alpha of `alpha`.
bool writeStamp(const std::string& path, int w, int h, unsigned char alpha) {
  // Rows and columns above 255 wrap when stored in a byte, so checks on a larger stamp compare the
  // low eight bits.
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r)
    for (int k = 0; k < w; ++k) {
      unsigned char* p = &rgba[(static_cast<size_t>(r) * w + k) * 4];
      p[0] = static_cast<unsigned char>(r);
      p[1] = static_cast<unsigned char>(k);
      p[2] = 7;
      p[3] = alpha;
    }
  ge::Image image;
  return image.initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), w, h, 8) &&
         image.saveToFile(path, false);
}

struct Pixel {
  int r, g, b;
};

// An unreadable file gives -1 in each channel, a value no byte can have, so a comparison with an
// expected colour fails. The offset uses the image's own depth, 3 bytes a pixel for 24 bits.
Pixel pixelAt(const std::string& path, int row, int column) {
  ge::Image image;
  if (!image.initWithImageFile(path)) return {-1, -1, -1};
  const int bpp = image.getBitPerPixel() / 8;
  const unsigned char* p = image.getData() + (static_cast<size_t>(row) * image.getWidth() + column) * bpp;
  return {p[0], p[1], p[2]};
}

// Counts in nanoseconds, so that a rewrite within the same second still shows. A missing file
// gives 0, so the picture has to exist before two times are compared.
time_t modified(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_nsec + st.st_mtime * 1000000000L : 0;
}

}  // namespace

TEST(KyCapture, WriteRGBToPNG) {
  zxtest::TempDir tmp;
  // Two pixels, red and (0, 128, 255); the uneven channels reveal a swap of red and blue.
  const unsigned char two[] = {255, 0, 0, 0, 128, 255};
  ASSERT_TRUE(KyUI::writeRGBToPNG(2, 1, two, tmp.file("two.png").c_str()));
  ge::Image image;
  ASSERT_TRUE(image.initWithImageFile(tmp.file("two.png")));
  EXPECT_EQ(2, image.getWidth());
  EXPECT_EQ(1, image.getHeight());
  EXPECT_EQ(24, image.getBitPerPixel());
  EXPECT_EQ(std::vector<unsigned char>(two, two + 6),
            std::vector<unsigned char>(image.getData(), image.getData() + 6));
  // PNG whatever the name says.
  for (const char* name : {"two.jpg", "two"}) {
    ASSERT_TRUE(KyUI::writeRGBToPNG(2, 1, two, tmp.file(name).c_str())) << name;
    std::string bytes;
    ASSERT_TRUE(zxtest::readFile(tmp.file(name), &bytes)) << name;
    EXPECT_EQ(0, bytes.compare(0, 8, "\x89PNG\r\n\x1a\n")) << name;
  }
  // A width of zero and a directory that does not exist must both be reported as false.
  EXPECT_FALSE(KyUI::writeRGBToPNG(0, 1, two, tmp.file("zero.png").c_str()));
  EXPECT_FALSE(KyUI::writeRGBToPNG(2, 1, two, tmp.file("no/such/dir/x.png").c_str()));
}

TEST(KyCapture, StampScaledCopy) {
  zxtest::TempDir tmp;
  const std::string stamp = tmp.file("stamp.png");
  ASSERT_TRUE(writeStamp(stamp, 300, 300, 255));
  const std::string small = tmp.file("small.png");
  // In both cases here s is a fifth of the picture's height: 400 / 5 = 80, and 800 / 5 = 160
  // below.
  ASSERT_TRUE(writePicture(small, 600, 400, 50));  // s = 80: unchanged
  const time_t before = modified(small);
  KyUI::stampCornerImage(small, true, stamp);
  // An equal time shows that the file was not written again, which equal pixels alone would not
  // prove.
  EXPECT_EQ(before, modified(small));

  const std::string big = tmp.file("big.png");
  ASSERT_TRUE(writePicture(big, 1000, 800, 50));  // s = 160: a 150 x 150 corner, step 2
  KyUI::stampCornerImage(big, true, stamp);
  // The stamped corner begins at row 650, column 850, which takes stamp pixel (0, 0).
  const Pixel corner = pixelAt(big, 800 - 150, 1000 - 150);
  EXPECT_EQ(0, corner.r);
  EXPECT_EQ(0, corner.g);
  // The last of the 150 steps reads stamp row and column 149 * 2 = 298, stored in a byte as 298 -
  // 256 = 42.
  const Pixel last = pixelAt(big, 799, 999);
  EXPECT_EQ((149 * 2) & 0xff, last.r);  // stamp pixel (298, 298)
  EXPECT_EQ((149 * 2) & 0xff, last.g);
  EXPECT_EQ(7, last.b);
  // Row 649 is the first one above the stamp and keeps the picture's grey.
  const Pixel outside = pixelAt(big, 800 - 151, 999);
  EXPECT_EQ(50, outside.r);
}

TEST(KyCapture, StampBlending) {
  zxtest::TempDir tmp;
  const std::string opaque = tmp.file("opaque.png");
  const std::string clear = tmp.file("clear.png");
  ASSERT_TRUE(writeStamp(opaque, 40, 20, 255));
  ASSERT_TRUE(writeStamp(clear, 40, 20, 0));
  const std::string square = tmp.file("square.png");
  ASSERT_TRUE(writePicture(square, 300, 300, 90));  // narrower than 350: unchanged
  const time_t before = modified(square);
  KyUI::stampCornerImage(square, false, opaque);
  EXPECT_EQ(before, modified(square));

  const std::string wide = tmp.file("wide.png");
  ASSERT_TRUE(writePicture(wide, 400, 120, 90));
  ASSERT_EQ(0, chmod(wide.c_str(), 0600));  // a capture: the owner's only, stamped as well
  KyUI::stampCornerImage(wide, false, opaque);
  struct stat st {};
  ASSERT_EQ(0, stat(wide.c_str(), &st));
  // Stamping changes the file, so the mode is read again afterwards to show that it was not
  // widened.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The 40 x 20 stamp is used at its own size, from row 100 and column 360. Row 105, column 369
  // therefore holds stamp pixel (5, 9), with red 5 and green 9.
  const Pixel p = pixelAt(wide, 120 - 20 + 5, 400 - 40 + 9);
  EXPECT_EQ(5, p.r);
  EXPECT_EQ(9, p.g);
  EXPECT_EQ(7, p.b);
  EXPECT_EQ(90, pixelAt(wide, 99, 399).r);  // above the stamp

  const std::string kept = tmp.file("kept.png");
  ASSERT_TRUE(writePicture(kept, 400, 120, 90));
  KyUI::stampCornerImage(kept, false, clear);
  // This corner lies under stamp pixel (19, 39). Had the alpha of 0 been ignored, red would be 19
  // and green 39 instead of 90.
  const Pixel q = pixelAt(kept, 119, 399);
  EXPECT_EQ(90, q.r);
  EXPECT_EQ(90, q.g);

  // Nothing is checked after this call; the test needs it to return.
  KyUI::stampCornerImage(tmp.file("none.png"), false, opaque);  // unreadable: nothing
}

// Global because keepEngineLine has no object to keep the lines in. It stores copies, so the text
// need not outlive the call, and the test clears the list before use.
std::vector<std::string> g_engineLog;
void keepEngineLine(const char* line) { g_engineLog.push_back(line); }

int64_t millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A mark gives the milliseconds since the last one (before any start: since 1970, cut to
// 32 bits), the end its own mark and the total since the start.
TEST(KyCapture, TimingLogMarksStepsAndTheTotal) {
  g_engineLog.clear();
  ge::TEST_setLogSink(keepEngineLine);
  const int64_t early = millisecondsSince1970();
  KyUI::logMark("before start");
  KyUI::logStart();
  // Read after logStart, so the 30 ms wait below lies wholly within the measured step.
  const int64_t started = millisecondsSince1970();
  while (millisecondsSince1970() < started + 30) std::this_thread::yield();
  KyUI::logMark("step");
  KyUI::logEnd();
  // Removes the sink before the first assertion, because a failed ASSERT returns at once and would
  // leave it installed.
  ge::TEST_setLogSink(nullptr);

  // The lines are the early mark, the start, the step, the end's own mark and the total.
  ASSERT_EQ(5u, g_engineLog.size());
  int before = 0, step = 0, end = 0, total = 0;
  ASSERT_EQ(1, std::sscanf(g_engineLog[0].c_str(), "before start:%d", &before)) << g_engineLog[0];
  // The expected time is cut to 32 bits as the mark is, so 4294967301 would become 5. Both sides
  // are widened again before the subtraction, which therefore cannot overflow.
  EXPECT_LE(std::llabs(static_cast<int64_t>(before) - static_cast<int64_t>(static_cast<int32_t>(early))), 1000)
      << g_engineLog[0];
  EXPECT_EQ("log start", g_engineLog[1]);
  ASSERT_EQ(1, std::sscanf(g_engineLog[2].c_str(), "step:%d", &step)) << g_engineLog[2];
  // One millisecond less than the wait leaves room for rounding.
  EXPECT_GE(step, 29);
  EXPECT_LT(step, 30000);
  ASSERT_EQ(1, std::sscanf(g_engineLog[3].c_str(), "end:%d", &end)) << g_engineLog[3];
  EXPECT_GE(end, 0);
  ASSERT_EQ(1, std::sscanf(g_engineLog[4].c_str(), "Total:%d ms", &total)) << g_engineLog[4];
  EXPECT_GE(total, step + end);
  EXPECT_LE(total, step + end + 1000);
}
