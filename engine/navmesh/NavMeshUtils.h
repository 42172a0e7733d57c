#pragma once
#include <DetourNavMesh.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>

#include <cstdint>

namespace ge {

/// Off-mesh connections read from a geometry file, one column per property.
struct OffMeshConnectionSet {
  static constexpr int kMaxConnections = 256;
  float verts[kMaxConnections * 6] = {};
  float radii[kMaxConnections] = {};
  uint8_t directions[kMaxConnections] = {};
  uint8_t areas[kMaxConnections] = {};
  uint16_t flags[kMaxConnections] = {};
  uint32_t userIds[kMaxConnections] = {};
  int32_t count = 0;
};

/// The first 92 bytes of a navigation file.
struct NavTileSetHeader {
  char magic[4];  // "TEST"
  int32_t version;  // 1
  int32_t numTiles;
  dtNavMeshParams meshParams;
  dtTileCacheParams cacheParams;
};
static_assert(sizeof(NavTileSetHeader) == 92, "navigation file header layout");

struct NavTileRecordHeader {
  uint32_t tileRef;
  int32_t dataSize;
};

/// Scratch memory of the tile cache's builds: a bump allocator reset before each tile.
class LinearAllocator : public dtTileCacheAlloc {
 public:
  explicit LinearAllocator(int capacity) { resize(capacity); }
  ~LinearAllocator() override;
  void resize(int capacity);
  void reset() override;
  void* alloc(size_t size) override;
  void free(void*) override {}

  int capacity() const { return capacity_; }
  int highWaterMark() const { return high_; }

 private:
  unsigned char* buffer_ = nullptr;
  int capacity_ = 0;
  int top_ = 0;
  int high_ = 0;
};

/// The tile cache's layer compression: FastLZ, with a bounded decoder.
class FastLZCompressor : public dtTileCacheCompressor {
 public:
  int maxCompressedSize(int bufferSize) override;
  dtStatus compress(const unsigned char* buffer, int bufferSize, unsigned char* compressed,
                    int maxCompressedSize, int* compressedSize) override;
  dtStatus decompress(const unsigned char* compressed, int compressedSize, unsigned char* buffer,
                      int maxBufferSize, int* bufferSize) override;
};

/// Marks the generic walkable area as area 0 with flags 1 and hands every built tile the
/// off-mesh connections.
class MeshProcess : public dtTileCacheMeshProcess {
 public:
  explicit MeshProcess(OffMeshConnectionSet* connections) : connections_(connections) {}
  void process(struct dtNavMeshCreateParams* params, unsigned char* polyAreas,
               unsigned short* polyFlags) override;

 private:
  OffMeshConnectionSet* connections_;
};

}  // namespace ge
