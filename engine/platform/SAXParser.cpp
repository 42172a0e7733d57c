/*
 * Offers event-style XML parsing on top of tinyxml2's document tree. parse builds the whole tree
 * first, then a visitor walks it and calls the static handlers with the parser as context, which
 * pass each event to the delegate if one is set. The file overload reads the bytes and hands them
 * to the in-memory one.
 */
#include "engine/platform/SAXParser.h"

#include <tinyxml2.h>

#include <cstring>
#include <vector>

#include "engine/platform/FileUtils.h"

namespace ge {

/// Walks a parsed document and reports to the parser.
class XmlSaxHander : public tinyxml2::XMLVisitor {
 public:
  explicit XmlSaxHander(SAXParser* parser) : parser_(parser) {}

  bool VisitEnter(const tinyxml2::XMLDocument&) override { return true; }
  bool VisitExit(const tinyxml2::XMLDocument&) override { return true; }

  bool VisitEnter(const tinyxml2::XMLElement& element,
                  const tinyxml2::XMLAttribute* first) override {
    // The strings belong to the document and the array to this call, so a delegate must copy
    // whatever it wants to keep. Without attributes the array holds just the null pointer.
    std::vector<const char*> atts;
    for (const tinyxml2::XMLAttribute* a = first; a; a = a->Next()) {
      atts.push_back(a->Name());
      atts.push_back(a->Value());
    }
    atts.push_back(nullptr);
    SAXParser::startElement(parser_, element.Value(), atts.data());
    // Returning true lets the walk go on into the children.
    return true;
  }

  bool VisitExit(const tinyxml2::XMLElement& element) override {
    SAXParser::endElement(parser_, element.Value());
    return true;
  }

  bool Visit(const tinyxml2::XMLDeclaration&) override { return true; }

  // tinyxml2 represents CDATA sections as text nodes too, so they arrive here as well.
  bool Visit(const tinyxml2::XMLText& text) override {
    const char* s = text.Value();
    SAXParser::textHandler(parser_, s, std::strlen(s));
    return true;
  }

  bool Visit(const tinyxml2::XMLComment&) override { return true; }
  bool Visit(const tinyxml2::XMLUnknown&) override { return true; }

 private:
  SAXParser* parser_;
};

bool SAXParser::init(const char* /*encoding*/) { return true; }

// The delegate must stay alive while parse runs; null silences the events.
void SAXParser::setDelegator(SAXDelegator* delegator) { delegator_ = delegator; }

bool SAXParser::parse(const char* xmlData, size_t dataLength) {
  if (!xmlData) return false;
  // The first argument turns on entity replacement.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  // Parsing ends before the first event, so a delegate never sees part of a malformed document.
  if (doc.Parse(xmlData, dataLength) != tinyxml2::XML_SUCCESS) return false;
  XmlSaxHander handler(this);
  return doc.Accept(&handler);
}

bool SAXParser::parse(const std::string& filename) {
  FileUtils* files = FileUtils::getInstance();
  if (!files) return false;
  Data data = files->getDataFromFile(filename);
  if (data.isNull()) return false;
  return parse(reinterpret_cast<const char*>(data.getBytes()),
               static_cast<size_t>(data.getSize()));
}

void SAXParser::startElement(void* ctx, const char* name, const char** atts) {
  // The context must be a SAXParser, as the cast cannot check it.
  SAXParser* parser = static_cast<SAXParser*>(ctx);
  if (parser->delegator_) parser->delegator_->startElement(ctx, name, atts);
}

void SAXParser::endElement(void* ctx, const char* name) {
  SAXParser* parser = static_cast<SAXParser*>(ctx);
  if (parser->delegator_) parser->delegator_->endElement(ctx, name);
}

void SAXParser::textHandler(void* ctx, const char* s, size_t len) {
  SAXParser* parser = static_cast<SAXParser*>(ctx);
  if (parser->delegator_) parser->delegator_->textHandler(ctx, s, len);
}

}  // namespace ge
