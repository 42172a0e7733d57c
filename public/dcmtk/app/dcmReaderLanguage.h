#pragma once
// For the owners of readers only: the DICOM layer itself does not know the engine.
#include "engine/platform/Application.h"

namespace dcmSDK {

/// The value for dcmReader::convertNames and dcmFileInfo::convertNames, set right after
/// construction: the number of the user's preferred language as the engine reports it
/// (1, Chinese, switches name conversion on); 0 when no application runs. Any thread: the
/// language comes from the environment.
inline int readerNameConversion() {
  ge::Application* app = ge::Application::getInstance();
  return app != nullptr ? static_cast<int>(app->getCurrentLanguage()) : 0;
}

}  // namespace dcmSDK
