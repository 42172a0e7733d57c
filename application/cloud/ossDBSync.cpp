/*
 * Carries both halves of the cloud sync between the account's local database and a text form.
 * Going out, getSyncData gathers the rows with synced=0 and nests them in layers of text encoding,
 * so that separators of one layer can't be taken for those of the next. Coming back,
 * applySyncResult undoes the same layering for series, weighs each listed series against the local
 * tables and the bucket, and marks confirmed rows synced. Both work inside a Frame, the second
 * also inside one transaction that decides whether its notifications go out.
 */
#include "application/cloud/ossDB.h"

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "application/cloud/ossDBInternal.h"
#include "application/cloud/ossSeriesRecord.h"
#include "engine/base/Base64.h"
#include "public/kyui/KyDBDataModel.h"

using KyUI::KyDBDataModel;

namespace {

// Behind this marker a sync field is carried in the text encoding (which has none of the
// separators). Plain fields keep travelling as they are.
constexpr char kFieldMarker[] = "!zx!";
constexpr size_t kFieldMarkerLength = sizeof(kFieldMarker) - 1;

// Ties the select in getSyncData to the field positions read by recordOf and applySyncResult; a
// column added or moved there also changes the text exchanged with other devices.
constexpr int kSeriesColumns = 25;
constexpr int kFlowColumns = 5;

// An empty text gives one empty part, not none, and "a,,b" gives "a", "" and "b", so callers
// filter the parts by field count or by a nonzero id.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

void appendListed(std::string& list, const std::string& item) {
  if (!list.empty()) list += ",";
  list += item;
}

// The row's columns, each carried safely, joined by ",".
std::string joinRow(const KyDBDataModel& rows, int row) {
  std::string joined;
  for (int column = 0; column < rows.getRowColumnCount(row); ++column) {
    if (column > 0) joined += ",";
    joined += ossDB::encodeSyncField(rows.getString(row, column));
  }
  return joined;
}

// The 25-field series rows of spaceinfo, fields decoded; rows of other lengths skipped.
std::vector<std::vector<std::string>> seriesRowsOf(const std::string& spaceinfo) {
  std::vector<std::vector<std::string>> result;
  if (spaceinfo.empty()) return result;
  for (const std::string& block : split(spaceinfo, '#')) {
    // Three layers come off in turn: "#" separates blocks, a decoded block is a comma list of
    // rows, and a decoded row is a comma list of fields. Fields are decoded last because they may
    // then hold commas themselves.
    for (const std::string& piece : split(ge::textDecodeToString(block), ',')) {
      std::vector<std::string> fields = split(ge::textDecodeToString(piece), ',');
      if (static_cast<int>(fields.size()) != kSeriesColumns) continue;
      for (std::string& field : fields) field = ossDB::decodeSyncField(field);
      result.push_back(std::move(fields));
    }
  }
  return result;
}

ossSeriesRecord recordOf(const std::vector<std::string>& f) {
  ossSeriesRecord r;
  // The position is the slot and the value its field: slot 0, the patient name, takes f[1], and
  // slot 3, the hospital's patient id, takes f[0]. The -1 leaves the local folder empty, as the
  // row carries none. The row ids in f[5], f[11] and f[24] belong to the sending database and are
  // not copied.
  static const int kFieldOfSlot[ossSeriesRecord::kSlotCount] = {
      1, 2, 3, 0, 10, 8, 9, 6, 7, 18, 12, 13, 14, 15, -1, 19, 20, 17, 16, 21};
  for (int slot = 0; slot < ossSeriesRecord::kSlotCount; ++slot)
    if (kFieldOfSlot[slot] >= 0) r.slots[slot] = f[kFieldOfSlot[slot]];
  r.size = ossdb::toInt64(f[22]);
  return r;
}

}  // namespace

// Text that starts with the marker is encoded too, or decodeSyncField would take a plain value for
// an encoded one. "CT head" travels unchanged, while "a,b" becomes the marker plus its encoding.
std::string ossDB::encodeSyncField(const std::string& text) {
  if (text.find_first_of(",#|") == std::string::npos &&
      text.compare(0, kFieldMarkerLength, kFieldMarker) != 0)
    return text;
  return kFieldMarker + ge::textEncodeToString(text);
}

std::string ossDB::decodeSyncField(const std::string& text) {
  if (text.compare(0, kFieldMarkerLength, kFieldMarker) != 0) return text;
  const std::string body = text.substr(kFieldMarkerLength);
  const std::string decoded = ge::textDecodeToString(body);
  // A field of an older peer that merely starts like the marker stays as it came.
  return decoded.empty() && !body.empty() ? text : decoded;
}

void ossDB::getSyncData(const std::string& userId, std::string& text) {
  text.clear();
  Frame frame(this, userId);
  if (!frame.open()) return;

  KyDBDataModel rows;
  int64_t delta = 0;
  std::string seriesList, seriesIds, seriesField;
  // There is no filter on valid, so removed series are reported as well. The second series.id,
  // column 24, also feeds the list of ids that an answer can confirm.
  if (dbUtil_.getRecords(
          "select patientIDHospital,name,sex,birthday,patient.updateTime,study.id,study.date,"
          "study.time,studyIDHospital,studyDesc,studyUID,series.id,seriesIDHospital,series.date,"
          "series.time,seriesDesc,imageDesc,protocalDesc,seriesUID,hospital,modality,url,size,"
          "series.valid,series.id from patient,study,series where study.patientID=patient.id and "
          "study.id=series.studyID and series.synced=0",
          &rows) &&
      rows.getRowCount() > 0) {
    for (int row = 0; row < rows.getRowCount(); ++row) {
      if (rows.getRowColumnCount(row) != kSeriesColumns) continue;
      // Each size is cut to whole KB before summing, the same rounding by which series are
      // charged: a valid series of 5,242,880 bytes adds 5120, a removed one of 2,047 bytes
      // subtracts 1.
      const int64_t kb = ossdb::toInt64(rows.getString(row, 22)) / 1024;
      delta += rows.getString(row, 23) == "1" ? kb : -kb;
      appendListed(seriesList, ge::textEncodeToString(joinRow(rows, row)));
      appendListed(seriesIds, rows.getString(row, 24));
    }
    seriesField = ge::textEncodeToString(seriesList);
  }

  std::string flowList, flowIds;
  if (dbUtil_.getRecords("select type,flow,updateTime,detail,id from cloud_flow where synced=0",
                         &rows) &&
      rows.getRowCount() > 0) {
    for (int row = 0; row < rows.getRowCount(); ++row) {
      if (rows.getRowColumnCount(row) != kFlowColumns) continue;
      appendListed(flowList, ge::textEncodeToString(joinRow(rows, row)));
      appendListed(flowIds, rows.getString(row, 4));
    }
  }
  // The receiver tells these fields apart by position alone. Encoded lists hold no commas, so with
  // the sync time put in front below, the text splits into six fields.
  std::string body = std::to_string(delta) + "," + ge::textEncodeToString(flowList) + "," +
                     seriesField + "," + ge::textEncodeToString(seriesIds) + "," +
                     ge::textEncodeToString(flowIds);

  if (!dbUtil_.getRecords("select sync_time from cloud_info", &rows) || rows.getRowCount() == 0)
    return;
  text = rows.getString(0, 0) + "," + body;
}

bool ossDB::applySyncResult(const std::string& userId, int64_t flow, const std::string& flowinfo,
                            const std::string& spaceinfo, const std::string& time,
                            const std::string& serieslist, const std::string& flowlist,
                            const ExistenceTest& exists) {
  const std::vector<std::vector<std::string>> seriesRows = seriesRowsOf(spaceinfo);
  if (!seriesRows.empty() && !exists) return false;

  // The lock and the transaction are held across the existence tests, so that no removal
  // or upload of this device falls between a test and what follows from it.
  Frame frame(this, userId);
  if (!frame.open() || !begin()) return false;
  // A failure returns from the lambda, not from the method, so control still reaches finish, which
  // rolls back; leaving the method directly would keep the transaction open.
  const bool ok = [&] {
    int64_t space = 0, storedFlow = 0;
    if (!readCounts(&space, &storedFlow)) return false;
    if (!dbUtil_.execute("update cloud_info set flow=?,sync_time=?", {std::to_string(flow), time}))
      return false;
    queueCounts(space, flow);

    KyDBDataModel rows;
    if (!flowinfo.empty()) {
      for (const std::string& record : split(flowinfo, '#')) {
        std::vector<std::string> f = split(record, '|');
        if (f.size() != 4) continue;
        for (std::string& field : f) field = decodeSyncField(field);
        const std::string type = ossdb::idText(f[0]), kb = ossdb::idText(f[1]);
        if (!dbUtil_.getRecords(
                "select id from cloud_flow where type=? and flow=? and updateTime=?",
                {type, kb, f[2]}, &rows))
          return false;
        // Type, amount and time together identify a traffic record, so an answer applied twice
        // inserts it once. Stored with synced=1, it stays out of the next getSyncData.
        if (rows.getRowCount() == 0 &&
            !dbUtil_.execute("insert into cloud_flow(type,flow,updateTime,detail,synced) "
                             "values(?,?,?,?,1)",
                             {type, kb, f[2], f[3]}))
          return false;
      }
    }

    if (!flowlist.empty()) {
      for (const std::string& id : split(ge::textDecodeToString(flowlist), ',')) {
        if (std::atoi(id.c_str()) == 0) continue;
        if (!dbUtil_.execute("update cloud_flow set synced=1 where id=?", {ossdb::idText(id)}))
          return false;
      }
    }

    for (const auto& f : seriesRows) {
      if (!dbUtil_.getRecords("select series.id,series.studyID,study.patientID from "
                              "series,study,patient where series.url=? and series.valid=1 and "
                              "study.id=series.studyID and patient.id=study.patientID",
                              {f[21]}, &rows))
        return false;
      const bool local = rows.getRowCount() > 0;
      const bool inBucket = exists(f[21]);
      // Only a disagreement between database and bucket changes anything. A series found just in
      // the bucket is added inside the running transaction and already synced, so it isn't sent
      // back; if its UID clashes, it is stored beside the existing series.
      if (!local && inBucket) {
        int patient = 0;
        if (!addSeries(userId, recordOf(f), &patient, false, true, 1)) return false;
      } else if (local && !inBucket) {
        // Both ids are copied out first because the count queries below overwrite rows.
        const std::string study = rows.getString(0, 1), patient = rows.getString(0, 2);
        if (!dbUtil_.execute("update series set valid=0,synced=1 where id=?",
                             {rows.getString(0, 0)}) ||
            !dbUtil_.getRecords("select count(*) from series where studyID=? and valid=1", {study},
                                &rows))
          return false;
        // The cascade stops at the first level that still has a valid child: dropping one of two
        // valid series leaves a count of 1, and study and patient stay.
        if (rows.getInt(0, 0) > 0) continue;
        if (!dbUtil_.execute("update study set valid=0 where id=?", {study}) ||
            !dbUtil_.getRecords("select count(*) from study where patientID=? and valid=1",
                                {patient}, &rows))
          return false;
        if (rows.getInt(0, 0) > 0) continue;
        if (!dbUtil_.execute("update patient set valid=0 where id=?", {patient})) return false;
        posts_.push_back({ossDBMessage::kPatientRemoved, patient});
      }
    }

    if (!serieslist.empty()) {
      for (const std::string& id : split(ge::textDecodeToString(serieslist), ',')) {
        if (std::atoi(id.c_str()) == 0) continue;
        if (!dbUtil_.execute("update series set synced=1 where id=?", {ossdb::idText(id)}))
          return false;
      }
    }
    return true;
  }();
  return finish(ok);
}
