// The program's resources as the build makes them: layouts hold every control the screens
// look up, sheets hold the frames the code names, and the desktop screens lay out cleanly in
// a real window.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Widget.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

// Both paths are built from macros the build defines. The tests append "/" and a relative path to
// kRoot, so a resource is named below by its place under the built root, such as "res/res.plist".
const std::string kRoot = zxtest::binaryPath(ZX_RESOURCE_ROOT);
const std::string kSources = zxtest::sourcePath(ZX_LAYOUT_SOURCES);

// The search paths the program sets at start-up, under the resource root.
void useResourceRoot() {
  // Only the window fixture calls this, because its layouts are looked up by bare name. The plain
  // Resources tests put kRoot in front of each path themselves and do not depend on the search
  // paths.
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->setSearchPaths({kRoot + "/res/pad", kRoot + "/app", kRoot + "/imageSDK",
                         kRoot + "/uitool", kRoot + "/http", kRoot});
}

// Layout file -> the control names the screens, panels and menus look up in it.
const std::map<std::string, std::vector<std::string>> kLayoutNames = {
    {"patientListPC.gsb",
     {"btnMenu", "importImage", "btnFavorite", "btnShare", "btnSend", "btnUpload", "btnDel",
      "btnCloud", "search", "btnReceive", "btnProject", "wifi", "btnStart", "filter", "btnHelp",
      "logo", "chkMultiSel", "editFilter"}},
    {"patientRecord.gsb",
     {"name", "id", "birthday", "sex", "seriesDate", "desc", "imageNumber", "newFiles"}},
    {"menuMain.gsb", {"menuMain.import", "menuMain.favorite", "menuMain.share", "menuMain.pacs"}},
    {"studyList.gsb",
     {"goBack", "btnFavorite", "btnDel", "btnShare", "btnUpload", "wifi", "thrumb0", "thrumb1",
      "thrumb2", "thrumb3", "thrumb4", "thrumb5"}},
    {"studyRecordTitle.gsb", {"id", "time", "desc"}},
    {"studyRecord.gsb", {"id", "seriesPara", "imageDesc", "hospital", "modality", "seriesDesc"}},
    {"singleViewPC.gsb",
     {"goBack", "btnCmdFavorite", "btnCmdProtocal", "btnCmdChoosePatient", "btnCmdWindow"}},
    {"2DTool.gsb",
     {"btnTile1x1", "btnTile1x2", "btnTile2x1", "btnTile2x2", "btnTileAuto", "btnCmdSelection",
      "btnCmdMove", "btnCmdZoom", "btnCmdRotateImage", "btnCmdFlipX", "btnCmdFlipY",
      "btnCmdPlay", "btnCmdPrior", "btnCmdNext", "btnCmdWL", "btnCmdClut", "btnCmdPoint",
      "btnCmdLine", "btnCmdAngle", "btnCmdPolygon", "btnCmdCircle", "btnROILabel",
      "btnROISelection", "btnCmdRemoveROI", "btnCmdCapture", "sliderSlice"}},
    {"noSupport.gsb", {"intro"}},
    {"toolDisk.gsb", {}},
    {"dcmConfig.gsb", {"btnNodeList"}},
    {"dcmConfigReceive.gsb", {"editPairCode", "lblStatus"}},
    {"dcmConfigProject.gsb", {}},
    {"favoriteViewPC.gsb", {"btnShare", "btnRemove", "goBack", "chkAll"}},
    {"favoriteList.gsb", {"btnShare", "btnRemove", "goBack", "chkAll"}},
    {"2DFavoriteToolPC.gsb",
     {"btnCmdSelection", "btnCmdMove", "btnCmdZoom", "btnCmdSend", "btnCmdRemoveDicom",
      "btnCmdFlipX", "btnCmdFlipY", "btnCmdWL", "btnCmdClut", "btnCmdWLOpaticy", "btnCmdPoint",
      "btnCmdLine", "btnCmdAngle", "btnCmdPolygon", "btnCmdCircle", "btnCmdRemoveROI",
      "btnCmdCapture", "btnCmdPlay"}},
    {"selectSeries.gsb", {"goBack", "btnSelectSeries", "filter", "editFilter"}},
    {"patientFilterRecord.gsb", {"name", "id", "seriesDate", "desc"}},
    {"studyFilterRecord.gsb", {"id", "imageDesc", "modality", "seriesDesc"}},
    {"textEdit.gsb", {"ok", "edit"}},
    {"editWW.gsb",
     {"btn_back", "btn_cancel", "editWW_window", "editWW_level", "editWW_min", "editWW_max"}},
    {"bkScene.gsb", {"goBack", "next", "title", "btn_back", "btnCmd"}},
    {"editbox.gsb", {"btnVoice", "btnTxt", "btnTouchSpeak", "btnGo", "imgTxtBK"}},
    {"dcmInfo.gsb", {"btn_back"}},
    {"tagInfo.gsb", {"tag", "intro", "value"}},
    {"dcmFind.gsb",
     {"editIP", "editPort", "editTitle", "editPatient", "btn_back", "btnSearch", "dcmUISending",
      "memo"}},
    {"dcmFindWithTitle.gsb",
     {"editIP", "editPort", "editTitle", "editPatient", "btn_back", "btnSearch", "dcmUISending",
      "memo"}},
    {"dcmFindPatient.gsb",
     {"name", "id", "sex", "birthday", "hospital", "studyid", "studydate", "desc"}},
    {"dcmFindSeries.gsb",
     {"seriesid", "modality", "number", "desc", "time", "btnDownload", "retry", "txtOK",
      "txtDownload", "cellbk"}},
    {"dcmTask.gsb", {"btn_back"}},
    {"dcmTaskInfo.gsb", {"ip", "path", "ratio", "dcmNodeSend_retry"}},
    {"dcmTaskTool.gsb", {"del"}},
    {"dcmSend.gsb",
     {"editIP", "editPort", "editTitle", "btnSend", "btn_back", "dcmAddList", "dcmUISending",
      "dcmNode_send"}},
    {"dcmSendInfo.gsb", {"ip", "name", "last", "device", "wifi"}},
    {"cloudLink.gsb", {"btnCmd", "btnClipboard", "url"}},
    {"cloudPatientPC.gsb",
     {"btnCloud", "btnDel", "goBack", "btnShare", "btnSync", "filter", "editFilter"}},
    {"cloudPatientUpload.gsb",
     {"name", "id", "birthday", "sex", "seriesDate", "desc", "status", "cmd"}},
    {"cloudStudyPC.gsb", {"goBack", "btnDel", "btnCloud", "btnShare"}},
    {"cloudStudyRecordTitle.gsb", {"id", "time", "desc"}},
    {"cloudStudyRecord.gsb",
     {"id", "status", "imageDesc", "hospital", "modality", "seriesDesc", "cmd"}},
    {"patientToolPC.gsb", {"cloudshare", "share", "send", "del"}},
    {"studyTool.gsb", {"cloudshare", "share", "send", "del"}},
    {"3DTool.gsb",
     {"btnViewAxial", "btnViewSagittal", "btnViewCoronal", "btnViewVR", "btnOblique",
      "btnCmdOriS", "btnCmdOriI", "btnCmdOriA", "btnCmdOriP", "btnCmdOriR", "btnCmdOriL",
      "btnCmdSlab", "sliderSlice"}},
    {"3DObliqueTool.gsb", {"btnViewAxial", "btnOblique", "btnCmdRotate"}},
    {"3DVRTool.gsb",
     {"presetList", "slideLod", "btnCmdWLOpaticy", "btnSegContour", "btnSegGrow",
      "btnSegThreshold", "btnSegHand", "btnSegEraser", "btnSegCut"}},
    {"4DTool.gsb", {"btn4DPrior", "btn4DNext", "btn4DMenu", "btnCmdPlay"}},
    {"appleMenu.gsb", {}},
    {"patientRecordBSTitle.gsb", {}},
    {"singleView.gsb",
     {"goBack", "btnCmdWindow", "btnCmdProtocal", "btnCmdChoosePatient", "view", "favorite",
      "remove", "btnChoosePatient", "txtRemove"}},
    {"2DToolPad.gsb",
     {"arrow", "document", "layout", "btnFlip", "wwwl", "roi", "remove", "lang.txt.22", "btnCmdPlay",
      "btnCmdCapture"}},
    {"3DVRToolPad.gsb", {"arrow", "layout", "btnCmdRotate", "btnCmdClut", "roi", "btnCmdCapture", "document"}},
    {"tool2D.gsb",
     {"arrow", "btnDocument", "wwwl", "roi", "captureScreen", "btnMenu", "btnRotate", "play"}},
    {"toolVR.gsb", {"arrow", "preset", "roi", "captureScreen", "btnMenu", "btnRotate"}},
    {"imgBrowser.gsb", {"btnNext", "btnPrior"}},
    {"my.gsb", {"btn_back", "account", "cloudInfo", "btnLogout", "dataPath", "btnDataPath",
                "btnAdvice", "btnAd"}},
};

// Variants for other screen shapes and platforms hold the names of their desktop layout.
const std::map<std::string, std::string> kVariants = {
    {"patientListBS.gsb", "patientListPC.gsb"},   {"patientListPS.gsb", "patientListPC.gsb"},
    {"patientRecordBS.gsb", "patientRecord.gsb"}, {"studyRecordBS.gsb", "studyRecord.gsb"},
    {"studyList_android.gsb", "studyList.gsb"},   {"selectSeries_android.gsb", "selectSeries.gsb"},
    {"favoriteView.gsb", "favoriteViewPC.gsb"},   {"favoriteView_android.gsb", "favoriteViewPC.gsb"},
    {"favoriteList_android.gsb", "favoriteList.gsb"},
    {"2DFavoriteTool.gsb", "2DFavoriteToolPC.gsb"}, {"bkScene_android.gsb", "bkScene.gsb"},
    {"cloudPatient.gsb", "cloudPatientPC.gsb"},   {"cloudPatient_android.gsb", "cloudPatientPC.gsb"},
    {"cloudStudy.gsb", "cloudStudyPC.gsb"},       {"cloudStudy_android.gsb", "cloudStudyPC.gsb"},
    {"patientTool.gsb", "patientToolPC.gsb"},     {"singleViewPS.gsb", "singleViewPC.gsb"},
    {"singleView_android.gsb", "singleView.gsb"}, {"2DToolPS.gsb", "2DTool.gsb"},
    {"3DToolPS.gsb", "3DTool.gsb"},
    {"3DToolObliquePS.gsb", "3DObliqueTool.gsb"}, {"3DVRToolPS.gsb", "3DVRTool.gsb"},
    {"4DToolPS.gsb", "4DTool.gsb"},
};

// Gives one table of layout to control names with the variants filled in: patientListBS.gsb gets
// the 18 names of patientListPC.gsb. The target is looked up in kLayoutNames and not in the merged
// copy, so a variant must point to a layout listed there; a misspelt target, or a variant of a
// variant, makes at() throw.
std::map<std::string, std::vector<std::string>> allLayoutNames() {
  auto all = kLayoutNames;
  for (const auto& [variant, of] : kVariants) all[variant] = kLayoutNames.at(of);
  return all;
}

// Opens the window, trying up to ten times, and returns null when no attempt works. The context
// attributes are set before the first attempt because they apply to windows created afterwards.
// The caller has to take its own reference to the result.
ge::GLView* openWindow(int w, int h) {
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (ge::GLView* view = ge::GLViewImpl::createWithRect("Resources", ge::Rect(0, 0, w, h), 1.0f))
      return view;
    // The pause grows by 100 ms per attempt, from 100 ms to 1000 ms, so a display that never
    // answers costs about 5.5 seconds of waiting before the null return.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
  }
  return nullptr;
}

}  // namespace

// A real director and window of the desktop design size over the built resource root.
class ResourcesGl : public ::testing::Test {
 protected:
  // The size serves the window, the screen table, the fit-to-window scale and the pixel read-back
  // alike. The window is opened with scale 1.0, and the read-back takes exactly kW by kH pixels
  // from it.
  static constexpr int kW = 1280;
  static constexpr int kH = 720;

  // Connects the services and search paths before the window and the director are set up. A failed
  // ASSERT leaves this method early, but googletest still runs TearDown(), so members not yet
  // reached are still null there.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    useResourceRoot();
    view_ = openWindow(kW, kH);
    ASSERT_NE(nullptr, view_) << ge::GLViewImpl::getLastError();
    // The fixture holds its own reference because the tests clear the autorelease pool while the
    // window is in use. TearDown() gives it back.
    view_->retain();
    director_ = ge::Director::getInstance();
    director_->setOpenGLView(view_);
  }
  // Takes things down in the reverse spirit of SetUp(): cached frames first, then the director,
  // then pooled objects, then the window reference, and the engine services last, since the steps
  // before them still call into the engine.
  void TearDown() override {
    ge::SpriteFrameCache::getInstance()->removeSpriteFrames();
    if (ge::Director::exists()) {
      // end() is followed by one more pass of the main loop, so that the director can carry out
      // its shutdown while the window still exists.
      director_->end();
      director_->mainLoop();
    }
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    // The window is null when SetUp() stopped before or at opening it.
    if (view_) view_->release();
    ge::disconnectEngineServices();
  }

  // Loads a layout by its plain name. The last argument makes the loader look under the encoded
  // file name; with false there, the same plain name is not found, which
  // NamesAreLookedUpUnderTheirEncodedFileNames checks. Callers test the result for null.
  ge::Node* load(const std::string& layout) {
    return ge::LayoutLoader::getInstance()->createNode(layout, false, true);
  }

  // Null until SetUp() has opened the window; from then on the fixture owns one reference. The
  // director below is only borrowed and is never retained or released here.
  ge::GLView* view_ = nullptr;
  ge::Director* director_ = nullptr;
};

// Every name of the table is a control of its loaded layout, and the table covers every
// layout the build converts.
TEST_F(ResourcesGl, EveryLayoutHoldsTheControlsItsScreensLookUp) {
  std::set<std::string> sources, listed;
  // The source's last extension is swapped for ".gsb" so that it compares with the table's names.
  // Each entry directly in the folder counts, so a stray file there makes the final comparison
  // fail.
  for (const auto& entry : std::filesystem::directory_iterator(kSources))
    sources.insert(entry.path().stem().string() + ".gsb");
  // Layouts with an empty name list still belong in the table: they are loaded like the others,
  // and they count towards the comparison with the sources.
  for (const auto& [layout, names] : allLayoutNames()) {
    SCOPED_TRACE(layout);
    listed.insert(layout);
    ge::Node* root = load(layout);
    // This ends the test at the first layout that does not load, since the name lookups need a
    // root. The lookups themselves use EXPECT, so one run reports the missing names of a layout
    // together.
    ASSERT_NE(nullptr, root) << "no binary layout under the encoded name";
    for (const std::string& name : names) EXPECT_NE(nullptr, root->getDescendantByName(name)) << name;
  }
  // Equality works both ways: a new layout source without a table entry fails, and so does a table
  // entry whose source is gone. Adding or removing a layout therefore means editing kLayoutNames
  // or kVariants too.
  EXPECT_EQ(sources, listed);
}

// Asks for the same layout with and without the encoded lookup. The first call must fail, which
// shows that the file does not lie in the search paths under its plain name.
TEST_F(ResourcesGl, NamesAreLookedUpUnderTheirEncodedFileNames) {
  EXPECT_EQ(nullptr, ge::LayoutLoader::getInstance()->createNode("patientListPC.gsb", false, false));
  EXPECT_NE(nullptr, load("patientListPC.gsb"));
  // Only the case of one letter differs from the real name, so the lookup has to be
  // case-sensitive. A layout name typed in the wrong case fails on this build too.
  EXPECT_EQ(nullptr, load("patientListPc.gsb"));
}

namespace {

// A rectangle in world coordinates, with x0 <= x1 and y0 <= y1 as worldBox() produces it. Both
// tests allow for half a unit, so rounding in the layout does not count as a fault.
struct Box {
  float x0, y0, x1, y1;
  // The slack widens the outer box on each side. In a parent reaching to x = 100, a child ending
  // at 100.4 passes and one ending at 100.6 does not.
  bool inside(const Box& o, float slack = 0.5f) const {
    return x0 >= o.x0 - slack && y0 >= o.y0 - slack && x1 <= o.x1 + slack && y1 <= o.y1 + slack;
  }
  // Boxes must share more than half a unit on both axes; touching edges do not count. On the x
  // axis, 0 to 100 against 99.6 to 200 is no overlap, as 99.6 is not below 99.5, while 99.4 to 200
  // is one.
  bool overlaps(const Box& o) const {
    return x0 < o.x1 - 0.5f && o.x0 < x1 - 0.5f && y0 < o.y1 - 0.5f && o.y0 < y1 - 0.5f;
  }
};

// Converts two opposite corners of the node's content area to world space, so the scale and
// position of its ancestors are included. Taking the smaller and larger coordinate keeps the order
// Box expects even when a mirrored node swaps its corners.
Box worldBox(ge::Node* node) {
  const ge::Size size = node->getContentSize();
  const ge::Vec2 a = node->convertToWorldSpace(ge::Vec2(0, 0));
  const ge::Vec2 b = node->convertToWorldSpace(ge::Vec2(size.width, size.height));
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// A background is drawn under its siblings: they may lie on it.
bool isBackground(ge::Node* node) {
  // The match is on the exact suffix and its case, with at least one character before it. "cellbk"
  // and "imgTxtBK" are not backgrounds by this rule, and neither is a node named just "Bk".
  const std::string& n = node->getName();
  return n.size() > 2 && n.compare(n.size() - 2, 2, "Bk") == 0;
}

std::string describe(const Box& b) {
  return "(" + std::to_string(b.x0) + ", " + std::to_string(b.y0) + ")-(" + std::to_string(b.x1) +
         ", " + std::to_string(b.y1) + ")";
}

// Visible children of every node below root: inside their parent, apart from each other.
void checkTree(ge::Node* parent, std::vector<std::string>* faults) {
  // Collects the direct children that take part, for the pairwise check after the loop. Faults are
  // appended to the caller's list and do not stop the walk, so one run shows them together.
  std::vector<ge::Node*> shown;
  for (ge::Node* child : parent->getChildren()) {
    // Skipping comes before the recursion, so a hidden or unnamed child takes its whole subtree
    // out of the check.
    if (!child->isVisible() || child->getName().empty()) continue;
    shown.push_back(child);
    // Each child is measured against its direct parent. The root has no such check here, which is
    // why the caller compares it with the window itself.
    if (!worldBox(child).inside(worldBox(parent)))
      faults->push_back(child->getName() + " " + describe(worldBox(child)) + " leaves " +
                        parent->getName() + " " + describe(worldBox(parent)));
    checkTree(child, faults);
  }
  // Starting j at i + 1 visits each pair once. Only siblings are compared; a control that strays
  // out of its parent onto a neighbour's children is caught by the containment check instead.
  // Backgrounds are exempt from this check but not from containment.
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      if (!isBackground(shown[i]) && !isBackground(shown[j]) &&
          worldBox(shown[i]).overlaps(worldBox(shown[j])))
        faults->push_back(shown[i]->getName() + " overlaps " + shown[j]->getName());
}

}  // namespace

// The desktop screens at the size their scenes give them: every control inside the window
// and its parent, no two siblings on each other (backgrounds aside); a screenshot of each is
// kept in the build tree.
TEST_F(ResourcesGl, DesktopScreensLayOutInsideTheWindowWithoutOverlaps) {
  struct Screen {
    std::string layout;
    float w, h;  // the size the scene gives the layout
  };
  // A size of 0, 0 keeps the size stored in the layout. studyList.gsb gets 1280 - 600 - 80 - 1 =
  // 599 by 640. The sums must stay constant expressions: the braces would otherwise reject the
  // narrowing from int to float.
  const std::vector<Screen> screens = {
      {"patientListPC.gsb", kW, kH},      {"studyList.gsb", kW - 600 - 80 - 1, kH - 80},
      {"singleViewPC.gsb", kW, kH},       {"2DTool.gsb", 384, kH},
      {"menuMain.gsb", 0, 0},             {"dcmConfig.gsb", 0, 0},
      {"dcmConfigReceive.gsb", 0, 0},     {"dcmConfigProject.gsb", 0, 0},
      {"patientRecord.gsb", 600, 105},    {"studyRecord.gsb", 459, 80},
      {"studyRecordTitle.gsb", 459, 50},  {"noSupport.gsb", 0, 0},
      {"favoriteViewPC.gsb", kW, kH},     {"2DFavoriteToolPC.gsb", 0, 0},
      {"selectSeries.gsb", 0, 0},         {"textEdit.gsb", 0, 0},
      {"editWW.gsb", 0, 0},               {"bkScene.gsb", kW, kH},
      {"editbox.gsb", 0, 0},              {"dcmInfo.gsb", 0, 0},
      {"dcmFind.gsb", 0, 0},              {"dcmFindSeries.gsb", 0, 0},
      {"dcmTask.gsb", 0, 0},              {"dcmTaskInfo.gsb", 0, 0},
      {"dcmSend.gsb", 0, 0},              {"dcmSendInfo.gsb", 0, 0},
      {"cloudLink.gsb", 0, 0},            {"cloudPatientPC.gsb", kW, kH},
      {"cloudStudyPC.gsb", 0, 0},         {"cloudPatientUpload.gsb", kW, 70},
      {"3DTool.gsb", 384, kH},            {"3DVRTool.gsb", 384, kH},
      {"4DTool.gsb", 384, kH},            {"3DObliqueTool.gsb", 384, kH},
      {"toolDisk.gsb", 0, 0},             {"appleMenu.gsb", 0, 0},
      {"patientListBS.gsb", 1920, 1080},  {"patientListPS.gsb", 1080, 1920},
      {"singleViewPS.gsb", 1080, 1920},   {"singleView.gsb", 1280, 800},
      {"patientRecordBS.gsb", 0, 0},      {"patientRecordBSTitle.gsb", 0, 0},
      {"2DToolPS.gsb", 0, 0},             {"3DVRToolPS.gsb", 0, 0},
  };
  const std::string shots = zxtest::binaryDir() + "/tests/application/res/screens";
  // The quotes keep a build path with spaces in one piece, and -p accepts a folder left by an
  // earlier run.
  std::system(("mkdir -p '" + shots + "'").c_str());
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.layout);
    ge::Node* root = load(s.layout);
    ASSERT_NE(nullptr, root);
    // The size has to be set before doLayout(), which arranges the children for the size the root
    // has at that moment.
    if (s.w > 0) root->setContentSize(ge::Size(s.w, s.h));
    ge::ui::Helper::doLayout(root);
    // Screens larger than the window are drawn scaled down, centred.
    const ge::Size size = root->getContentSize();
    // The cap of 1 keeps small layouts at their own size. For patientListPS.gsb, 1080 by 1920, the
    // ratios are about 1.19 and 0.375; 0.375 wins, the screen is drawn 405 by 720, and it is
    // placed at x = 437.5, y = 0.
    const float scale = std::min({1.0f, kW / size.width, kH / size.height});
    root->setScale(scale);
    root->setPosition((kW - size.width * scale) / 2, (kH - size.height * scale) / 2);
    ge::Scene* scene = ge::Scene::create();
    scene->addChild(root);
    std::vector<unsigned char> pixels;
    // Reads the frame from within the draw pass, while it is still in the buffer being drawn. The
    // lambda holds a reference to the local pixels, so the listener must be removed before this
    // iteration ends.
    auto* listener = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [&](ge::EventCustom*) {
          // Each pass overwrites the buffer, so the last frame drawn is the one that is kept: 1280
          // * 720 * 4 = 3686400 bytes.
          pixels.assign(kW * kH * 4, 0);
          // With an alignment of 1, rows are stored without padding, which the row arithmetic of
          // the flip below relies on.
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        });
    // Only the first screen starts the director; the scene then stays in place until the next
    // screen replaces it.
    if (!director_->getRunningScene())
      director_->runWithScene(scene);
    else
      director_->replaceScene(scene);
    // A scene change and its first drawing need the loop to run, so several passes are made before
    // anything is judged. Clearing the pool after each pass frees temporary objects. The root
    // survives this because its scene holds it and the director holds the scene, and it is still
    // needed below.
    for (int i = 0; i < 3; ++i) {
      director_->mainLoop();
      ge::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    ge::getEventDispatcher()->removeEventListener(listener);

    // Checks the scaled root against the window; checkTree() then starts with the root's children.
    EXPECT_TRUE(worldBox(root).inside({0, 0, kW, kH})) << describe(worldBox(root));
    std::vector<std::string> faults;
    checkTree(root, &faults);
    // Each fault becomes its own non-fatal failure, so the screenshot that shows it is still
    // written.
    for (const std::string& fault : faults) ADD_FAILURE() << fault;

    // The buffer stays empty when no draw event arrived. The test must stop then, because the flip
    // indexes into it.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kW * kH * 4));
    std::vector<unsigned char> flipped(pixels.size());
    // OpenGL delivers the bottom row first, while the picture file starts at the top. Output row 0
    // is therefore copied from row 719, at byte 719 * 5120 = 3681280.
    for (int y = 0; y < kH; ++y)
      std::copy_n(&pixels[(kH - 1 - y) * kW * 4], kW * 4, &flipped[y * kW * 4]);
    ge::Image image;
    // Replaces the layout's extension, so "2DTool.gsb" is saved as "2DTool.png". Later runs
    // overwrite the same file.
    const std::string file = shots + "/" + s.layout.substr(0, s.layout.rfind('.')) + ".png";
    ASSERT_TRUE(image.initWithRawData(flipped.data(), flipped.size(), kW, kH, 8) &&
                image.saveToFile(file));
  }
}

namespace {

// Reads a file under the built root into a map. The sheets, config.ini and lang.xml go through
// this same reader whatever their extension.
ge::ValueMap plist(const std::string& path) {
  return ge::FileUtils::getInstance()->getValueMapFromFile(kRoot + "/" + path);
}

}  // namespace

// Sheets loaded at start-up hold the frames the code names; their pictures match the sheet.
TEST(Resources, SpriteSheetsHoldTheFramesTheCodeNames) {
  const std::map<std::string, std::vector<std::string>> sheets = {
      {"uitool/uitool.plist",
       {"uitoolres/rotation.png", "uitoolres/greyHigh.png", "uitoolres/noPicture.png",
        "uitoolres/notexist.png", "uitoolres/blue22.png", "uitoolres/white.png",
        "uitoolres/editfocuspc.png", "uitoolres/editfocus.png"}},
      {"res/res.plist",
       {"imgs/newFiles.png", "imgs/filter.png", "imgs/removefilter.png", "imgs/logo.png",
        "imgs/logout.png", "imgs/transparent.png", "imgs/goBack.png", "imgs/cloudup.png",
        "imgs/clouddown.png", "imgs/device_Android.png", "imgs/device_iOS.png",
        "imgs/device_Mac.png", "imgs/device_PC.png", "imgs/Wi-Fi-Green.png", "imgs/Wi-Fi-Red.png",
        "imgs/return.png", "imgs/menuAppleLine.png", "imgs/play.png", "imgs/pause.png",
        "imgs/chkDone.png", "imgs/chkNone.png", "imgs/trash_small.png", "imgs/export.png",
        "imgs/win2x2.png", "res/redCircle.png", "res/app1x1.png", "res/fullscreen.png",
        "res/link.png", "res/unlink.png", "res/cameraBlue.png"}},
      {"res/chat.plist",
       {"chat/favoritebk.png", "chat/chat_dicom.png", "chat/chat_msgbk.png", "chat/chat_txtbk.png",
        "chat/record_animate_00.png", "chat/record_animate_14.png", "chat/voiceplay1.png",
        "chat/voiceplay3.png"}},
      {"app/preset.plist", {"imgs/hotMetal.png", "imgs/geColor.png", "imgs/perfusion.png",
                            "imgs/bwInverse.png", "imgs/noClut.png", "imgs/vr.png"}},
  };
  // The listed frames are a minimum: a sheet may hold more. The geometry check further down goes
  // through the whole sheet, including frames not listed here.
  for (const auto& [sheet, frames] : sheets) {
    SCOPED_TRACE(sheet);
    const ge::ValueMap doc = plist(sheet);
    ASSERT_TRUE(doc.count("frames") && doc.count("metadata"));
    const ge::ValueMap& all = doc.at("frames").asValueMap();
    const ge::ValueMap& meta = doc.at("metadata").asValueMap();
    EXPECT_EQ(2, meta.at("format").asInt());
    for (const std::string& frame : frames) EXPECT_TRUE(all.count(frame)) << frame;
    // The picture beside the sheet has the size the sheet states, and every frame lies in it.
    ge::Image image;
    // Keeps the path up to and including the last slash: "uitool/uitool.plist" gives "uitool/".
    // Without a slash, npos + 1 wraps to 0 and the folder is empty, which means the root itself.
    const std::string folder = sheet.substr(0, sheet.rfind('/') + 1);
    ASSERT_TRUE(image.initWithImageFile(kRoot + "/" + folder + meta.at("textureFileName").asString()));
    // The sizes are compared as text, so the sheet must write them as "{width,height}" without
    // spaces.
    EXPECT_EQ(meta.at("size").asString(),
              "{" + std::to_string(image.getWidth()) + "," + std::to_string(image.getHeight()) + "}");
    for (const auto& [name, value] : all) {
      int x, y, w, h;
      // sscanf returns 4 only when all four numbers were read, so x, y, w and h are set before
      // they are used. "{{10,20},{30,40}}" gives a 30 by 40 frame at 10, 20, which needs a picture
      // of at least 40 by 60.
      ASSERT_EQ(4, std::sscanf(value.asValueMap().at("frame").asString().c_str(), "{{%d,%d},{%d,%d}}",
                               &x, &y, &w, &h)) << name;
      EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= image.getWidth() &&
                  y + h <= image.getHeight()) << name;
    }
  }
}

// Text typed into the filter fields (theme text colour on "editfocuspc.png") reads: the
// field is opaque inside and the text stands out from it as much as body text should.
TEST(Resources, FilterFieldBackgroundLetsTypedTextRead) {
  const ge::ValueMap doc = plist("uitool/uitool.plist");
  const ge::ValueMap& frame = doc.at("frames").asValueMap().at("uitoolres/editfocuspc.png").asValueMap();
  int x, y, w, h;
  ASSERT_EQ(4, std::sscanf(frame.at("frame").asString().c_str(), "{{%d,%d},{%d,%d}}", &x, &y, &w, &h));
  ge::Image image;
  ASSERT_TRUE(image.initWithImageFile(kRoot + "/uitool/" +
                                      doc.at("metadata").asValueMap().at("textureFileName").asString()));
  // The pixel address below assumes four bytes per pixel, with the alpha in the fourth.
  ASSERT_EQ(32, image.getBitPerPixel());
  // Points at the pixel in the middle of the frame, which stands for the inside of the field. For
  // a 30 by 40 frame at 10, 20 in a picture 100 wide, that is row 40, column 25: (40 * 100 + 25) *
  // 4 = byte 16100.
  const unsigned char* p = image.getData() + (static_cast<size_t>(y + h / 2) * image.getWidth() + x + w / 2) * 4;
  EXPECT_EQ(255, p[3]) << "see-through inside: the text lies on whatever is under the field";
  // Relative luminance as WCAG defines it, from channels of 0 to 255: black gives 0 and white
  // gives 1. The inner function undoes the sRGB curve first, since the weights apply to linear
  // light.
  auto luminance = [](double r, double g, double b) {
    auto channel = [](double c) {
      c /= 255;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  // Default-constructed, so the colours tested are the theme's built-in ones.
  const AppTheme theme;
  const double field = luminance(p[0], p[1], p[2]);
  const double text = luminance(theme.text.r, theme.text.g, theme.text.b);
  const double placeholder = luminance(theme.placeholder.r, theme.placeholder.g, theme.placeholder.b);
  // The contrast ratio puts the lighter colour on top, so it works for dark text on a light field
  // and the reverse. On a pure white field, 4.5 allows a text luminance of up to about 0.183.
  EXPECT_GE((std::max(field, text) + 0.05) / (std::min(field, text) + 0.05), 4.5);
  // Placeholder text may be fainter: on a white field, a ratio of 2.0 allows a luminance of up to
  // 0.475.
  EXPECT_GE((std::max(field, placeholder) + 0.05) / (std::min(field, placeholder) + 0.05), 2.0);
}

TEST(Resources, LoosePicturesStartImageAndSoundsExist) {
  const std::map<std::string, int> pictures = {  // file -> least width and height
      {"res/startup.png", 640},      {"res/qrcode.png", 300},      {"res/qrcode2.png", 96},
      {"UIRes/rotation.png", 16},    {"UIRes/greyHigh.png", 16},   {"UIRes/noPicture.png", 16},
      {"UIRes/blue22.png", 22},      {"UIRes/white.png", 22},      {"imageSDK/addImage.png", 16},
      {"imageSDK/bk22.png", 22},     {"imageSDK/leftArrow.png", 16},
      {"imageSDK/rightArrow.png", 16}, {"imageSDK/spriteExample.png", 16}};
  // The bound applies to the shorter side, so a picture 640 wide and 500 high would fail a minimum
  // of 640.
  for (const auto& [file, least] : pictures) {
    ge::Image image;
    ASSERT_TRUE(image.initWithImageFile(kRoot + "/" + file)) << file;
    EXPECT_GE(std::min(image.getWidth(), image.getHeight()), least) << file;
  }
  // Every picture the viewing protocols name.
  for (const char* protocols : {"app/protocal/protocal.xml", "app/protocal/protocal.en.xml"}) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile((kRoot + "/" + protocols).c_str()));
    // Counts the entries so that a file without any "protocal" element fails; the loop alone would
    // pass it without checking anything. The "file" attribute is a path relative to the resource
    // root.
    int count = 0;
    for (const auto* p = doc.RootElement()->FirstChildElement("protocal"); p;
         p = p->NextSiblingElement("protocal"), ++count) {
      ge::Image image;
      EXPECT_TRUE(image.initWithImageFile(kRoot + "/" + p->Attribute("file"))) << p->Attribute("file");
    }
    EXPECT_GT(count, 0);
  }
  EXPECT_TRUE(zxtest::fileExists(kRoot + "/help/index.html"));
  // The local pages' scripts: packed flat in js.zip, and beside the help page.
  const zxtest::RunResult listing = zxtest::run({"unzip", "-Z1", kRoot + "/js.zip"}, 20);
  ASSERT_EQ(0, listing.exitCode) << listing.output;
  // unzip prints one stored name per line, so this exact text means a single entry at the top of
  // the archive. A folder prefix or a second file would change it.
  EXPECT_EQ("help.js\n", listing.output);
  EXPECT_TRUE(zxtest::fileExists(kRoot + "/help/help.js"));
  for (const char* sound : {"res/dingdong.wav", "res/waterfall.wav"}) {
    const zxtest::RunResult r = zxtest::run({"soxi", "-D", kRoot + "/" + sound}, 20);
    ASSERT_EQ(0, r.exitCode) << sound << ": " << r.output;
    // soxi -D prints the length in seconds as a plain number. atof gives 0 for text it cannot
    // read, and that fails the lower bound.
    const double seconds = std::atof(r.output.c_str());
    EXPECT_GT(seconds, 0.2) << sound;
    EXPECT_LT(seconds, 3.0) << sound;
    // Not silence: sox measures the peak level.
    const zxtest::RunResult stat = zxtest::run({"sox", kRoot + "/" + sound, "-n", "stat"}, 20);
    const size_t at = stat.output.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stat.output;
    // 18 is the length of "Maximum amplitude:", so the number is read from just behind the label,
    // with atof skipping the spaces. Full scale is 1.0, so the peak must exceed a tenth of it.
    EXPECT_GT(std::atof(stat.output.c_str() + at + 18), 0.1) << sound;
  }
}

TEST(Resources, ConfigurationGivesThePortsAndServices) {
  const ge::ValueMap config = plist("config.ini");
  const std::map<std::string, std::string> defaults = {
      {"c_store_port", "4587"}, {"quick_link_port", "12389"}, {"http_port", "1082"},
      {"cloud_service", ""}};
  for (const auto& [key, value] : defaults) {
    // Presence is asserted before the value is read, so a missing key is reported by name instead
    // of ending in an exception from at().
    ASSERT_TRUE(config.count(key)) << key;
    EXPECT_EQ(value, config.at(key).asString()) << key;
  }
}

// Every language table has every key of the English one: the table of the user's language
// replaces the English one whole, so a missing key would show an empty text.
TEST(Resources, EveryLanguageTableHasEveryEnglishKey) {
  const ge::ValueMap doc = plist("lang.xml");
  ASSERT_TRUE(doc.count("en"));
  ASSERT_TRUE(doc.count("zh")) << "the Chinese table";
  const ge::ValueMap& en = doc.at("en").asValueMap();
  // The English table is among those visited and passes trivially; a language added to the file
  // later is checked without a change here.
  for (const auto& table : doc) {
    const ge::ValueMap& texts = table.second.asValueMap();
    for (const auto& entry : en) {
      const auto it = texts.find(entry.first);
      ASSERT_TRUE(it != texts.end()) << table.first << ": " << entry.first;
      // An empty text is accepted only when both languages leave it empty. A translation missing
      // its text fails, as does one that fills a text English leaves blank.
      EXPECT_EQ(entry.second.asString().empty(), it->second.asString().empty())
          << table.first << ": " << entry.first;
    }
    // The loop has shown that each English key is present, so equal sizes mean that the two key
    // sets are the same.
    EXPECT_EQ(en.size(), texts.size()) << table.first << " has keys English lacks";
  }
  // The expected text is two UTF-8 characters of three bytes each, written as escapes so that the
  // comparison does not depend on how this source file is encoded. It fails if the table is read
  // in another encoding.
  EXPECT_EQ("\xe7\x99\xbb\xe5\xbd\x95", doc.at("zh").asValueMap().at("login.title").asString());
}

// The English table has the keys the code asks for and a text for every label of the layouts
// under the prefix its screen applies.
TEST(Resources, LanguageTableHasEveryKeyTheCodeAsks) {
  const ge::ValueMap doc = plist("lang.xml");
  ASSERT_TRUE(doc.count("en"));
  // The fixed part of the list; the scan of the sources below appends to it. A key that turns up
  // twice is just checked twice.
  std::vector<std::string> keys = {
      "appName", "patient_filter", "importDicomTitle", "importDicomMsg", "account_need_login",
      "dataserver_status1", "dataserver_status2", "dicomSendCheckWifi", "decompressData",
      "failed_loadSeries", "imageDataLoading", "editWWPrompt", "editWLPrompt", "editMinPrompt",
      "editMaxPrompt", "editWWError", "editMinMaxError", "cloud_failed_conn", "cloud_no_flow",
      "cloud_noseries", "cloud_no_data", "cloud_capacity", "cloud_bandwidth", "cloud_cloudinfo",
      "cloud_link_clip1", "cloud_link_clip2", "cloud_link_close", "cloud_link_download",
      "cloud_invalidurl", "ui_btn_cloudup", "ui_menu_title", "month", "day", "slab_origin",
      "slab_mip", "slab_avg", "tool_ww_Default", "tool_ww_Input", "transfer_code_invalid",
      "transfer_code_saved", "transfer_code_saved_signed_out", "transfer_notice_other_account",
      "transfer_notice_other_code", "transfer_notice_refused_code", "transfer_notice_sent",
      "transfer_pair_note", "transfer_pair_note_signed_out", "dcmtask_send_doing", "dcmtask_send_done", "dcmtask_get_doing",
      "dcmtask_get_done", "dcm_sending_msg", "dcm_task_title", "dcm_selectIP", "dicom_saved",
      "dicom_port_invalid"};
  // These loops spell out numbered families, here study_menu_1 to study_menu_5. The scan finds
  // only keys written whole between quotes, so a longer family needs its upper bound raised here.
  for (int i = 1; i <= 5; ++i) keys.push_back("study_menu_" + std::to_string(i));
  for (int i = 1; i <= 2; ++i) keys.push_back("study_delete_" + std::to_string(i));
  for (int i = 1; i <= 3; ++i) keys.push_back("opacity_" + std::to_string(i));
  for (int i = 1; i <= 3; ++i) keys.push_back("capture_" + std::to_string(i));
  for (int i = 1; i <= 4; ++i) keys.push_back("flip_" + std::to_string(i));
  for (int i = 1; i <= 10; ++i) keys.push_back("number." + std::to_string(i));
  for (int i = 1; i <= 14; ++i) keys.push_back("cloud_status" + std::to_string(i));
  // Keys of layout labels are the screen's prefix, a dot and the control's name. The control
  // "menuMain.pacs" under the prefix "menuMain" therefore gives the doubled
  // "menuMain.menuMain.pacs".
  keys.insert(keys.end(), {"patientList.lblImport", "menuMain.menuMain.pacs", "singleView.lblBack"});
  // Every key the sources ask by name: the lookups, and the panels' own short helper.
  const std::regex lookup(R"re(\b(?:getText|getLanguageText)\("([^"]+)"\))re");
  // The character before text must not belong to a word, a member access or a scope, so =
  // text("month") matches while label.text("month") and ui::text("month") do not. The raw string
  // needs its "re" delimiter because the pattern itself contains a closing parenthesis followed by
  // a quote.
  const std::regex helper(R"re((?:^|[^\w.>:])text\("([^"]+)"\))re");
  const std::string source = zxtest::sourceDir();
  size_t scanned = 0;
  for (const char* tree : {"application", "proj.linux", "public", "desktop"}) {
    // A tree that is absent is passed over; the count after the scan catches the case where too
    // little was found.
    if (!std::filesystem::is_directory(source + "/" + tree)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source + "/" + tree)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || (entry.path().extension() != ".cpp" && entry.path().extension() != ".h"))
        continue;
      std::ifstream in(path);
      // A bare text("...") is taken as a language lookup only in these files. A panel elsewhere
      // that gets such a helper has to be added here before its keys are checked.
      const bool usesHelper = path.find("/application/cloud/panels/") != std::string::npos ||
                              path.find("/application/shell/loginUI.cpp") != std::string::npos;
      // A call and its quoted key sit on one line: only the lines that hold a call's
      // opening go through the patterns.
      for (std::string line; std::getline(in, line);) {
        // The fragment is the shared tail of getText(", getLanguageText(" and text(", leaving out
        // the first letter because its case differs.
        if (line.find("ext(\"") == std::string::npos) continue;
        for (const std::regex* form : {&lookup, &helper}) {
          if (form == &helper && !usesHelper) continue;
          // Walks over each match in the line, so two lookups on one line yield two keys. The
          // counter rises per match, repeats included.
          for (std::sregex_iterator m(line.begin(), line.end(), *form), end; m != end; ++m, ++scanned)
            keys.push_back((*m)[1]);
        }
      }
    }
  }
  // Without this bound, a wrong source path would leave only the fixed list to check and the test
  // would still pass.
  EXPECT_GT(scanned, 50u) << "the sources were not found under " << source;
  ASSERT_TRUE(doc.count("zh"));
  for (const char* language : {"en", "zh"}) {
    const ge::ValueMap& table = doc.at(language).asValueMap();
    // This is stricter than the comparison between languages: a key the code asks for must have a
    // text that is not empty in both tables. A missing key stops the test, while empty texts are
    // reported together.
    for (const std::string& key : keys) {
      ASSERT_TRUE(table.count(key)) << language << ": " << key;
      EXPECT_FALSE(table.at(key).asString().empty()) << language << ": " << key;
    }
  }
}

// The help page, opened from the bundle as a file, builds its contents list with its script.
TEST(Resources, HelpPageListsItsSectionsThroughItsScript) {
  // A machine without the browser skips this test instead of failing it.
  if (!zxtest::haveProgram("chromium")) GTEST_SKIP() << "chromium";
  // A fresh profile folder keeps the run apart from the user's own browser settings and from an
  // instance that is already open.
  zxtest::TempDir profile;
  const zxtest::RunResult dom =
      zxtest::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--user-data-dir=" + profile.path(),
                   "--allow-file-access-from-files", "--dump-dom", "file://" + kRoot + "/help/index.html"},
                  90);
  // --dump-dom prints the document after its scripts have run, so the list is visible here
  // although the script creates it. On failure the whole dump is shown.
  ASSERT_NE(std::string::npos, dom.output.find("<ul class=\"contents\">")) << dom.output;
  int links = 0;
  // Resuming one character past each hit makes the search move on, so each section link is counted
  // once. A section added to or removed from the help page changes the expected five.
  for (size_t at = dom.output.find("href=\"#section-"); at != std::string::npos;
       at = dom.output.find("href=\"#section-", at + 1))
    ++links;
  EXPECT_EQ(5, links);
}
