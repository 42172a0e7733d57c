/*
 * Turns the text dump of one find answer into a study or series record and posts it as a
 * notification. The request line is cut off first and becomes the record's origin, so the tag
 * lookups that follow see only the data set. A modality tag decides between the two record types,
 * and a record without its identifying values is dropped. No member is touched, only the text
 * passed in.
 */
#include "application/dataService.h"
#include <vector>

#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmFind.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace {

// The date and time as the lists show them ("YYYY.MM.DD hh:mm:ss", or the date alone).
std::string dateTimeText(const std::string& date, const std::string& time) {
  return dcmSDK::displayDateTime(date, time);
}

template <class Record>
void postRecord(int id, Record* record) {
  // The notification holds an untyped pointer, so the deleter casts back to Record; otherwise the
  // record's strings would not be destroyed.
  auto* data = new KyUI::KyNotificationData();
  data->setOwnedData(record, [](void* p) { delete static_cast<Record*>(p); });
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
  data->release();
}

// Splits off the last line naming the request ("...[level,ip,port,title,reserved,value]").
dcmFindOrigin takeOrigin(std::string& text) {
  dcmFindOrigin origin;
  const size_t at = text.rfind(dcmSDK::dcmFind::kRequestMark);
  // The mark counts only at the start of a line; elsewhere the text stays whole and the origin
  // empty.
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return origin;
  const size_t begin = at + std::char_traits<char>::length(dcmSDK::dcmFind::kRequestMark);
  const size_t end = text.rfind(']');
  std::vector<std::string> fields;
  if (end != std::string::npos && end >= begin) {
    const std::string request = text.substr(begin, end - begin);
    size_t from = 0;
    for (size_t comma; (comma = request.find(',', from)) != std::string::npos; from = comma + 1)
      fields.push_back(request.substr(from, comma - from));
    fields.push_back(request.substr(from));
  }
  text.erase(at);
  if (fields.size() == 6) origin = {fields[1], fields[2], fields[3], fields[4]};
  return origin;
}

}  // namespace

std::string dataService::extractTagValue(const std::string& pattern, const std::string& text) {
  const size_t at = text.find(pattern);
  if (at == std::string::npos) return std::string();
  const size_t open = text.find('[', at);
  const size_t paren = text.find('(', at + pattern.size());
  // A parenthesis before the bracket means this element shows no value, and the bracket belongs to
  // a later one.
  if (open == std::string::npos || (paren != std::string::npos && paren < open)) return std::string();
  const size_t close = text.find(']', at);
  if (close == std::string::npos || close < open) return std::string();
  return text.substr(open + 1, close - open - 1);
}

void dataService::parseFindResponse(const std::string& response) {
  std::string text = response;
  const dcmFindOrigin origin = takeOrigin(text);
  auto value = [&text](const char* tag) { return extractTagValue(tag, text); };
  if (text.find("0008,0060") != std::string::npos) {
    auto* r = new dcmFindSeriesRecord();
    r->dateTime = dateTimeText(value("0008,0021"), value("0008,0031"));
    r->modality = value("0008,0060");
    r->description = value("0008,103e");
    r->studyUID = value("0020,000d");
    r->seriesUID = value("0020,000e");
    r->seriesNumber = value("0020,0011");
    r->instances = value("0020,1209");
    // Without both UIDs the series could not be identified or tied to its study.
    if (r->seriesUID.empty() || r->studyUID.empty()) {
      delete r;
      return;
    }
    r->origin = origin;
    postRecord(dataServiceMessage::kFoundSeries, r);
    return;
  }
  if (text.find("0010,0010") == std::string::npos) return;
  auto* r = new dcmFindStudyRecord();
  r->dateTime = dateTimeText(value("0008,0020"), value("0008,0030"));
  r->institution = value("0008,0080");
  r->description = value("0008,1030");
  r->patientName = value("0010,0010");
  r->patientID = value("0010,0020");
  r->birthDate = value("0010,0030");
  r->sex = value("0010,0040");
  r->studyUID = value("0020,000d");
  r->studyID = value("0020,0010");
  if (r->patientName.empty() || r->studyUID.empty()) {
    delete r;
    return;
  }
  r->origin = origin;
  postRecord(dataServiceMessage::kFoundStudy, r);
}
