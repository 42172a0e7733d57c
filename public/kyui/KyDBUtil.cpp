/*
 * Wraps one SQLite connection and reports results through bool returns and resultCode_. Plain SQL
 * goes through exec(), which also keeps the error text; SQL with parameters goes through
 * runBound(), which takes its statement from a cache keyed by the SQL text. Query rows end up as
 * text in a KyDBDataModel. createTable builds on dropTable, and that on isTableExisted, inside a
 * savepoint so that a failure can be undone. The cached statements belong to the connection and
 * are finalized before it closes.
 */
#include "public/kyui/KyDBUtil.h"

#include <sqlite3.h>

#include <new>

#include "engine/base/Log.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTimeFunctions.h"

namespace KyUI {

namespace {

const char kNull[] = "None";

// A table name as a quoted identifier: double quotes around it, inner ones doubled.
std::string quoteIdentifier(const std::string& name) {
  // The name a"b becomes "a""b", so a quote inside the name cannot end the identifier.
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

void appendColumns(sqlite3_stmt* statement, KyDBDataModel* target) {
  const int columns = sqlite3_column_count(statement);
  for (int i = 0; i < columns; ++i) {
    // The text is fetched before its byte count, because the count then refers to the UTF-8 form.
    // Using the count also keeps values with embedded zero bytes whole.
    const unsigned char* text = sqlite3_column_text(statement, i);
    if (text == nullptr) {
      target->addValue(kNull);
    } else {
      target->addValue(std::string(reinterpret_cast<const char*>(text),
                                   static_cast<size_t>(sqlite3_column_bytes(statement, i))));
    }
  }
  target->endRow();
}

}  // namespace

// Row callback for sqlite3_exec. Running out of memory is turned into a nonzero return, which
// makes SQLite stop with SQLITE_ABORT, since an exception must not pass through its C code. The
// table is emptied so no partial result remains.
int getRecordCallback(void* target, int columns, char** values, char** /*names*/) {
  auto* model = static_cast<KyDBDataModel*>(target);
  try {
    for (int i = 0; i < columns; ++i) model->addValue(values[i] != nullptr ? values[i] : kNull);
    model->endRow();
  } catch (const std::bad_alloc&) {
    model->clear();
    return 1;
  }
  return 0;
}

// Sets the flag when the first column does not begin with '0', as for a count of 3. It never
// resets the flag, so the caller must start it at false.
int isExisted(void* flag, int columns, char** values, char** /*names*/) {
  if (columns > 0 && values[0] != nullptr && values[0][0] != '0') *static_cast<bool*>(flag) = true;
  return 0;
}

KyDBUtil::~KyDBUtil() { close(); }

bool KyDBUtil::open(const char* path) {
  // Takes effect only before SQLite's first initialisation in the process.
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  // SQLite usually supplies a handle even when opening fails; it serves the message below and is
  // released by close().
  resultCode_ = sqlite3_open(path, &handle_);
  if (resultCode_ != SQLITE_OK) {
    logDebug("open db failure !error code:%d ，resonse:%s\n", resultCode_,
            handle_ != nullptr ? sqlite3_errmsg(handle_) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  return true;
}

void KyDBUtil::close() {
  if (handle_ == nullptr) return;
  // sqlite3_close refuses with SQLITE_BUSY while prepared statements exist, so they go first.
  finalizeStatements();
  sqlite3_close(handle_);
  handle_ = nullptr;
}

// Does not test the handle; callers do so first. The message is copied into errorText_ because
// SQLite's own buffer must be freed here.
int KyDBUtil::exec(const std::string& sql, int (*callback)(void*, int, char**, char**),
                   void* arg) {
  char* error = nullptr;
  resultCode_ = sqlite3_exec(handle_, sql.c_str(), callback, arg, &error);
  errorText_ = error != nullptr ? error : "";
  sqlite3_free(error);
  return resultCode_;
}

bool KyDBUtil::execute(const std::string& sql) {
  if (handle_ == nullptr) return false;
  if (exec(sql, nullptr, nullptr) == SQLITE_OK) return true;
  logDebug("execute sql failure，error code:%s ，resonse:%s\n", sql.c_str(), errorText_.c_str());
  return false;
}

// Returns the cached statement for exactly this text or compiles and caches a new one; on failure
// it returns null with the reason in rc. The cache owns the result, so callers must not finalize
// it.
sqlite3_stmt* KyDBUtil::prepared(const std::string& sql, int& rc) {
  const auto found = statements_.find(sql);
  if (found != statements_.end()) {
    rc = SQLITE_OK;
    return found->second;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  rc = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
  if (rc != SQLITE_OK) return nullptr;
  if (statement == nullptr) {
    rc = SQLITE_MISUSE;  // no statement in the text
    return nullptr;
  }
  // Only blanks and semicolons may follow the first statement: "select 1; " passes, "select 1;
  // select 2" is refused.
  for (const char* p = tail; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t' && *p != ';') {
      sqlite3_finalize(statement);
      rc = SQLITE_MISUSE;  // a second statement would run unbound
      return nullptr;
    }
  }
  // Statements built from varying text would fill the cache: start again past a bound.
  if (statements_.size() >= kCachedStatements) finalizeStatements();
  statements_.emplace(sql, statement);
  return statement;
}

void KyDBUtil::finalizeStatements() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
}

// Success is SQLITE_DONE, not SQLITE_OK; the callers translate it. Every value is bound as text,
// in order, and rows are dropped when target is null.
int KyDBUtil::runBound(const std::string& sql, const std::vector<std::string>& params,
                       KyDBDataModel* target) {
  int rc = SQLITE_OK;
  sqlite3_stmt* statement = prepared(sql, rc);
  if (statement == nullptr) return rc;
  // SQLite would treat an unbound parameter as NULL, so a wrong count is refused before anything
  // runs.
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(statement)) return SQLITE_RANGE;
  for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
    rc = sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                           static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
  }
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (target != nullptr) appendColumns(statement, target);
    }
  }
  // Reset at once: a statement left stepped would hold its read transaction open.
  sqlite3_reset(statement);
  // The statement stays cached, so the copied parameter texts are let go here and cannot carry
  // over into its next use.
  sqlite3_clear_bindings(statement);
  return rc;
}

bool KyDBUtil::execute(const std::string& sql, const std::vector<std::string>& params) {
  if (handle_ == nullptr) return false;
  resultCode_ = runBound(sql, params, nullptr);
  if (resultCode_ == SQLITE_DONE) {
    resultCode_ = SQLITE_OK;
    return true;
  }
  logDebug("execute sql failure，error code:%s ，resonse:%s\n", sql.c_str(),
          sqlite3_errmsg(handle_));
  return false;
}

long long KyDBUtil::lastInsertId() const {
  return handle_ == nullptr ? 0 : sqlite3_last_insert_rowid(handle_);
}

bool KyDBUtil::isTableExisted(const std::string& name) {
  if (handle_ == nullptr) return false;
  KyDBDataModel rows;
  resultCode_ = runBound("select count(*) from sqlite_master where type='table' and name=?;",
                         {name}, &rows);
  if (resultCode_ != SQLITE_DONE) return false;
  resultCode_ = SQLITE_OK;
  // The count query yields one row with one column, read here as a number.
  return rows.getInt(0, 0) != 0;
}

bool KyDBUtil::dropTable(const std::string& name) {
  if (handle_ == nullptr) return false;
  if (!isTableExisted(name)) return true;
  // A table name cannot be bound as a parameter, so it is quoted into the text.
  if (exec("drop table " + quoteIdentifier(name) + ";", nullptr, nullptr) == SQLITE_OK) return true;
  logDebug("delete table failure，error code:%d ，resonse:%s\n", resultCode_, errorText_.c_str());
  return false;
}

// The name only selects the table to drop first; the SQL is run as given.
bool KyDBUtil::createTable(const std::string& sql, const std::string& name) {
  if (handle_ == nullptr) return false;
  // A savepoint nests inside an owner's transaction and is a transaction of its own
  // outside one, so the old table is dropped only together with a successful create.
  const bool outermost = sqlite3_get_autocommit(handle_) != 0;
  if (exec("savepoint kydb_create;", nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = dropTable(name);
  if (ok && exec(sql, nullptr, nullptr) != SQLITE_OK) {
    logDebug("create table failure，error code:%d ，resonse:%s\n", resultCode_, errorText_.c_str());
    ok = false;
  }
  // Outside a transaction the release is the commit, and it can fail (a deferred foreign
  // key, a lock): the change is then undone, not left open.
  if (ok && exec("release kydb_create;", nullptr, nullptr) == SQLITE_OK) return true;
  if (ok) {
    logDebug("create table failure，error code:%d ，resonse:%s\n", resultCode_, errorText_.c_str());
  }
  // The undo statements overwrite resultCode_, so the original cause is saved and put back for the
  // caller.
  const int code = resultCode_;
  // Rolling back to a savepoint leaves it open, so it must still be released.
  exec("rollback to kydb_create;", nullptr, nullptr);
  if (exec("release kydb_create;", nullptr, nullptr) != SQLITE_OK && outermost) {
    // Only for a transaction started here; inside an owner's transaction this would discard the
    // owner's work as well.
    exec("rollback;", nullptr, nullptr);
  }
  resultCode_ = code;
  return false;
}

bool KyDBUtil::beginTransaction(int type) {
  beginAttempts_ = 0;
  if (handle_ == nullptr) return false;
  const char* sql = type == 1 ? "begin IMMEDIATE;" : type == 2 ? "begin EXCLUSIVE;" : "begin;";
  // The retries below are the waiting here; SQLite's own busy wait would hide them.
  sqlite3_busy_timeout(handle_, 0);
  bool ok = false;
  for (;;) {
    ++beginAttempts_;
    ok = execute(sql);
    // Allows one first try plus kBeginRetries more. Any failure is retried, not just a lock, so a
    // begin inside an open transaction goes through all the delays before returning false.
    if (ok || beginAttempts_ > kBeginRetries) break;
    ge::log(" try to begin");
    sleepMilliseconds(kBeginRetryDelayMs);
  }
  // Reached on success and failure alike, so later statements get the normal wait back.
  sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  return ok;
}

bool KyDBUtil::commit() { return execute("commit;"); }

bool KyDBUtil::rollback() { return execute("rollback;"); }

bool KyDBUtil::getRecords(const std::string& sql, KyDBDataModel* target) {
  if (target != nullptr) target->clear();
  if (handle_ == nullptr || target == nullptr) return false;
  // Rows delivered before an SQL error stay in the target here, whereas the bound form clears
  // them.
  if (exec(sql, getRecordCallback, target) == SQLITE_OK) return true;
  logDebug("get record failure，error code:%d ，resonse:%s\n", resultCode_, errorText_.c_str());
  return false;
}

bool KyDBUtil::getRecords(const std::string& sql, const std::vector<std::string>& params,
                          KyDBDataModel* target) {
  if (target != nullptr) target->clear();
  if (handle_ == nullptr || target == nullptr) return false;
  resultCode_ = runBound(sql, params, target);
  if (resultCode_ == SQLITE_DONE) {
    resultCode_ = SQLITE_OK;
    return true;
  }
  logDebug("get record failure，error code:%d ，resonse:%s\n", resultCode_, sqlite3_errmsg(handle_));
  target->clear();
  return false;
}

// Compiles its own statement outside the cache and runs only the first one in the text. It leaves
// resultCode_ untouched, so the return value is the only result.
bool KyDBUtil::getRecordsPrepared(const std::string& sql, KyDBDataModel* target) {
  if (target != nullptr) target->clear();
  if (handle_ == nullptr || target == nullptr) return false;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
  if (statement == nullptr) return true;  // a text without a statement: no rows
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) appendColumns(statement, target);
  // Finalized before the result is judged, so the statement is freed whether stepping finished or
  // failed.
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE;
}

}  // namespace KyUI
