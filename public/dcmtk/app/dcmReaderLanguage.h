#pragma once

// The interface language for the name-conversion switch of the readers. The layer does
// not know the engine: start-up records the engine's language number here.
namespace dcmSDK {

/// Records the number of the user's preferred language as the engine reports it
/// (ge::Application::getCurrentLanguage; 1 is Chinese). Start-up calls it once, before
/// the first reader is made. Any thread.
void setReaderLanguage(int languageNumber);

/// The value owners give dcmReader::convertNames and dcmFileInfo::convertNames right after
/// construction: the recorded language number, 0 (English) until one is recorded, so that
/// name conversion is on exactly for Chinese. Any thread.
int readerNameConversion();

}  // namespace dcmSDK
