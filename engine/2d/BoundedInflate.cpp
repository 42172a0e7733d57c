/*
 * Unpacks a whole compressed stream in one call, doubling its buffer as output arrives and giving
 * up once the output passes the caller's cap.
 */
#include "engine/2d/BoundedInflate.h"

#include <zlib.h>

#include <algorithm>

namespace ge {

bool boundedInflate(const unsigned char* in, size_t inLength, size_t maxBytes,
                    std::vector<unsigned char>* out) {
  out->clear();
  if (in == nullptr || inLength == 0 || inLength > 0x7fffffffu) return false;
  z_stream zs{};
  // 15 + 32: zlib or gzip header, detected automatically.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(in);
  zs.avail_in = static_cast<uInt>(inLength);
  std::vector<unsigned char> buffer;
  // The buffer may grow to one byte past the cap, so that an oversized stream shows itself. With
  // maxBytes 100 it holds 101 bytes: a stream of exactly 100 still has room to reach its end,
  // while one that fills all 101 fails the test after the loop.
  buffer.resize(std::min<size_t>(maxBytes + 1, std::max<size_t>(inLength * 4, 4096)));
  size_t produced = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == buffer.size()) {
      if (buffer.size() > maxBytes) break;  // one byte past the cap already written
      buffer.resize(std::min<size_t>(maxBytes + 1, buffer.size() * 2));
    }
    zs.next_out = buffer.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(buffer.size() - produced, 0x40000000u));
    const uInt before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END || rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced > maxBytes) return false;
  buffer.resize(produced);
  out->swap(buffer);
  return true;
}

}  // namespace ge
