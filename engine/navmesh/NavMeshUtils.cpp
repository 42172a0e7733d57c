/*
 * Supplies the pieces Detour's tile cache calls while it builds navigation tiles: scratch memory,
 * layer compression and a last pass over each tile's polygons. LinearAllocator hands out slices of
 * one block and takes them all back at reset. FastLZCompressor translates FastLZ results into
 * Detour status codes, and MeshProcess sets areas and flags before the tile data is made.
 */
#include "engine/navmesh/NavMeshUtils.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <vector>

#include "engine/navmesh/FastLZ.h"

namespace ge {

LinearAllocator::~LinearAllocator() { dtFree(buffer_); }

void LinearAllocator::resize(int capacity) {
  // Frees the old block first, so pointers handed out earlier become invalid. If the allocation
  // fails, capacity_ is 0 and alloc returns null.
  dtFree(buffer_);
  buffer_ = capacity > 0 ? static_cast<unsigned char*>(dtAlloc(static_cast<size_t>(capacity),
                                                               DT_ALLOC_PERM))
                         : nullptr;
  capacity_ = buffer_ ? capacity : 0;
  top_ = 0;
}

void LinearAllocator::reset() {
  // The high-water mark is updated only here, so usage since the last reset is not yet in it.
  high_ = std::max(high_, top_);
  top_ = 0;
}

void* LinearAllocator::alloc(size_t size) {
  if (buffer_ == nullptr) return nullptr;
  // Aligned to 8 bytes: Detour puts structures of floats and pointers here.
  const size_t start = (static_cast<size_t>(top_) + 7u) & ~size_t(7);
  // With top_ at 13, start is 16, and a request for 10 bytes moves top_ to 26. A request that does
  // not fit returns null and leaves top_ alone.
  if (start + size > static_cast<size_t>(capacity_)) return nullptr;
  top_ = static_cast<int>(start + size);
  return buffer_ + start;
}

int FastLZCompressor::maxCompressedSize(int bufferSize) {
  return static_cast<int>(bufferSize * 1.05f);
}

dtStatus FastLZCompressor::compress(const unsigned char* buffer, int bufferSize,
                                    unsigned char* compressed, int maxCompressed,
                                    int* compressedSize) {
  if (bufferSize < 0 || maxCompressed < 0) return DT_FAILURE | DT_INVALID_PARAM;
  // The compressor may write up to 5% and 66 bytes more than its input; with less room
  // (maxCompressedSize gives only the 5%) it writes aside and the result must fit.
  const size_t room = static_cast<size_t>(bufferSize * 1.05) + 66;
  // For 1000 input bytes room is 1116, while maxCompressedSize grants 1050, so a buffer of that
  // size takes the detour through aside.
  if (static_cast<size_t>(maxCompressed) >= room) {
    *compressedSize = fastlz::compress(buffer, bufferSize, compressed);
    return DT_SUCCESS;
  }
  std::vector<unsigned char> aside(room);
  const int size = fastlz::compress(buffer, bufferSize, aside.data());
  if (size > maxCompressed) return DT_FAILURE | DT_BUFFER_TOO_SMALL;
  std::copy(aside.begin(), aside.begin() + size, compressed);
  *compressedSize = size;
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
    // Must come before the flag test, so that converted polygons get flag 1 too. Polygons with
    // other areas keep their flags.
    if (polyAreas[i] == DT_TILECACHE_WALKABLE_AREA) polyAreas[i] = 0;
    if (polyAreas[i] == 0) polyFlags[i] = 1;
  }
  if (connections_ == nullptr) return;
  // The parameters only point into the connection set, which must therefore stay alive while the
  // tile is built.
  params->offMeshConVerts = connections_->verts;
  params->offMeshConRad = connections_->radii;
  params->offMeshConDir = connections_->directions;
  params->offMeshConAreas = connections_->areas;
  params->offMeshConFlags = connections_->flags;
  params->offMeshConUserID = connections_->userIds;
  params->offMeshConCount = connections_->count;
}

}  // namespace ge
