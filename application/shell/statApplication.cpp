/*
 * Keeps usage events as rows of one SQL table and hands them out as JSON, so that a batch can be
 * read, sent on and then deleted by row id. The first getInstance() creates the object and opens
 * the database; if that fails the object stays, and its methods store nothing and return empty
 * results. The id reported by eventsAsJson() is meant for removeEventsUpTo(), which leaves alone
 * the rows added in between.
 */
#include "application/shell/statApplication.h"

#include <cstdlib>
#include <ctime>

#include "application/shell/dataFolder.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyDBUtil.h"
#include "public/kyui/UIJson.h"

namespace {
statApplication* s_stats = nullptr;
}

statApplication* statApplication::current() { return s_stats; }

statApplication* statApplication::getInstance() {
  if (s_stats == nullptr) {
    s_stats = new statApplication();
    // The folder has to exist before the database file inside it can be created.
    dataFolder::prepare();
    s_stats->open(dataFolder::root() + "statDB");
  }
  return s_stats;
}

void statApplication::destroyInstance() {
  delete s_stats;
  s_stats = nullptr;
}

statApplication::statApplication() : db_(std::make_unique<KyUI::KyDBUtil>()) {}
statApplication::~statApplication() { db_->close(); }

bool statApplication::open(const std::string& path) {
  // Events are added on the main thread as screens open: with a write-ahead log synced only
  // at checkpoints an event costs no file creation and no sync (a power cut may lose the
  // last few, never the file). Where the log cannot be had the journal stays as it was.
  opened_ = db_->open(path.c_str());
  if (opened_) {
    db_->execute("pragma journal_mode=wal;");
    db_->execute("pragma synchronous=normal;");
  }
  // The table counts as part of opening: when it cannot be made, opened_ falls back to false and
  // later calls return early.
  opened_ = opened_ && db_->execute("create table if not exists events (ID integer primary key "
                                    "autoincrement, type integer, time integer, value text);");
  return opened_;
}

bool statApplication::addEvent(int type, const std::string& value) {
  if (!opened_) return false;
  return db_->execute("insert into events(type, time, value) values (?, ?, ?)",
                      {std::to_string(type + kPlatformOffset),
                       std::to_string(static_cast<long long>(std::time(nullptr))), value});
}

int statApplication::eventCount() {
  KyUI::KyDBDataModel rows;
  if (!opened_ || !db_->getRecords("select count(*) from events", &rows) || rows.getRowCount() == 0)
    return 0;
  return rows.getInt(0, 0);
}

std::string statApplication::eventsAsJson(long long* lastId) {
  *lastId = 0;
  KyUI::KyDBDataModel rows;
  if (!opened_ || !db_->getRecords("select ID, type, time, value from events order by ID", &rows))
    return "[]";
  std::string out = "[";
  for (int i = 0; i < rows.getRowCount(); ++i) {
    std::string item;
    KyUI::UIJson::setJsonRawValue(item, "type", std::to_string(rows.getInt(i, 1)));
    // Time and row id are read as text and parsed as long long, so a time past 2038 keeps its
    // value.
    KyUI::UIJson::setJsonRawValue(item, "time", std::to_string(std::atoll(rows.getString(i, 2).c_str())));
    KyUI::UIJson::setJsonString(item, "value", rows.getString(i, 3));
    if (i > 0) out += ",";
    out += item;
    *lastId = std::atoll(rows.getString(i, 0).c_str());
  }
  return out + "]";
}

void statApplication::removeEventsUpTo(long long lastId) {
  if (opened_) db_->execute("delete from events where ID <= ?", {std::to_string(lastId)});
}
