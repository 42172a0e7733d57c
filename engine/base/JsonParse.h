#pragma once

// Parsing JSON text that comes from outside (peers, downloads, layout and data files)
// into a RapidJSON document without recursion and with a bound on nesting, so that a
// deeply nested text cannot exhaust the stack, neither in the parser nor in the code that
// walks the document afterwards. Brings RapidJSON: include it from .cpp files only.

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ge {

/// The deepest nesting of arrays and objects a JSON text may have (the root counts 1); a
/// deeper text is not taken as JSON.
constexpr unsigned kJsonDepthLimit = 256;

namespace json_internal {

// Forwards the parser's events to the handler, failing the parse when arrays and objects
// nest deeper than the limit.
template <class Handler>
class DepthBound {
 public:
  using Ch = typename Handler::Ch;
  DepthBound(Handler& handler, unsigned limit) : handler_(handler), limit_(limit) {}

  bool Null() { return handler_.Null(); }
  bool Bool(bool b) { return handler_.Bool(b); }
  bool Int(int i) { return handler_.Int(i); }
  bool Uint(unsigned u) { return handler_.Uint(u); }
  bool Int64(std::int64_t i) { return handler_.Int64(i); }
  bool Uint64(std::uint64_t u) { return handler_.Uint64(u); }
  bool Double(double d) { return handler_.Double(d); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return handler_.RawNumber(s, n, copy); }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return handler_.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return handler_.Key(s, n, copy); }
  bool StartObject() { return enter() && handler_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) { --depth_; return handler_.EndObject(members); }
  bool StartArray() { return enter() && handler_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) { --depth_; return handler_.EndArray(elements); }

 private:
  bool enter() { return ++depth_ <= limit_; }

  Handler& handler_;
  const unsigned limit_;
  unsigned depth_ = 0;
};

}  // namespace json_internal

/// Runs RapidJSON's iterative parser over the stream into the handler, nesting bounded by
/// depthLimit. False when the text is not one JSON value, nests deeper, or the handler
/// stops the parse. parseJsonEvents does the same over length bytes of UTF-8 text.
template <class Handler, class Stream>
bool parseJsonStream(Handler& handler, Stream& stream, unsigned depthLimit = kJsonDepthLimit) {
  json_internal::DepthBound<Handler> bounded(handler, depthLimit);
  rapidjson::Reader reader;
  return !reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(stream, bounded)
              .IsError();
}

template <class Handler>
bool parseJsonEvents(Handler& handler, const char* text, std::size_t length,
                     unsigned depthLimit = kJsonDepthLimit) {
  rapidjson::MemoryStream stream(text, length);
  return parseJsonStream(handler, stream, depthLimit);
}

/// Parses the text into the document as Document::Parse does, but iteratively and with
/// the nesting bound. On failure (not one JSON value, or nested deeper) the document is
/// null and false is returned; HasParseError() is not set, test the result.
template <class Document>
bool parseJson(Document& doc, const char* text, std::size_t length,
               unsigned depthLimit = kJsonDepthLimit) {
  bool parsed = false;
  auto generator = [&](Document& handler) {
    parsed = text != nullptr && parseJsonEvents(handler, text, length, depthLimit);
    return parsed;
  };
  doc.SetNull();
  doc.Populate(generator);
  if (!parsed) doc.SetNull();
  return parsed;
}

template <class Document>
bool parseJson(Document& doc, const std::string& text) {
  return parseJson(doc, text.data(), text.size());
}

/// A text that ends at its first NUL, as Document::Parse(const char*) reads it.
template <class Document>
bool parseJson(Document& doc, const char* text) {
  return parseJson(doc, text, text != nullptr ? std::strlen(text) : 0);
}

}  // namespace ge
