/*
 * Serves header values out of one DICOM file that is parsed at most once per successful load.
 * Opening records the path and drops whatever was loaded before; load() then builds the file
 * object, converts its texts and sets the flags the readers depend on. The value, image, media
 * directory and listing methods start with load(), so they work straight after open() or
 * openAndLoad(). The pixel aspect is computed from the text the value lookup returns, while the
 * listing walks meta header and data set recursively and formats values through the library's
 * printer.
 */
#include "public/dcmtk/app/dcmFileInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "public/dcmtk/app/dcmReaderInternal.h"

using namespace dcmSDK;

dcmFileInfo::dcmFileInfo() = default;

// Frees the loaded file only. Rows handed out by dumpTags() outlive this object, but the array
// that listed them does not.
dcmFileInfo::~dcmFileInfo() { delete file_; }

bool dcmFileInfo::open(const char* path) {
  delete file_;
  file_ = nullptr;
  converted_ = false;
  cachedCharset_[0] = '\0';
  path_[0] = '\0';
  if (path == nullptr || path[0] == '\0') return false;
  reader::copyCut(path, path_, sizeof path_);
  // Missing, unreadable and non-DICOM files all fail here, so an import check that only
  // opens never takes them for DICOM files.
  return reader::probeMetaHeader(path).good();
}

// On failure path_ is cleared as well, so that later reads find no path and return empty instead
// of loading the refused file again.
bool dcmFileInfo::openAndLoad(const char* path) {
  delete file_;
  file_ = nullptr;
  converted_ = false;
  cachedCharset_[0] = '\0';
  path_[0] = '\0';
  if (path == nullptr || path[0] == '\0') return false;
  reader::copyCut(path, path_, sizeof path_);
  // The full load reads a data set without meta information too: such a file is not one.
  if (!load() || cutShort_ || file_->getMetaInfo() == nullptr || file_->getMetaInfo()->card() == 0) {
    delete file_;
    file_ = nullptr;
    path_[0] = '\0';
    return false;
  }
  return true;
}

// Looks at the top level only, so the pixel data of an icon image inside a sequence does not
// count. A missing Rows or Columns is treated like a zero one.
bool dcmFileInfo::hasImagePixels() {
  if (!load()) return false;
  DcmDataset* data = file_->getDataset();
  Uint16 rows = 0, columns = 0;
  if (data->findAndGetUint16(DCM_Rows, rows).bad() || rows == 0 ||
      data->findAndGetUint16(DCM_Columns, columns).bad() || columns == 0)
    return false;
  return data->tagExists(DCM_PixelData) || data->tagExists(DCM_FloatPixelData) ||
         data->tagExists(DCM_DoubleFloatPixelData);
}

// Returns at once when a file is loaded. A failed load leaves file_ null and keeps path_, so the
// next call tries again. A data set that is cut short still counts as loaded here; cutShort_
// carries that fact to the callers that care.
bool dcmFileInfo::load() {
  if (file_ != nullptr) return true;
  cachedCharset_[0] = '\0';
  converted_ = false;
  if (path_[0] == '\0') return false;
  file_ = new DcmFileFormat();
  cutShort_ = false;
  if (reader::loadWithReaderOptions(*file_, path_, &cutShort_).bad()) {
    delete file_;
    file_ = nullptr;
    return false;
  }
  converted_ = reader::convertToUtf8(*file_, cachedCharset_);
  return true;
}

// result_ is zeroed first, so each early return yields an empty string. The outcome of load()
// shows in file_, which stays null after a failure.
const char* dcmFileInfo::getTagString(int group, int element) {
  memset(result_, 0, sizeof result_);
  load();
  if (group == 0x0008 && element == 0x0005 && cachedCharset_[0] != '\0') {
    reader::copyCut(cachedCharset_, result_, sizeof result_);
    return result_;
  }
  if (file_ == nullptr) return result_;
  DcmElement* elem = nullptr;
  if (reader::findElement(file_->getDataset(), DcmTagKey(group, element), elem).bad())
    return result_;
  std::string text;
  char* value = nullptr;
  if (reader::unknownValueText(elem, text)) {
    // Text kept as bytes: a private element the library has no entry for.
  } else if (elem->getString(value).bad() || value == nullptr || value[0] == '\0') {
    return result_;
  } else {
    // The length is bounded twice: the text ends at the first NUL or at the element's length,
    // whichever comes first.
    text = reader::textValue(std::string(value, strnlen(value, elem->getLength())), converted_,
                             convertNames);
  }
  reader::copyCut(text, result_, sizeof result_);
  return result_;
}

bool dcmFileInfo::isMediaDirectory() {
  if (!load() || file_->getMetaInfo() == nullptr) return false;
  OFString sopClass;
  return file_->getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
         sopClass == UID_MediaStorageDirectoryStorage;
}

namespace {

std::string firstWord(const std::string& text) {
  const size_t end = text.find(' ');
  return end == std::string::npos ? text : text.substr(0, end);
}

// The element's value as the library's tree printer shows it, its words joined by one
// blank and cut to 255 characters: "[Doe^John]", "512", "=CTImageStorage",
// "(no value available)", "(not loaded)" for a long value still in the file.
std::string printedValue(DcmElement* element) {
  std::ostringstream out;
  element->print(out, DCMTypes::PF_showTreeStructure, 0, nullptr, nullptr);
  std::string line = out.str();
  // Without a newline find() gives npos, and min() then keeps the whole line.
  line.resize(std::min(line.find('\n'), line.size()));
  // The line starts with the element's name, which may hold blanks ("Unknown Tag & Data").
  DcmTag tag = element->getTag();
  const std::string name = tag.getTagName();
  // Skipping the name by its length keeps its later words out of the value: "Unknown Tag & Data"
  // moves the start to 18, where the first blank would give 7.
  size_t at = line.compare(0, name.size(), name) == 0 ? name.size() : line.find(' ');
  std::string value;
  while (at < line.size()) {
    const size_t begin = line.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    const size_t end = std::min(line.find(' ', begin), line.size());
    if (!value.empty()) value += ' ';
    value.append(line, begin, end - begin);
    if (value.size() > 255) value.resize(255);
    at = end;
  }
  return value;
}

}  // namespace

void dcmFileInfo::addRows(void* itemPointer, int depth, std::vector<Row*>& rows) {
  DcmItem* item = static_cast<DcmItem*>(itemPointer);
  for (DcmObject* object = item->nextInContainer(nullptr); object != nullptr;
       object = item->nextInContainer(object)) {
    DcmElement* element = static_cast<DcmElement*>(object);
    DcmTag tag = element->getTag();
    Row* row = new Row();
    // Row has to stay a plain struct for this to be valid; the zeroes also terminate its character
    // arrays.
    memset(row, 0, sizeof *row);
    snprintf(row->tag, sizeof row->tag, "(%04x,%04x)", tag.getGTag(), tag.getETag());
    const std::string attribute = firstWord(tag.getTagName());
    reader::copyCut(attribute, row->attribute, sizeof row->attribute);
    row->depth = depth;
    row->unknown = attribute == "Unknown";

    std::string value;
    if (element->ident() == EVR_SQ) {
      // The sequence's own row has no value; its items' elements follow, deeper.
    } else if (tag == DCM_SpecificCharacterSet && cachedCharset_[0] != '\0') {
      value = cachedCharset_;
    } else {
      value = printedValue(element);
      if (!value.empty() && value[0] == '[') {
        value.erase(0, 1);
        // Checked apart from the opening bracket, because a value cut at 255 characters has lost
        // its closing one.
        if (!value.empty() && value.back() == ']') value.pop_back();
        value = reader::textValue(value, converted_, convertNames);
      }
    }
    // Counts the characters of the text built above, brackets already removed: 15 are shown as
    // they are, 16 become "Bytes:16".
    if (row->unknown && value.size() > 15) value = "Bytes:" + std::to_string(value.size());
    reader::copyCut(value, row->value, sizeof row->value);
    rows.push_back(row);

    // The sequence's row is already in the list, so its content follows directly after it.
    // Elements in an item of a top-level sequence get depth 2, those one sequence further down 4.
    if (element->ident() == EVR_SQ) {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (DcmObject* sub = sequence->nextInContainer(nullptr); sub != nullptr;
           sub = sequence->nextInContainer(sub))
        addRows(static_cast<DcmItem*>(sub), depth + 2, rows);
    }
  }
}

dcmFileInfo::Row** dcmFileInfo::dumpTags(int& count) {
  count = 0;
  if (!load()) return nullptr;
  std::vector<Row*> rows;
  addRows(file_->getMetaInfo(), 0, rows);
  addRows(file_->getDataset(), 0, rows);
  if (rows.empty()) return nullptr;
  // The previous pointer array goes away with the local vector, without deleting the rows it
  // points to, since they belong to the caller. A call that returns null leaves the previous array
  // untouched.
  rows_.swap(rows);
  count = static_cast<int>(rows_.size());
  return rows_.data();
}

// N delimiters give N + 1 pieces: "a\\b" split at the backslash gives "a", "" and "b", and an
// empty text gives one empty piece. Pieces already in `out` stay.
void dcmFileInfo::split(const std::string& text, char delimiter, std::vector<std::string>& out) {
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(delimiter, begin);
    if (end == std::string::npos) {
      out.push_back(text.substr(begin));
      return;
    }
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// A part that is not a number counts as 0, so the positions of the others hold; an empty text
// gives a single 0.
std::vector<double> dcmFileInfo::parseDecimals(const std::string& text) {
  std::vector<std::string> parts;
  split(text, '\\', parts);
  std::vector<double> numbers;
  for (const std::string& part : parts) numbers.push_back(atof(part.c_str()));
  return numbers;
}

// Pixel Spacing holds the row spacing first: "0.5\0.25" gives 0.25 / 0.5 = 0.5. A spacing of zero
// or below is replaced by 1, which also rules out a division by zero: "0\0.5" gives 0.5.
float dcmFileInfo::getPixelAspect() {
  const std::string spacing = getTagString(0x0028, 0x0030);
  if (spacing.empty()) return 1.0f;
  const std::vector<double> numbers = parseDecimals(spacing);
  if (numbers.size() != 2) return 1.0f;
  const double rowSpacing = numbers[0] > 0 ? numbers[0] : 1.0;
  const double columnSpacing = numbers[1] > 0 ? numbers[1] : 1.0;
  return static_cast<float>(columnSpacing / rowSpacing);
}
