#pragma once

// Process-wide registration of the DICOM library's codecs and the data dictionary check.
// Every function here may be called from any thread; concurrent first calls register
// exactly once.
namespace dcmSDK {

/// Registers, at most once per process: the JPEG-LS decoders, the JPEG decoders and the
/// RLE decoder of the library with their default parameters, then the encoders through
/// registerJpegEncoders(). Called by every dcmReader constructor.
void registerCodecs();

/// Registers, at most once per process, the library's JPEG encoders (baseline, extended,
/// spectral selection, progressive, lossless first-order prediction, lossless) with the
/// library's default encoder parameters, and then the JPEG 2000 encoders.
void registerJpegEncoders();

/// Undoes registerCodecs() and registerJpegEncoders() (each step only when it was done),
/// so that a later registerCodecs() registers again. For shut-down.
void releaseCodecs();

/// True when the library's data dictionary is loaded and knows the standard elements
/// (checked once; the answer is kept). Logs once when it is not.
bool dataDictionaryReady();

/// How many times the decoders were actually registered since start (tests only).
int TEST_decoderRegistrations();

}  // namespace dcmSDK
