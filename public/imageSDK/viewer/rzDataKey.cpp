/*
 * Packs the ids of an image and an optional fusion into one number, counting a null pointer as id
 * 0.
 */
#include "public/imageSDK/viewer/rzDataKey.h"

#include "engine/base/Ref.h"

namespace rzImageSDK {

uint64_t makeDataKey(int imageId, int fusionId) {
  if (imageId <= 0) return 0;
  const uint64_t low = static_cast<uint32_t>(imageId);
  // Image 5 with fusion 2 gives 0x200000005.
  return fusionId > 0 ? static_cast<uint64_t>(static_cast<uint32_t>(fusionId)) << 32 | low : low;
}

uint64_t makeDataKey(const ge::Ref* image, const ge::Ref* fusion) {
  return makeDataKey(image ? image->getObjectID() : 0, fusion ? fusion->getObjectID() : 0);
}

}  // namespace rzImageSDK
