#include "engine/navmesh/NavMeshUtils.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>

#include "engine/navmesh/FastLZ.h"

namespace ge {

LinearAllocator::~LinearAllocator() { dtFree(buffer_); }

void LinearAllocator::resize(int capacity) {
  dtFree(buffer_);
  buffer_ = capacity > 0 ? static_cast<unsigned char*>(dtAlloc(static_cast<size_t>(capacity),
                                                               DT_ALLOC_PERM))
                         : nullptr;
  capacity_ = buffer_ ? capacity : 0;
  top_ = 0;
}

void LinearAllocator::reset() {
  high_ = std::max(high_, top_);
  top_ = 0;
}

void* LinearAllocator::alloc(size_t size) {
  if (buffer_ == nullptr) return nullptr;
  // Aligned to 8 bytes: Detour puts structures of floats and pointers here.
  const size_t start = (static_cast<size_t>(top_) + 7u) & ~size_t(7);
  if (start + size > static_cast<size_t>(capacity_)) return nullptr;
  top_ = static_cast<int>(start + size);
  return buffer_ + start;
}

int FastLZCompressor::maxCompressedSize(int bufferSize) {
  // FastLZ needs 5% and at least 66 bytes of room.
  return static_cast<int>(bufferSize * 1.05f) + 66;
}

dtStatus FastLZCompressor::compress(const unsigned char* buffer, int bufferSize,
                                    unsigned char* compressed, int maxCompressed,
                                    int* compressedSize) {
  if (maxCompressed < maxCompressedSize(bufferSize)) return DT_FAILURE | DT_BUFFER_TOO_SMALL;
  *compressedSize = fastlz::compress(buffer, bufferSize, compressed);
  return DT_SUCCESS;
}

dtStatus FastLZCompressor::decompress(const unsigned char* compressed, int compressedSize,
                                      unsigned char* buffer, int maxBufferSize, int* bufferSize) {
  const int size = fastlz::decompress(compressed, compressedSize, buffer, maxBufferSize);
  *bufferSize = size < 0 ? 0 : size;
  return size < 0 ? DT_FAILURE : DT_SUCCESS;
}

void MeshProcess::process(dtNavMeshCreateParams* params, unsigned char* polyAreas,
                          unsigned short* polyFlags) {
  for (int i = 0; i < params->polyCount; ++i) {
    if (polyAreas[i] == DT_TILECACHE_WALKABLE_AREA) polyAreas[i] = 0;
    if (polyAreas[i] == 0) polyFlags[i] = 1;
  }
  if (connections_ == nullptr) return;
  params->offMeshConVerts = connections_->verts;
  params->offMeshConRad = connections_->radii;
  params->offMeshConDir = connections_->directions;
  params->offMeshConAreas = connections_->areas;
  params->offMeshConFlags = connections_->flags;
  params->offMeshConUserID = connections_->userIds;
  params->offMeshConCount = connections_->count;
}

}  // namespace ge
