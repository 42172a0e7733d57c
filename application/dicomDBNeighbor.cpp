/*
 * Keeps the neighbor table, with appid as the key a save looks up, and reads it out as a list. A
 * save does its lookup and its write in one transaction under dbMutex_ and applies the receiver
 * settings only after the commit. The wifi column holds the time text of the last save, and the
 * list puts the newest first.
 */
#include <cstdlib>

#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "public/kyui/KyDBDataModel.h"

// Inserts when no row has this appid, else updates the row that has it. A failed lookup, write or
// commit ends in a rollback and leaves the receiver settings as they were.
void dicomDB::saveNeighbor(int device, const std::string& name, const std::string& ip,
                           const std::string& port, const std::string& appid,
                           const std::string& title) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbUtil_.beginTransaction(1);
  const std::string now = dicomDBText::now();
  KyUI::KyDBDataModel rows;
  if (!dbUtil_.getRecords("select ID from neighbor where appid=?", {appid}, &rows)) {
    dbUtil_.rollback();
    return;
  }
  const std::string deviceText = std::to_string(device);
  // An empty title keeps the one stored (echo results and announcements carry none).
  const bool ok =
      rows.getRowCount() == 0
          ? dbUtil_.execute("insert into neighbor(device,name,ip,port,appid,wifi,title) values(?,?,?,?,?,?,?)",
                            {deviceText, name, ip, port, appid, now, title})
          : dbUtil_.execute("update neighbor set device=?,name=?,wifi=?,port=?,ip=?,"
                            "title=case when ?='' then title else ? end where appid=?",
                            {deviceText, name, now, port, ip, title, title, appid});
  if (!ok || !dbUtil_.commit()) {
    dbUtil_.rollback();
    return;
  }
  applyReceiverSettings();  // the node list changed: so did the nodes the server knows
}

void dicomDB::getNeighbors(std::vector<neighborRecord>& list) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  list.clear();
  KyUI::KyDBDataModel rows;
  if (!dbUtil_.getRecords("select device,name,ip,ID,wifi,appid,port,title from neighbor order by wifi desc",
                          &rows))
    return;
  for (int i = 0; i < rows.getRowCount(); ++i) {
    neighborRecord r;
    r.device = rows.getInt(i, 0);
    r.name = rows.getString(i, 1);
    r.ip = rows.getString(i, 2);
    r.ID = rows.getInt(i, 3);
    r.wifi = rows.getString(i, 4);
    r.appid = rows.getString(i, 5);
    r.port = rows.getString(i, 6);
    r.title = rows.getString(i, 7);
    // The default goes into the returned record only; the stored title stays empty.
    if (r.title.empty()) r.title = "ANY-SCP";
    list.push_back(r);
  }
}

// A node saved today at 14:30 goes back to today 00:00:00, so it still sorts above nodes last
// saved yesterday.
void dicomDB::setNeighborWifi(const std::string& appid) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbUtil_.beginTransaction(1);
  if (!dbUtil_.execute("update neighbor set wifi=? where appid=?", {dicomDBText::now(true), appid}) ||
      !dbUtil_.commit())
    dbUtil_.rollback();
}
