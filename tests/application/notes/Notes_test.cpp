// Text rules of the history and sharing panels, against hand-worked answers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "application/notes/captureList.h"
#include "application/notes/editMsg.h"
#include "application/notes/shareLink.h"
#include "application/notes/shareTo.h"

TEST(NotesShareLink, AcceptsLinksThatBeginWithTheServicePrefix) {
  const std::string base = "https://links.example.org:8443";
  static const struct {
    const char* link;
    bool ok;
  } cases[] = {
      {"https://links.example.org:8443/l.php?a1b2,3", true},
      {"https://links.example.org:8443/l.php?", true},        // exactly the prefix
      {"https://links.example.org:8443/l.php?x y", true},     // the list as it follows
      {"https://links.example.org:8443/l.php?x#frag", true},
      {"HTTPS://Links.Example.org:8443/l.php?x", false},      // byte for byte
      {"https://links.example.org:08443/l.php?x", false},
      {"https://links.example.org:8443/l.php", false},         // shorter than the prefix
      {"https://links.example.org:8443/x/l.php?x", false},
      {"https://links.example.org/l.php?x", false},
      {"http://links.example.org:8443/l.php?x", false},
      {"https://links.example.org.evil.net:8443/l.php?x", false},
      {"https://links.example.org:8443@evil.net/l.php?x", false},
      {"https://evil.net/?https://links.example.org:8443/l.php?x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, shareLink::isServiceLink(c.link, base)) << c.link;
  std::string items = "old";
  EXPECT_TRUE(shareLink::isServiceLink("https://a.org/l.php?k_1,2", "https://a.org", &items));
  EXPECT_EQ("k_1,2", items);
  EXPECT_TRUE(shareLink::isServiceLink("https://a.org/l.php?", "https://a.org", &items));
  EXPECT_EQ("", items);
  // The base is followed as written: base + "/l.php?".
  EXPECT_TRUE(shareLink::isServiceLink("https://a.org/app/l.php?k", "https://a.org/app"));
  EXPECT_TRUE(shareLink::isServiceLink("https://a.org//l.php?k", "https://a.org/"));
  EXPECT_FALSE(shareLink::isServiceLink("https://a.org/l.php?k", "https://a.org/"));
}

TEST(NotesShareLink, DisplayShortensLinksLongerThan45) {
  const std::string l45(45, 'a');
  EXPECT_EQ(l45, shareLink::displayForm(l45, 25));
  std::string l46 = "https://host/l.php?" + std::string(27, 'b');
  l46[45] = 'Z';
  ASSERT_EQ(46u, l46.size());
  EXPECT_EQ(l46.substr(0, 15) + "......" + l46.substr(21), shareLink::displayForm(l46, 25));
  EXPECT_EQ(l46.substr(0, 15) + "......" + l46.substr(31), shareLink::displayForm(l46, 15));
}

TEST(NotesShareTo, ArchiveNamesStayOneFileName) {
  static const struct {
    const char* name;
    const char* archive;
  } cases[] = {
      {"DOE^JOHN", "DOE^JOHN_20261214090503.zip"},
      {"", "20261214090503.zip"},
      {"M\xc3\xbcller^J", "M\xc3\xbcller^J_20261214090503.zip"},  // the name as given
      {"../../x", ".._.._x_20261214090503.zip"},                     // never a folder step
  };
  for (const auto& c : cases) EXPECT_EQ(c.archive, shareTo::archiveName(c.name, "20261214090503")) << c.name;
}

TEST(NotesEditMsg, LevelFramesStayBetween00And14) {
  static const struct {
    float level;
    const char* frame;
  } cases[] = {{0.0f, "00"}, {0.07f, "00"}, {0.08f, "01"}, {0.5f, "07"}, {0.99f, "13"},
               {1.0f, "14"}, {7.0f, "14"}, {-3.0f, "00"}, {NAN, "00"}, {INFINITY, "14"}};
  for (const auto& c : cases)
    EXPECT_EQ(std::string("chat/record_animate_") + c.frame + ".png", editMsg::levelFrameName(c.level))
        << c.level;
}

TEST(NotesCaptureList, VoiceBubbleWidthAndThumbnailName) {
  EXPECT_FLOAT_EQ(70.0f, captureList::voiceBubbleWidth(0));
  EXPECT_NEAR(71.67f, captureList::voiceBubbleWidth(5), 0.01f);
  EXPECT_NEAR(40.0 * std::log(31.0), captureList::voiceBubbleWidth(30), 1e-3);
  EXPECT_FLOAT_EQ(200.0f, captureList::voiceBubbleWidth(3600));
  EXPECT_EQ("/a/b/c.png", captureList::thumbnailPath("/a/b/c.dcm"));
}
