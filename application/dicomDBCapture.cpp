/*
 * Takes in a newly saved capture, either a DICOM file or a picture, and records it as a favorite
 * together with its width-to-height ratio. The handler settles the ratio first, then inserts the
 * favorite, announces the new row, and last queues the file for the user's other device. The two
 * helpers read the ratio from the file itself and fall back to 1.0 when it cannot be read.
 */
#include "application/dicomDB.h"
#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/Image.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

// Width over height, so an 800 by 600 picture gives about 1.33. The height test prevents a
// division by zero, and the image is released whether or not it loaded.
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
  file.convertNames = dcmSDK::readerNameConversion();
  return file.open(path.c_str()) ? file.getPixelAspect() : 1.0f;
}

}  // namespace

void dicomDB::onCaptureSaved(int messageId, KyUI::KyNotificationData* data) {
  const bool dicom = messageId == dicomDBMessage::kDicomCaptureSaved;
  if (data == nullptr || data->getString().empty()) return;
  const std::string path = data->getString();
  const bool received = data->getIntValue() == transferCommand::kFromOtherDevice;
  float scale = 1.0f;
  if (dicom) {
    // The notification's float counts just for a DICOM capture made here; for a received file the
    // ratio is read from the file.
    scale = received ? dicomScale(path) : data->getFloatValue();
  } else {
    const bool chinese = KyUI::isChineseLanguage();
    // Stamping comes before the ratio is read and the file is queued, so both work on the file as
    // this call leaves it.
    KyUI::stampCornerImage(path, chinese, chinese ? "res/qrcode.png" : "res/qrcode2.png");
    scale = pictureScale(path);
  }
  const int id = dicom ? addFavoriteDicom(path, scale) : addFavoriteImage(path, scale);
  // A negative id means no row was stored, so nothing is announced; the count, the sound and the
  // sending still follow.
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
  if (received) return;
  const std::string address =
      KyUI::UILocalConfig::getStringForKey(KyUI::sniffer::kRemoteDeviceSetting, "", true);
  // A paired device that knows no other one yet keeps the capture for the first one found.
  if (address.empty() && transferTls::deviceCode().empty()) return;
  transfer* service = transfer::getInstance();
  service->setTarget(address);
  service->queueFile(dicom ? "dcm" : "jpg", path);
}
