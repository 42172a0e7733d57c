#pragma once

// Process-wide settings of the DICOM library that the layer owns.
namespace dcmSDK {

/// Copies `text` (at most 1,023 characters) as the ':'-separated list of data dictionary
/// files the library loads, in order; empty means the library's own default. Call before
/// the first DICOM object is read; a dictionary already loaded is loaded again.
void setDictionaryPath(const char* text);
/// The text last given to setDictionaryPath (empty when never set).
const char* dictionaryPath();

/// At shut-down: deregisters the JPEG, JPEG-LS and RLE decoders, then the JPEG and
/// JPEG 2000 encoders. Each step does nothing when its codecs were not registered.
void cleanupCodecs();

}  // namespace dcmSDK
