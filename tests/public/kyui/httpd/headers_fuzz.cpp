// libFuzzer target: Range values, If-None-Match lists and HTTP dates through their
// parsers; every range found must lie inside the file.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"
#include "public/kyui/httpd/staticfile.h"

using namespace httpd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Big-endian from the first two bytes: 0x01 0x02 gives 1 * 256 + 2 = 258, so sizes run from 0 to
  // 65535 and short range texts can reach the end of the file.
  const off_t file_size = data[0] * 256 + data[1];
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  text = text.c_str();  // header values hold no NUL

  std::vector<byte_range> ranges;
  if (byte_ranges_parse(text.c_str(), file_size, &ranges) == 1) {
    if (ranges.size() > kMaxRanges) abort();
    for (size_t i = 0; i < ranges.size(); ++i) {
      const byte_range& r = ranges[i];
      if (r.start < 0 || r.start > r.end || r.end >= file_size) abort();
      for (size_t j = 0; j < i; ++j) {  // no byte twice
        // The + 1 rejects touching ranges too: 0-9 followed by 10-19 aborts, since 10 <= 9 + 1 and
        // 0 <= 19 + 1.
        if (r.start <= ranges[j].end + 1 && ranges[j].start <= r.end + 1) abort();
      }
    }
  }

  buffer* tag = buf_new();
  buf_assign_cstr(tag, "\"12345\"");
  if (text == "\"12345\"" && !etag_matches(tag, text.c_str(), false)) abort();
  etag_matches(tag, text.c_str(), true);
  buf_delete(tag);

  time_t t;
  if (http_date_parse(text.data(), text.size(), &t)) {
    buffer* again = buf_new();
    http_date_append(again, t);
    // The fixed date form takes 29 characters. A five-digit year would make it 30, so an accepted
    // time must stay within four-digit years.
    if (buf_length(again) != 29) abort();
    buf_delete(again);
  }
  return 0;
}
