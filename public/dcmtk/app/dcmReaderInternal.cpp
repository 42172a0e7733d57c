#include "public/dcmtk/app/dcmReaderInternal.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "dcmtk/dcmdata/dcistrmf.h"
#include "public/dcmtk/app/dcmCharset.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmParseScope.h"

namespace dcmSDK {
namespace reader {
namespace {

// A file stream that notes when the parser skips a value reaching past the end of the
// file: values longer than the read limit are skipped at load and read when first used,
// so a file cut inside one of them parses without error.
class CheckedProducer : public DcmFileProducer {
 public:
  explicit CheckedProducer(const char* path) : DcmFileProducer(path, 0) {}
  offile_off_t skip(offile_off_t length) override {
    const offile_off_t done = DcmFileProducer::skip(length);
    if (done < length) shortSkip = true;
    return done;
  }
  bool shortSkip = false;
};

struct ProducerHolder {
  explicit ProducerHolder(const char* path) : producer(path) {}
  CheckedProducer producer;
};

class CheckedFileStream : private ProducerHolder, public DcmInputStream {
 public:
  explicit CheckedFileStream(const char* path)
      : ProducerHolder(path), DcmInputStream(&producer), path_(path) {}
  // Deferred values are read again from the file at their offset, as the library's own
  // file stream does.
  DcmInputStreamFactory* newFactory() const override {
    return new DcmInputFileStreamFactory(path_, tell());
  }
  bool shortSkip() const { return producer.shortSkip; }

 private:
  OFFilename path_;
};

// Drops the values whose declared length alone exceeds the file: the library allocates
// the declared length when a value is read, gigabytes for a few damaged bytes, and keeps
// it with the data set. Returns true when it dropped any.
bool dropImpossibleValues(DcmItem* item, offile_off_t fileSize) {
  // Walked in order (the library's lookup by index starts from the first element each
  // time, which makes long sequences quadratic); removed afterwards.
  std::vector<DcmObject*> doomed;
  bool dropped = false;
  for (DcmObject* object = item->nextInContainer(nullptr); object != nullptr;
       object = item->nextInContainer(object)) {
    DcmElement* element = static_cast<DcmElement*>(object);
    if (element->ident() == EVR_SQ) {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (DcmObject* sub = sequence->nextInContainer(nullptr); sub != nullptr;
           sub = sequence->nextInContainer(sub))
        dropped = dropImpossibleValues(static_cast<DcmItem*>(sub), fileSize) || dropped;
    } else if (element->ident() != EVR_pixelSQ &&
               element->getLengthField() != DCM_UndefinedLength &&
               static_cast<offile_off_t>(element->getLengthField()) > fileSize) {
      doomed.push_back(object);
    }
  }
  for (DcmObject* object : doomed) delete item->remove(object);
  return dropped || !doomed.empty();
}

// The character set an item's values are stored in: its own (0008,0005), else the one of
// the item around it.
std::string charsetOf(DcmItem* item, const std::string& inherited) {
  const char* own = nullptr;
  Uint32 length = 0;
  if (item->findAndGetString(DCM_SpecificCharacterSet, own, length, OFFalse).good() &&
      own != nullptr)
    return std::string(own, length);
  return inherited;
}

// True when every (0008,0005) of the data set, in items too, names known terms.
bool allCharsetsKnown(DcmItem* dataset) {
  DcmStack stack;
  while (dataset->search(DCM_SpecificCharacterSet, stack, ESM_afterStackTop, OFTrue).good()) {
    char* value = nullptr;
    DcmElement* element = static_cast<DcmElement*>(stack.top());
    if (element->getString(value).good() && value != nullptr &&
        !isKnownCharacterSet(std::string(value, strnlen(value, element->getLength()))))
      return false;
  }
  return true;
}

using Decoders = std::map<std::string, std::unique_ptr<dcmCharsetDecoder>>;

// The value representations whose values a character set applies to.
bool isTextVR(DcmEVR vr, dcmCharsetDecoder::Kind* kind) {
  switch (vr) {
    case EVR_PN: *kind = dcmCharsetDecoder::Kind::PersonName; return true;
    case EVR_SH: case EVR_LO: case EVR_UC: *kind = dcmCharsetDecoder::Kind::MultiValued; return true;
    case EVR_ST: case EVR_LT: case EVR_UT: *kind = dcmCharsetDecoder::Kind::Text; return true;
    default: return false;
  }
}

// True when a text value of the item, or of an item inside it, holds a byte outside ASCII
// where neither the item nor one around it declares a character set: there is nothing
// to decode those bytes by, so the data set cannot be converted.
bool undeclaredHighBytes(DcmItem* item, const std::string& inherited) {
  const std::string charset = charsetOf(item, inherited);
  for (DcmObject* object = item->nextInContainer(nullptr); object != nullptr;
       object = item->nextInContainer(object)) {
    DcmElement* element = static_cast<DcmElement*>(object);
    if (element->ident() == EVR_SQ) {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (DcmObject* sub = sequence->nextInContainer(nullptr); sub != nullptr;
           sub = sequence->nextInContainer(sub))
        if (undeclaredHighBytes(static_cast<DcmItem*>(sub), charset)) return true;
      continue;
    }
    dcmCharsetDecoder::Kind kind;
    if (!charset.empty() || !isTextVR(element->ident(), &kind)) continue;
    char* value = nullptr;
    if (element->getString(value).bad() || value == nullptr) continue;
    const size_t length = strnlen(value, element->getLength());
    for (size_t i = 0; i < length; ++i)
      if (static_cast<unsigned char>(value[i]) >= 0x80) return true;
  }
  return false;
}

// Converts the text values of an item and of the items inside it to UTF-8 with our own
// decoder (nesting is bounded by the pre-scan). Each (0008,0005) on the way becomes
// "ISO_IR 192", as the library's conversion leaves it.
bool convertItem(DcmItem* item, const std::string& inherited, Decoders& decoders) {
  const std::string charset = charsetOf(item, inherited);
  std::unique_ptr<dcmCharsetDecoder>& decoder = decoders[charset];
  if (!decoder) decoder.reset(new dcmCharsetDecoder(charset));
  bool ok = true;
  for (DcmObject* object = item->nextInContainer(nullptr); object != nullptr;
       object = item->nextInContainer(object)) {
    DcmElement* element = static_cast<DcmElement*>(object);
    if (element->ident() == EVR_SQ) {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (DcmObject* sub = sequence->nextInContainer(nullptr); sub != nullptr;
           sub = sequence->nextInContainer(sub))
        ok = convertItem(static_cast<DcmItem*>(sub), charset, decoders) && ok;
      continue;
    }
    dcmCharsetDecoder::Kind kind;
    if (!isTextVR(element->ident(), &kind)) continue;
    char* value = nullptr;
    if (element->getString(value).bad() || value == nullptr) continue;
    const std::string utf8 =
        decoder->decode(std::string(value, strnlen(value, element->getLength())), kind);
    ok = element->putString(utf8.c_str(), static_cast<Uint32>(utf8.size())).good() && ok;
  }
  if (item->tagExists(DCM_SpecificCharacterSet))
    ok = item->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192").good() && ok;
  return ok;
}

}  // namespace

bool groupFragments(const std::vector<FragmentInfo>& fragments, const Uint8* table,
                    size_t tableLength, int frames, std::vector<std::vector<int>>& groups) {
  groups.clear();
  const int available = static_cast<int>(fragments.size());
  if (frames >= available) {
    for (int k = 0; k < available; ++k) groups.push_back({k});
    return true;
  }
  if (frames == 1) {
    groups.emplace_back();
    for (int k = 0; k < available; ++k) groups[0].push_back(k);
    return true;
  }
  if (table != nullptr && tableLength == static_cast<size_t>(frames) * 4) {
    std::vector<unsigned long long> starts(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
      const Uint8* e = table + 4 * f;
      starts[f] = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<unsigned long long>(e[3]) << 24);
    }
    unsigned long long offset = 0;
    int frame = -1;
    groups.assign(static_cast<size_t>(frames), {});
    for (int k = 0; k < available; ++k) {
      while (frame + 1 < frames && starts[frame + 1] <= offset) ++frame;
      if (frame < 0) return false;
      groups[frame].push_back(k);
      offset += 8 + fragments[k].length;  // item tag and length, then the bytes
    }
    for (const auto& g : groups)
      if (g.empty()) return false;
    return true;
  }
  for (int k = 0; k < available; ++k) {
    if (groups.empty() || fragments[k].opensFrame) {
      if (static_cast<int>(groups.size()) == frames) break;
      groups.emplace_back();
    }
    groups.back().push_back(k);
  }
  return !groups.empty();
}

uint64_t smallestFrameBytes(E_TransferSyntax xfer) {
  if (xfer == EXS_RLELossless) return 64 + 2;
  // SOI 2, SOF 2 + 11, SOS 2 + 8, EOI 2.
  if (decodedByLibrary(xfer)) return 27;
  // SOC 2, SIZ 2 + 41, COD 2 + 12, QCD 2 + 3, SOT 2 + 10, SOD 2.
  if (isJpeg2000(xfer)) return 78;
  return 0;
}

bool hasPreambleAndPrefix(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char head[132];
  const bool found = std::fread(head, 1, sizeof head, file) == sizeof head &&
                     std::memcmp(head + 128, "DICM", 4) == 0;
  std::fclose(file);
  return found;
}

OFCondition probeMetaHeader(const char* path) {
  const OFCondition scan = preScanFile(path, /*metaOnly=*/true);
  if (scan.bad()) return scan;
  DcmMetaInfo meta;
  const dcmParseScope strict(dcmParseScope::Strict);
  return meta.loadFile(path, EXS_Unknown, EGL_noChange, kMaxReadLength);
}

namespace {

// One read of the whole file with the parser options of `kind`.
OFCondition readOnce(DcmFileFormat& file, const char* path, const PreScanFacts& facts,
                     dcmParseScope::Kind kind, bool* cutShort) {
  *cutShort = false;
  // A deflated data set is read through an inflating filter: no file offsets to check.
  if (facts.deflated) {
    const dcmParseScope scope(kind);
    return file.loadFile(path, EXS_Unknown, EGL_noChange, kMaxReadLength, ERM_autoDetect);
  }
  CheckedFileStream stream(path);
  OFCondition cond = stream.status();
  if (cond.bad()) return cond;
  cond = file.clear();
  if (cond.bad()) return cond;
  file.transferInit();
  {
    const dcmParseScope scope(kind);
    cond = file.read(stream, EXS_Unknown, EGL_noChange, kMaxReadLength);
  }
  file.transferEnd();
  if (cond.bad()) return cond;
  const auto fileSize = static_cast<offile_off_t>(facts.size);
  const bool dropped = dropImpossibleValues(file.getMetaInfo(), fileSize) |
                       dropImpossibleValues(file.getDataset(), fileSize);
  *cutShort = stream.shortSkip() || dropped;
  return cond;
}

}  // namespace

OFCondition loadWithReaderOptions(DcmFileFormat& file, const char* path, bool* cutShort) {
  bool ignored = false;
  if (cutShort == nullptr) cutShort = &ignored;
  *cutShort = false;
  PreScanFacts facts;
  const OFCondition scan = preScanFile(path, /*metaOnly=*/false, &facts);
  if (scan.bad()) return scan;
  // A file the parser reads without error reads the same with parsing errors ignored:
  // only one it stops at is read again, tolerantly, as far as it parses.
  const OFCondition cond = readOnce(file, path, facts, dcmParseScope::Strict, cutShort);
  if (cond.good()) return cond;
  return readOnce(file, path, facts, dcmParseScope::Tolerant, cutShort);
}

OFCondition findElement(DcmItem* item, const DcmTagKey& key, DcmElement*& element) {
  element = nullptr;
  if (item == nullptr) return EC_IllegalCall;
  const OFCondition top = item->findAndGetElement(key, element, OFFalse);
  if (top != EC_TagNotFound) return top;
  // Enhanced multi-frame files keep spacing, position and window in their functional
  // group sequences.
  return item->findAndGetElement(key, element, OFTrue);
}

bool convertToUtf8(DcmFileFormat& file, char* cachedCharset) {
  return convertDataSetToUtf8(file.getDataset(), cachedCharset);
}

bool convertDataSetToUtf8(DcmItem* dataset, char* cachedCharset) {
  cachedCharset[0] = '\0';
  // By the lookup rule: the top level, else the first item that declares one.
  const char* value = nullptr;
  OFCondition found = dataset->findAndGetString(DCM_SpecificCharacterSet, value, OFFalse);
  if (found == EC_TagNotFound)
    found = dataset->findAndGetString(DCM_SpecificCharacterSet, value, OFTrue);
  if (found.bad() || value == nullptr || value[0] == '\0') return false;
  copyCut(value, cachedCharset, 100);
  // Our own decoder rather than the library's conversion: that one takes code extensions
  // only in part (no JIS X 0208 with iconv), and it stops at the first value that does
  // not convert, leaving the data set half converted.
  if (!allCharsetsKnown(dataset)) return false;
  // A set declared only inside an item leaves the top level without one: bytes outside
  // ASCII there fail the conversion, and the data set stays as stored.
  if (undeclaredHighBytes(dataset, std::string())) return false;
  Decoders decoders;
  return convertItem(dataset, std::string(), decoders);
}

void stripSpace(std::string& text) {
  size_t end = text.size();
  while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  size_t begin = 0;
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  text = text.substr(begin, end - begin);
}

std::string convertUnconvertedText(const std::string& text) {
  NameConvertCallback hook = nameConvertCallback();
  if (hook == nullptr) return text;
  char out[256];
  memset(out, 0, sizeof out);
  hook(text.c_str(), out, static_cast<int>(sizeof out));
  out[sizeof out - 1] = '\0';
  return out;
}

void copyCut(const std::string& text, char* out, int size) {
  if (size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size()
                                                          : static_cast<size_t>(size - 1);
  // Never half a UTF-8 character: back off to the lead byte of one that is cut.
  if (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) {
    for (size_t k = 1; k <= 3 && k <= n; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[n - k]);
      if ((c & 0xc0) == 0xc0) {
        n -= k;
        break;
      }
      if ((c & 0xc0) != 0x80) break;
    }
  }
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string textValue(const std::string& stored, bool converted, int convertNames) {
  std::string text = stored;
  stripSpace(text);
  if (converted) return toValidUtf8(text);
  return convertNames == 1 ? convertUnconvertedText(text) : text;
}

bool unknownValueText(DcmElement* element, std::string& out) {
  out.clear();
  if (element == nullptr || element->ident() != EVR_UN) return false;
  Uint8* bytes = nullptr;
  const Uint32 length = element->getLength();
  if (length == 0 || length > kMaxReadLength || element->getUint8Array(bytes).bad() ||
      bytes == nullptr)
    return false;
  std::string text(reinterpret_cast<const char*>(bytes), length);
  size_t end = text.size();
  const bool padded = end > 0 && text[end - 1] == '\0';
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  text.resize(end);
  if (text.empty() || (padded && text.size() < 2)) return false;
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  if (toValidUtf8(text) != text || text.find('\x7f') != std::string::npos) return false;
  stripSpace(text);
  out = text;
  return !out.empty();
}

}  // namespace reader
}  // namespace dcmSDK
