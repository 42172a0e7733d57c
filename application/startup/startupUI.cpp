/*
 * Shows the start image and, after a short wait, starts the services and puts the home scene in
 * place of this one. init() schedules the job once, so the picture can be drawn before the slower
 * work holds up the main thread. startServices() runs in a fixed order: language and configuration
 * first, because later steps read their settings from them, then the services, and the home scene
 * last, when what it may ask for is running.
 */
#include "application/startup/startupUI.h"

#include <algorithm>
#include <new>

#include "application/cloud/ossService.h"
#include "application/dataService.h"
#include "application/transfer/transfer.h"
#include "application/shell/AppConfig.h"
#include "application/shell/advertisement.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/dataFolder.h"
#include "application/shell/httpCenter.h"
#include "application/shell/statApplication.h"
#include "application/startup/appScreens.h"
#include "engine/2d/Sprite.h"
#include "engine/audio/AudioRecorderBackend.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/Director.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyDataManager.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

ge::Scene* startupUI::createScene(appScreens& screens) { return create(screens); }

startupUI* startupUI::create(appScreens& screens) {
  return KyUI::initAutoreleased(new (std::nothrow) startupUI(screens));
}

bool startupUI::init() {
  if (!KyScene::init()) return false;
  setName("startupUI");
  addStartImage(this);
  scheduleOnce([this](float) { startServices(screens_); }, kShowSeconds, "startServices");
  return true;
}

void startupUI::addStartImage(ge::Node* node) {
  ge::Sprite* image = ge::Sprite::create("res/startup.png");
  // Without the picture the start goes on; the image is decoration.
  if (image == nullptr) return;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  const ge::Size own = image->getContentSize();
  // The larger ratio makes the image cover the window. An image of 800 x 600 in a window of 1600 x
  // 1000 has the ratios 2 and 1.67; at scale 2 it is 1600 x 1200 and loses 100 at the top and at
  // the bottom.
  if (own.width > 0 && own.height > 0)
    image->setScale(std::max(win.width / own.width, win.height / own.height));
  image->setPosition(ge::Vec2(win.width / 2, win.height / 2));
  image->setName("startImage");
  node->addChild(image, 1000);
}

unsigned short startupUI::discoveryPort() {
  const int port =
      dcmConfig::parsePort(KyUI::UILocalConfig::getConfigString("quick_link_port", ""));
  // parsePort() gives 0 for a text that is no valid port, the empty default included.
  return port != 0 ? static_cast<unsigned short>(port) : KyUI::sniffer::kPort;
}

void startupUI::startServices(appScreens& screens) {
  KyUI::UILocalConfig::loadLanguageTable();
  KyUI::UILocalConfig::loadConfig();
  dataFolder::prepare();
  AppConfig::getInstance();
  advertisement::getInstance()->update();
  rzImageSDK::rzPresetReader::loadPresets("preset.dat");

  dataService::installHooks();
  dataService* data = dataService::getInstance();
  data->setHost(&screens.dataHost());
  data->setStorePort(KyUI::UILocalConfig::getConfigString("c_store_port", "4587"));

  ossService* cloud = ossService::getInstance();
  cloud->start(screens.cloudServiceHost());

  KyUI::KyDataManager::getInstance();
  httpCenter* web = httpCenter::getInstance();
  web->checkVersion();
  web->checkSession();
  statApplication::getInstance();
  web->scheduleStatisticsUploads(kStatisticsUploadSeconds);
  // The port is set before the start, so discovery begins on the configured one.
  KyUI::sniffer::getInstance()->setPort(discoveryPort());
  KyUI::sniffer::getInstance()->start();
  sound::SimpleAudioEngine* audio = sound::SimpleAudioEngine::getInstance();
  audio->preloadEffect("res/dingdong.wav");
  audio->preloadEffect("res/waterfall.wav");
  ge::audio::installAudioRecorder();
  // getInstance() has already started the threads when it made the object; a second start() leaves
  // running threads as they are.
  transfer::getInstance()->start();

  // If no home scene can be made, the start scene stays on.
  if (ge::Scene* home = screens.createHomeScene()) ge::Director::getInstance()->replaceScene(home);
}
