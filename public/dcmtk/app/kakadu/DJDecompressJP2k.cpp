/*
 * Fills the decompressor's place in the codec framework: set-up succeeds, while each frame handed
 * over for decoding is refused with an error.
 */
#include "public/dcmtk/app/kakadu/DJDecompressJP2k.h"

#include <dcmtk/dcmdata/dcerror.h>

DJDecompressJP2k::DJDecompressJP2k(const DJCodecParameter* cp, OFBool isYBR)
    : cp_(cp), ycbcrInput_(isYBR ? 1 : 0) {
  (void)cp_;
  (void)decoder_;
  (void)ycbcrInput_;
}

DJDecompressJP2k::~DJDecompressJP2k() = default;

OFCondition DJDecompressJP2k::init() { return EC_Normal; }

OFCondition DJDecompressJP2k::decode(Uint8*, Uint32, Uint8*, Uint32, OFBool) {
  return EC_IllegalCall;
}
