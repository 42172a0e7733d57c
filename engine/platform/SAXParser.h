#pragma once
#include <cstddef>
#include <string>

namespace ge {

/// Receives the events of SAXParser. The context is the parser.
class SAXDelegator {
 public:
  virtual ~SAXDelegator() = default;
  /// @param atts name, value, name, value, ..., then a null pointer.
  virtual void startElement(void* ctx, const char* name, const char** atts) = 0;
  virtual void endElement(void* ctx, const char* name) = 0;
  /// @param len the text's length in bytes (the text is not NUL-terminated for the callee).
  virtual void textHandler(void* ctx, const char* s, size_t len) = 0;
};

/// Parses a whole XML document, then reports element starts (with attributes), texts and
/// element ends, depth first in document order. Entities are replaced, whitespace kept.
/// Declarations and comments produce nothing; a document that does not parse produces no
/// events.
class SAXParser {
 public:
  SAXParser() = default;
  SAXParser(const SAXParser&) = delete;
  SAXParser& operator=(const SAXParser&) = delete;

  /// The encoding is not used; true.
  bool init(const char* encoding);
  /// The delegate is not owned.
  void setDelegator(SAXDelegator* delegator);

  bool parse(const char* xmlData, size_t dataLength);
  /// Reads the file through FileUtils; false when it is empty or missing.
  bool parse(const std::string& filename);

  static void startElement(void* ctx, const char* name, const char** atts);
  static void endElement(void* ctx, const char* name);
  static void textHandler(void* ctx, const char* s, size_t len);

 private:
  SAXDelegator* delegator_ = nullptr;
};

}  // namespace ge
