/*
 * Turns raw dates and byte counts into display text, and converts lists of stored objects to and
 * from link form. The functions keep no state between calls. Case folding decodes one- and
 * two-byte UTF-8, maps the letters it knows to capitals and encodes them again, so a search can
 * ignore case by folding both sides. Writing a link joins key and size pairs into one list and
 * encodes it; reading undoes this and drops entries that do not have the expected form.
 */
#include "application/cloud/panels/cloudPatient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "application/notes/shareLink.h"
#include "engine/base/Base64.h"

// The panel's texts: dates, sizes and allowances, the filter's case folding and the
// share links.

std::string cloudPatient::formatDateTime(const std::string& dateTime) {
  // Only the length is checked: "20240131094500" becomes "2024-01-31 09:45:00", and text of
  // another length comes back unchanged, including an empty one.
  if (dateTime.size() != 14) return dateTime;
  return dateTime.substr(0, 4) + "-" + dateTime.substr(4, 2) + "-" + dateTime.substr(6, 2) + " " +
         dateTime.substr(8, 2) + ":" + dateTime.substr(10, 2) + ":" + dateTime.substr(12, 2);
}

// Both size families scale in single precision; the value stays 64-bit, so objects of
// 2 GiB and more keep their size.
std::string cloudPatient::allowanceText(int64_t kilobytes) {
  char out[48];
  const float v = static_cast<float>(kilobytes);
  // The limits are inclusive: 1024 stays "1024 KB", 1536 gives "1.5 MB", and 1048576 still prints
  // as "1024.0 MB".
  if (kilobytes <= 1024)
    std::snprintf(out, sizeof out, "%lld KB", static_cast<long long>(kilobytes));
  else if (kilobytes <= 1048576)
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(v / 1024.0f));
  else
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(v / 1048576.0f));
  return out;
}

std::string cloudPatient::objectSizeText(int64_t bytes) {
  char out[48];
  const float v = static_cast<float>(bytes);
  // Here the input is bytes, not kilobytes, and a value equal to a limit keeps the smaller unit:
  // 1024 gives " (1024 Byte)", 1536 gives " (1.50 KB)". The leading space lets callers append the
  // result directly to a label.
  if (bytes > 1073741824)
    std::snprintf(out, sizeof out, " (%.2f GB)", static_cast<double>(v / 1073741824.0f));
  else if (bytes > 1048576)
    std::snprintf(out, sizeof out, " (%.2f MB)", static_cast<double>(v / 1048576.0f));
  else if (bytes > 1024)
    std::snprintf(out, sizeof out, " (%.2f KB)", static_cast<double>(v / 1024.0f));
  else
    std::snprintf(out, sizeof out, " (%lld Byte)", static_cast<long long>(bytes));
  return out;
}

namespace {

// The upper-case letter of a code point of the two-byte scripts; others stay.
uint32_t cloudUpperCodePoint(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c == 0xB5) return 0x39C;                                         // micro sign
  if (c == 0xFF) return 0x178;                                         // y diaeresis
  // 0xF7 is the division sign; subtracting 32 would turn it into the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;              // Latin-1
  if (c >= 0x100 && c <= 0x137) return c & ~1u;                        // pairs, capital even
  if (c >= 0x139 && c <= 0x148) return (c & 1u) ? c : c - 1;           // pairs, capital odd
  if (c >= 0x14A && c <= 0x177) return c & ~1u;
  if (c >= 0x179 && c <= 0x17E) return (c & 1u) ? c : c - 1;
  // This must come before the Greek range, where subtracting 32 would give 0x3A2, which is not a
  // letter.
  if (c == 0x3C2) return 0x3A3;                                        // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 32;                         // Greek
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;                         // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// Covers code points up to 0x7FF only, which is as far as foldCase decodes. For example, 0xC9 is
// written as the bytes C3 89.
void cloudAppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool cloudAllDigits(const std::string& text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string cloudPatient::foldCase(const std::string& text) {
  std::string out;
  // Folding keeps the byte length, since one-byte letters stay one byte and two-byte letters stay
  // two.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      cloudAppendUtf8(out, cloudUpperCodePoint(b));
      continue;
    }
    // Two-byte sequences (U+0080 to U+07FF) are folded; any other byte is copied.
    if ((b & 0xE0) == 0xC0 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const uint32_t c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      // A smaller value means an overlong encoding; its bytes are copied unchanged instead of
      // being folded.
      if (c >= 0x80) {
        cloudAppendUtf8(out, cloudUpperCodePoint(c));
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string cloudPatient::makeShareLink(const std::string& base,
                                        const std::vector<std::pair<std::string, int64_t>>& items) {
  std::string list;
  for (const auto& item : items) {
    if (!list.empty()) list += ",";
    // Key "12_345" with size 2048 becomes "12_345_2048", which readShareLink splits back into
    // three parts.
    list += item.first + "_" + std::to_string(item.second);
  }
  return base + shareLink::kPath + ge::textEncodeToString(list);
}

std::vector<std::pair<std::string, int64_t>> cloudPatient::readShareLink(const std::string& link,
                                                                        const std::string& base) {
  std::vector<std::pair<std::string, int64_t>> items;
  std::string encoded;
  if (!shareLink::isServiceLink(link, base, &encoded)) return items;
  const std::string list = ge::textDecodeToString(encoded);
  size_t start = 0;
  while (start <= list.size()) {
    // Without another comma, end is the list's size, so start then moves past it and the loop
    // ends.
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, end - start);
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar = item.find('_'); ; bar = item.find('_', from)) {
      parts.push_back(item.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    // Object keys are the account's digits, "_" and digits; the size is positive.
    if (parts.size() == 3 && cloudAllDigits(parts[0]) && cloudAllDigits(parts[1]) &&
        cloudAllDigits(parts[2]) && parts[2].size() <= 18) {
      // At most 18 digits were accepted, so the value always fits in 64 bits and strtoll cannot
      // overflow.
      const int64_t size = std::strtoll(parts[2].c_str(), nullptr, 10);
      if (size > 0) items.emplace_back(parts[0] + "_" + parts[1], size);
    }
    start = end + 1;
  }
  return items;
}
