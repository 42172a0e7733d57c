#include "application/dicomDB.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/Image.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace {

constexpr int kFromOtherDevice = 100;

float pictureScale(const std::string& path) {
  auto* image = new ge::Image();
  float scale = 1.0f;
  if (image->initWithImageFile(path) && image->getHeight() > 0)
    scale = static_cast<float>(image->getWidth()) / static_cast<float>(image->getHeight());
  image->release();
  return scale;
}

float dicomScale(const std::string& path) {
  dcmFileInfo file;
  return file.open(path.c_str()) ? file.getPixelAspect() : 1.0f;
}

}  // namespace

void dicomDB::setCaptureForwarding(RemoteDevice remoteDevice, ForwardFile forward) {
  remoteDevice_ = std::move(remoteDevice);
  forward_ = std::move(forward);
}

void dicomDB::onCaptureSaved(int messageId, KyUI::KyNotificationData* data) {
  const bool dicom = messageId == dicomDBMessage::kDicomCaptureSaved;
  if (data == nullptr || data->getString().empty()) return;
  const std::string path = data->getString();
  const bool received = data->getIntValue() == kFromOtherDevice;
  float scale = 1.0f;
  if (dicom) {
    scale = received ? dicomScale(path) : data->getFloatValue();
  } else {
    const bool chinese = KyUI::isChineseLanguage();
    KyUI::stampCornerImage(path, chinese, chinese ? "res/qrcode.png" : "res/qrcode2.png");
    scale = pictureScale(path);
  }
  const int id = dicom ? addFavoriteDicom(path, scale) : addFavoriteImage(path, scale);
  if (id >= 0) {
    auto* added = new KyUI::KyNotificationData();
    added->setString(path);
    added->setIntValue(id);
    added->setFloatValue(scale);
    KyUI::KyNotificationCenter::getInstance()->postNotification(
        nullptr, dicom ? dicomDBMessage::kDicomFavoriteAdded : dicomDBMessage::kImageFavoriteAdded,
        added, nullptr, false);
    added->release();
  }
  ++newCaptureCount_;
  sound::SimpleAudioEngine::getInstance()->playEffect("res/waterfall.wav", false, 1.0f, 0.0f, 1.0f);
  // The user's own captures go to the user's other device; what came from it does not go back.
  if (received || !remoteDevice_ || !forward_) return;
  const std::string address = remoteDevice_();
  if (!address.empty()) forward_(address, path, dicom ? "dcm" : "jpg");
}
