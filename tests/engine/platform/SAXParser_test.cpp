/*
 * Checks which events the SAX parser sends to its delegator, and in what order. The recorder turns
 * each callback into one line of text, so a whole document is compared as a list. The delegator is
 * set before parse, and the events have arrived by the time parse returns.
 */
#include "engine/platform/SAXParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "tests/support/TempDir.h"

namespace {

// Records every event as one line.
class Recorder : public ge::SAXDelegator {
 public:
  std::vector<std::string> events;
  void* context = nullptr;

  void startElement(void* ctx, const char* name, const char** atts) override {
    context = ctx;
    std::string e = std::string("start ") + name;
    // Attributes come as a flat list of name, value, name, value, ended by null. An element
    // without attributes still needs a valid pointer to that null.
    for (const char** a = atts; *a; a += 2) e += std::string(" ") + a[0] + "=" + a[1];
    events.push_back(e);
  }
  void endElement(void*, const char* name) override {
    events.push_back(std::string("end ") + name);
  }
  void textHandler(void*, const char* s, size_t len) override {
    // The length bounds the text, so no terminator is assumed.
    events.push_back("text " + std::string(s, len));
  }
};

TEST(SAXParser, ReportsElementsAttributesAndText) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<map w=\"4\" h=\"2\"><!-- note --><layer name=\"a&amp;b\"/>"
      "<data>x &amp; y<!-- inside --></data></map>";
  ge::SAXParser parser;
  ASSERT_TRUE(parser.init("UTF-8"));
  Recorder recorder;
  parser.setDelegator(&recorder);
  ASSERT_TRUE(parser.parse(xml.data(), xml.size()));
  // Comments produce no event, and a self-closing element gives both a start and an end.
  EXPECT_EQ((std::vector<std::string>{"start map w=4 h=2", "start layer name=a&b", "end layer",
                                      "start data", "text x & y", "end data", "end map"}),
            recorder.events);
  EXPECT_EQ(&parser, recorder.context);
}

TEST(SAXParser, MalformedDocumentsGiveNoEvents) {
  ge::SAXParser parser;
  Recorder recorder;
  parser.setDelegator(&recorder);
  // Both start tags come before the mismatch, yet neither is reported, so the document must be
  // found well formed before the first event goes out.
  const std::string xml = "<a><b></a>";
  EXPECT_FALSE(parser.parse(xml.data(), xml.size()));
  EXPECT_TRUE(recorder.events.empty());
}

TEST(SAXParser, ParsesFiles) {
  zxtest::TempHome home;
  const std::string path = home.path() + "/map.tmx";
  ASSERT_TRUE(zxtest::writeFile(path, "<m><t> kept  </t></m>"));
  // Parsing works here without a call to init.
  ge::SAXParser parser;
  Recorder recorder;
  parser.setDelegator(&recorder);
  EXPECT_TRUE(parser.parse(path));
  EXPECT_EQ((std::vector<std::string>{"start m", "start t", "text  kept  ", "end t", "end m"}),
            recorder.events);
  EXPECT_FALSE(parser.parse(home.path() + "/missing.tmx"));
  // Drops the shared instance while the temporary home still exists.
  ge::FileUtils::destroyInstance();
}

}  // namespace
