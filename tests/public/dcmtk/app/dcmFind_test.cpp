#include "public/dcmtk/app/dcmFind.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using dcmSDK::dcmFind;

namespace {

using Dump = std::map<std::string, std::string>;

std::vector<Dump> ourResponses(zxdcm::EventRecorder& rec) {
  std::vector<Dump> out;
  for (const zxdcm::RecordedEvent& e : rec.events())
    if (e.code == dcmSDK::kEventFindResponse) out.push_back(zxdcm::parseDump(e.text));
  return out;
}

// What findscu answers for the same argument vector, read back from its extracted
// response files with dcmdump.
std::vector<Dump> findscuResponses(const std::vector<std::string>& args) {
  zxtest::TempDir dir;
  std::vector<std::string> argv = {"findscu", "-X", "-od", dir.path()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  zxtest::RunResult r = zxtest::run(argv, 60);
  if (r.exitCode != 0) return {};
  std::vector<Dump> out;
  for (const std::string& f : zxdcm::listFiles(dir.path())) out.push_back(zxdcm::dumpDataset(dir.file(f)));
  return out;
}

void expectSameResponses(std::vector<Dump> ours, std::vector<Dump> theirs) {
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    for (const auto& kv : theirs[i]) {
      if (kv.first.compare(6, 5, "0000)") == 0) continue;  // group lengths
      auto it = ours[i].find(kv.first);
      ASSERT_NE(ours[i].end(), it) << "missing " << kv.first;
      EXPECT_EQ(kv.second, it->second) << kv.first;
    }
    EXPECT_NE(ours[i].end(), ours[i].find("(0020,000d)"));
  }
}

}  // namespace

TEST(DcmFindArguments, StudyAndSeriesVectors) {
  std::vector<std::string> args;
  ASSERT_TRUE(dcmFind::makeArguments("1,10.0.0.5,104,PACS,,*SMITH*", args));
  ASSERT_EQ(38u, args.size());
  EXPECT_EQ(".", args[0]);
  EXPECT_EQ("10.0.0.5", args[1]);
  EXPECT_EQ("PACS", args[4]);
  EXPECT_EQ("0008,0052=STUDY", args[11]);
  EXPECT_EQ("0010,0010=*SMITH*", args[13]);
  EXPECT_EQ("-k", args[36]);
  EXPECT_EQ("0008,1050", args[37]);

  ASSERT_TRUE(dcmFind::makeArguments("2,10.0.0.5,104,PACS,,1.2.3", args));
  ASSERT_EQ(34u, args.size());
  EXPECT_EQ("0008,0052=SERIES", args[11]);
  EXPECT_EQ("0020,000d=1.2.3", args[13]);
  EXPECT_EQ("0020,0011", args[33]);

  for (const char* bad : {"1,10.0.0.5,104,PACS,", "1,10.0.0.5,104,PACS,,x,y", "3,a,104,T,,x",
                          "12,a,104,T,,x"})
    EXPECT_FALSE(dcmFind::makeArguments(bad, args)) << bad;
  EXPECT_FALSE(dcmFind::makeArguments("1,a,104,T,," + std::string(250, 'x'), args));
}

TEST(DicomFindPeer, ClosedPortReportsFailure) {
  zxdcm::EventRecorder rec;
  const int closed = zxtest::freeLoopbackPort();
  {
    dcmFind find;
    find.findStudies("127.0.0.1", std::to_string(closed).c_str(), "QRSCP", "", "*");
    ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindFailed) == 1; }, 20));
  }
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventFindResponse));
  for (const auto& e : rec.events()) {
    if (e.code == dcmSDK::kEventFindFailed) {
      EXPECT_EQ("100", e.text);
    }
  }
}

TEST(DicomFindPeer, QrscpStudiesAndSeriesAgreeWithFindscu) {
  zxtest::TempDir tmp;
  zxdcm::CtSeries a;
  a.patientName = "Smith^John";
  a.patientID = "P1";
  zxdcm::CtSeries b = a;
  b.patientName = "Smithers^Ann";
  b.patientID = "P2";
  b.studyUID = "1.2.826.0.1.3680043.10.511.2";
  b.seriesUID = "1.2.826.0.1.3680043.10.511.2.2";
  std::vector<std::string> files = zxdcm::writeCtSeries(tmp.file("a"), a, 2, zxdcm::Encoding::ExplicitLittle);
  std::vector<std::string> more = zxdcm::writeCtSeries(tmp.file("b"), b, 2, zxdcm::Encoding::ExplicitLittle);
  files.insert(files.end(), more.begin(), more.end());
  files.push_back(zxtest::pydicomFile("CT_small.dcm"));
  zxdcm::QrscpPeer qr;
  ASSERT_TRUE(qr.start(files));
  const std::string port = std::to_string(qr.port());

  zxdcm::EventRecorder rec;
  dcmFind find;
  find.findStudies("127.0.0.1", port.c_str(), "QRSCP", "", "Smith*");
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 2; }, 20));
  std::vector<std::string> args;
  ASSERT_TRUE(dcmFind::makeArguments("1,127.0.0.1," + port + ",QRSCP,,Smith*", args));
  expectSameResponses(ourResponses(rec), findscuResponses(args));
  // Each answer ends naming its request.
  const std::string named = "\n# request [1,127.0.0.1," + port + ",QRSCP,,Smith*]\n";
  for (const zxdcm::RecordedEvent& e : rec.events())
    if (e.code == dcmSDK::kEventFindResponse)
      EXPECT_EQ(named, e.text.substr(e.text.size() - std::min(e.text.size(), named.size())));

  rec.clear();
  find.findSeries("127.0.0.1", port.c_str(), "QRSCP", "", b.studyUID.c_str());
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 1; }, 20));
  ASSERT_TRUE(dcmFind::makeArguments("2,127.0.0.1," + port + ",QRSCP,," + b.studyUID, args));
  expectSameResponses(ourResponses(rec), findscuResponses(args));
  EXPECT_EQ(b.seriesUID, ourResponses(rec)[0]["(0020,000e)"]);

  // A query that matches nothing succeeds with no answer; each query's end comes after
  // its answers, naming it.
  rec.clear();
  find.findStudies("127.0.0.1", port.c_str(), "QRSCP", "", "Nobody*");
  find.findStudies("127.0.0.1", port.c_str(), "QRSCP", "", "Smithers*");
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindDone) == 2; }, 20));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventFindResponse));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventFindFailed));
  std::vector<std::string> order;
  for (const zxdcm::RecordedEvent& e : rec.events())
    order.push_back(e.code == dcmSDK::kEventFindDone ? e.text : "answer");
  EXPECT_EQ((std::vector<std::string>{"1,127.0.0.1," + port + ",QRSCP,,Nobody*", "answer",
                                      "1,127.0.0.1," + port + ",QRSCP,,Smithers*"}),
            order);
}

TEST(DicomFindPeer, OrthancAgreesWithFindscu) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start({zxtest::pydicomFile("CT_small.dcm"), zxtest::pydicomFile("MR_small.dcm")}));
  const std::string port = std::to_string(orthanc.port());
  zxdcm::EventRecorder rec;
  dcmFind find;
  find.findStudies("127.0.0.1", port.c_str(), "TESTPACS", "", "*");
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 2; }, 20));
  std::vector<std::string> args;
  ASSERT_TRUE(dcmFind::makeArguments("1,127.0.0.1," + port + ",TESTPACS,,*", args));
  expectSameResponses(ourResponses(rec), findscuResponses(args));
}

// Queries queued one after another to one node share its association; a query to another
// node in between goes to that node, and each answer names the request it answers.
TEST(DicomFindPeer, QueuedQueriesToOneNodeShareAnAssociation) {
  zxtest::TempDir tmp;
  zxdcm::CtSeries a;
  a.patientName = "Reuse^A";
  a.patientID = "RA";
  a.studyUID = "1.2.826.0.1.3680043.10.511.31";
  a.seriesUID = "1.2.826.0.1.3680043.10.511.31.1";
  zxdcm::CtSeries a2 = a;
  a2.patientName = "Reuse^A2";
  a2.studyUID = "1.2.826.0.1.3680043.10.511.32";
  a2.seriesUID = "1.2.826.0.1.3680043.10.511.32.1";
  zxdcm::CtSeries b = a;
  b.patientName = "Reuse^B";
  b.studyUID = "1.2.826.0.1.3680043.10.511.33";
  b.seriesUID = "1.2.826.0.1.3680043.10.511.33.1";
  std::vector<std::string> filesA = zxdcm::writeCtSeries(tmp.file("a"), a, 1, zxdcm::Encoding::ExplicitLittle);
  std::vector<std::string> moreA = zxdcm::writeCtSeries(tmp.file("a2"), a2, 1, zxdcm::Encoding::ExplicitLittle);
  filesA.insert(filesA.end(), moreA.begin(), moreA.end());
  zxdcm::QrscpPeer peerA, peerB;
  ASSERT_TRUE(peerA.start(filesA));
  ASSERT_TRUE(peerB.start(zxdcm::writeCtSeries(tmp.file("b"), b, 1, zxdcm::Encoding::ExplicitLittle)));
  const std::string portA = std::to_string(peerA.port());
  const std::string portB = std::to_string(peerB.port());
  const int before = peerA.associationCount();  // the start-up probe
  const int beforeB = peerB.associationCount();

  zxdcm::EventRecorder rec;
  dcmFind find;
  find.findStudies("127.0.0.1", portA.c_str(), "QRSCP", "s", "Reuse*");
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "1", a.studyUID.c_str());
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "2", a2.studyUID.c_str());
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 4; }, 30));
  // The idle association ends (it is kept a tenth of a second): the next find opens another.
  ASSERT_TRUE(rec.waitFor([&] { return peerA.endedCount() == peerA.associationCount(); }, 30));
  // Then A, B, A: the middle one reaches B and only B.
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "3", a.studyUID.c_str());
  find.findSeries("127.0.0.1", portB.c_str(), "QRSCP", "4", b.studyUID.c_str());
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "5", a2.studyUID.c_str());
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 7; }, 30));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventFindFailed));

  struct Expected {
    std::string reserved, port, uidTag, uid;
  } expected[] = {
      {"1", portA, "(0020,000e)", a.seriesUID},  {"2", portA, "(0020,000e)", a2.seriesUID},
      {"3", portA, "(0020,000e)", a.seriesUID},  {"4", portB, "(0020,000e)", b.seriesUID},
      {"5", portA, "(0020,000e)", a2.seriesUID},
  };
  std::vector<std::string> texts;
  for (const zxdcm::RecordedEvent& e : rec.events())
    if (e.code == dcmSDK::kEventFindResponse) texts.push_back(e.text);
  ASSERT_EQ(7u, texts.size());
  int studies = 0;
  for (const std::string& t : texts) studies += t.find("# request [1,127.0.0.1," + portA + ",QRSCP,s,Reuse*]") != std::string::npos;
  EXPECT_EQ(2, studies);
  for (const Expected& x : expected) {
    const std::string level2 = "2,127.0.0.1," + x.port + ",QRSCP," + x.reserved + ",";
    auto it = std::find_if(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find("# request [" + level2) != std::string::npos; });
    ASSERT_NE(texts.end(), it) << x.reserved;
    EXPECT_EQ(x.uid, zxdcm::parseDump(*it)[x.uidTag]) << x.reserved;
  }
  // A's first three queries went over one association, the fourth and sixth over one each
  // (B came between); B saw one.
  EXPECT_TRUE(rec.waitFor([&] { return peerA.associationCount() - before >= 3; }, 10));
  EXPECT_EQ(3, peerA.associationCount() - before);
  EXPECT_EQ(1, peerB.associationCount() - beforeB);
}
