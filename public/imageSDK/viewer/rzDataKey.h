#pragma once
#include <cstdint>

namespace ge {
class Ref;
}

namespace rzImageSDK {

/// The key of the data pair a view shows: the image data's object id when there is no
/// fusion data, otherwise the fusion data's id in the high 32 bits and the image data's in
/// the low ones. Object ids are positive ints, so no two pairs share a key and no key
/// overflows; 0 without image data. Any thread.
uint64_t makeDataKey(int imageId, int fusionId);
uint64_t makeDataKey(const ge::Ref* image, const ge::Ref* fusion);

}  // namespace rzImageSDK
