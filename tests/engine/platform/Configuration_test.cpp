/*
 * Checks the Configuration singleton: its defaults, the capabilities it derives from a driver
 * description, and what a plist file may add. Most of this runs without a GL context by passing a
 * filled GPUInfo, while the last fixture lets the class query a real driver. Each test gets its
 * own instance, because values gathered or loaded stay in the singleton until it is destroyed.
 */
#include "engine/platform/Configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/platform/FileUtilsFixture.h"
#include "tests/support/GLTestContext.h"

namespace {

using ge::Configuration;
using ge::Value;

// Gives each test a fresh singleton, an event dispatcher and the file fixture's resources.
// Destroying the instance before fetching it drops values left by code that ran earlier.
class ConfigurationTest : public zxtest::FileUtilsTest {
 protected:
  void SetUp() override {
    FileUtilsTest::SetUp();
    Configuration::destroyInstance();
    config_ = Configuration::getInstance();
    ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
    dispatcher->setEnabled(true);
    dispatcher->addCustomEventListener(
        "config_file_loaded", [this](ge::EventCustom*) { events_.push_back("config_file_loaded"); });
  }
  void TearDown() override {
    // The listener captured this fixture, so the dispatcher is disconnected while events_ still
    // exists.
    ge::disconnectEventDispatcher();
    Configuration::destroyInstance();
    FileUtilsTest::TearDown();
  }
  // Wraps data in the metadata and data dictionaries that a config file consists of. It is
  // inserted as it stands, so it must already be key and value pairs in plist XML.
  void configFile(const std::string& name, int format, const std::string& data) {
    resource(name, "<plist><dict><key>metadata</key><dict><key>format</key><integer>" +
                       std::to_string(format) + "</integer></dict><key>data</key><dict>" + data +
                       "</dict></dict></plist>");
  }
  Configuration* config_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(ConfigurationTest, DefaultsAfterInit) {
  EXPECT_EQ("RELEASE", config_->getValue("ge.x.build_type").asString());
  EXPECT_EQ(Value(true), config_->getValue("ge.x.compiled_with_gl_state_cache"));
  EXPECT_EQ(Value(false), config_->getValue("ge.x.compiled_with_profiler"));
  EXPECT_FALSE(config_->getValue("ge.x.version").asString().empty());
  const Value fallback(17);
  // Compares addresses: a missing key returns the caller's own fallback by reference, so the
  // fallback must outlive any use of the result.
  EXPECT_EQ(&fallback, &config_->getValue("missing", fallback));
  EXPECT_FALSE(config_->checkForGLExtension("GL_EXT_texture_compression_s3tc"));
  EXPECT_EQ(1, config_->getMaxPointLightsInShader());
  EXPECT_NE(std::string::npos, config_->getInfo().find("ge.x.build_type: RELEASE"));
}

TEST_F(ConfigurationTest, CapabilitiesFromTheExtensionList) {
  Configuration::GPUInfo info;
  info.vendor = "Mesa";
  info.renderer = "llvmpipe";
  info.version = "4.5 (Compatibility Profile) Mesa 22.3.6";
  info.extensions =
      "GL_ARB_multitexture GL_OES_compressed_ETC1_RGB8_texture GL_APPLE_vertex_array_object "
      "GL_EXT_texture_compression_s3tc";
  info.maxTextureSize = 16384;
  info.max3DTextureSize = 2048;
  info.maxTextureUnits = 32;
  config_->gatherGPUInfo(info);
  EXPECT_FALSE(config_->supportsETC());  // whatever the driver lists
  // The listed extension is still recorded under this key, even though supportsETC() answers
  // false.
  EXPECT_EQ(Value(true), config_->getValue("gl.supports_ETC1"));
  EXPECT_TRUE(config_->supportsShareableVAO());
  EXPECT_TRUE(config_->supportsS3TC());
  EXPECT_FALSE(config_->supportsPVRTC());
  EXPECT_FALSE(config_->supportsATITC());
  EXPECT_TRUE(config_->supportsNPOT());
  EXPECT_EQ(16384, config_->getMaxTextureSize());
  EXPECT_EQ(32, config_->getMaxTextureUnits());
  EXPECT_EQ(Value(2048), config_->getValue("gl.max_3dtexture_size"));
  EXPECT_EQ("llvmpipe", config_->getValue("gl.renderer").asString());
  EXPECT_TRUE(config_->checkForGLExtension("ARB_multi"));  // a substring counts
}

// Without an extension string every test is false, the empty name too; an empty string
// the driver gave does hold the empty name.
TEST_F(ConfigurationTest, NoExtensionStringAnswersFalse) {
  static const struct {
    bool hasString;
    bool emptyNameFound;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& k : cases) {
    Configuration::GPUInfo info;
    info.hasExtensionString = k.hasString;
    // Both passes use one instance, so the second call must replace what the first one recorded.
    config_->gatherGPUInfo(info);
    EXPECT_EQ(k.emptyNameFound, config_->checkForGLExtension("")) << k.hasString;
    EXPECT_FALSE(config_->supportsShareableVAO()) << k.hasString;
  }
}

// A key that already exists keeps its value, so DEBUG does not replace RELEASE, while new keys are
// added. Light counts the file leaves out fall back to 1.
TEST_F(ConfigurationTest, ConfigFileMergesNewKeys) {
  configFile("engine.plist", 1,
             "<key>ge.x.3d.max_point_light_in_shader</key><integer>4</integer>"
             "<key>ge.x.build_type</key><string>DEBUG</string>"
             "<key>ge.x.fps</key><integer>30</integer>"
             "<key>ge.x.3d.animate_quality</key><integer>3</integer>");
  config_->loadConfigFile("engine.plist");
  EXPECT_EQ(4, config_->getMaxPointLightsInShader());
  EXPECT_EQ(3, config_->getAnimate3DQuality());
  EXPECT_EQ(1, config_->getMaxSpotLightsInShader());
  EXPECT_EQ(1, config_->getMaxDirLightsInShader());
  EXPECT_EQ("RELEASE", config_->getValue("ge.x.build_type").asString());  // kept
  EXPECT_EQ(30, config_->getValue("ge.x.fps").asInt());
  EXPECT_EQ(1, config_->getValue("ge.x.3d.max_spot_light_in_shader").asInt());  // stored back
  // One successful load sends exactly one event.
  EXPECT_EQ(std::vector<std::string>{"config_file_loaded"}, events_);
}

// Wrong format number, no data dictionary, malformed XML and no file at all: each must leave the
// configuration as it was.
TEST_F(ConfigurationTest, OtherFilesChangeNothing) {
  configFile("format2.plist", 2, "<key>ge.x.3d.max_point_light_in_shader</key><integer>4</integer>");
  resource("nodata.plist", "<plist><dict><key>metadata</key><dict><key>format</key>"
                           "<integer>1</integer></dict></dict></plist>");
  resource("broken.plist", "<plist><dict>");
  for (const char* name : {"format2.plist", "nodata.plist", "broken.plist", "missing.plist"})
    config_->loadConfigFile(name);
  EXPECT_EQ(1, config_->getMaxPointLightsInShader());
  // Null shows that not even the default was stored, unlike after a successful load, where the
  // same key reads 1.
  EXPECT_TRUE(config_->getValue("ge.x.3d.max_spot_light_in_shader").isNull());
  EXPECT_TRUE(events_.empty());
}

class ConfigurationGl : public zxtest::GlTest {
 protected:
  void TearDown() override { Configuration::destroyInstance(); }
};

// Results depend on the machine, so the limits are only lower bounds and the S3TC answer is
// compared with the extension list instead of a fixed value.
TEST_F(ConfigurationGl, ReadsTheDriver) {
  Configuration* config = Configuration::getInstance();
  config->gatherGPUInfo();
  EXPECT_FALSE(config->getValue("gl.renderer").asString().empty());
  EXPECT_FALSE(config->getValue("gl.version").asString().empty());
  EXPECT_GE(config->getMaxTextureSize(), 1024);
  EXPECT_GT(config->getMaxTextureUnits(), 0);
  EXPECT_EQ(config->checkForGLExtension("GL_EXT_texture_compression_s3tc"),
            config->supportsS3TC());
  EXPECT_TRUE(config->checkForGLExtension("GL_"));
}

}  // namespace
