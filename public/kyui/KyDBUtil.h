#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace KyUI {

class KyDBDataModel;

/// One SQLite connection of one owning database object (study, cloud or statistics
/// database). Every value of a query comes back as text, NULL as "None".
///
/// Threads: no lock. The owner uses the connection from one thread at a time (SQLite runs
/// in multi-thread mode). Other connections to the same file are serialised by SQLite's
/// file locks: ordinary statements wait up to kBusyTimeoutMs for them, beginTransaction
/// retries on its own.
///
/// Outside text (names from DICOM files, peers, users) goes into statements only through
/// the bound forms of execute and getRecords, never into the SQL text.
///
/// Every operation that needs the connection returns false at once while it is closed.
class KyDBUtil {
 public:
  static constexpr int kBusyTimeoutMs = 2500;
  static constexpr int kBeginRetries = 50;
  static constexpr int kBeginRetryDelayMs = 50;
  static constexpr size_t kCachedStatements = 64;

  KyDBUtil() = default;
  /// Closes the connection when it is open.
  virtual ~KyDBUtil();

  /// Opens (creating when missing) the database file, read-write.
  /// @param path [in] NUL-terminated UTF-8 path.
  /// @return false when SQLite refused; the handle it returned stays until close.
  bool open(const char* path);
  void close();

  /// Runs SQL text (one or more statements) without rows. Use only with fixed text.
  bool execute(const std::string& sql);
  /// Runs one statement whose "?" parameters are bound, in order, to the texts.
  /// @return false when the text holds more than one statement or a step fails.
  bool execute(const std::string& sql, const std::vector<std::string>& params);

  /// True when the database holds a table of that name; false also when the query fails.
  bool isTableExisted(const std::string& name);
  /// Drops the table when it exists; true also when it did not.
  bool dropTable(const std::string& name);
  /// Replaces the table of that name by the one the statement creates, as one unit: when
  /// the statement fails, or outside a transaction its commit does, the old table and its
  /// rows stay and no transaction is left open.
  bool createTable(const std::string& sql, const std::string& name);

  /// type 1 "begin IMMEDIATE;", 2 "begin EXCLUSIVE;", any other "begin;". While another
  /// connection holds the lock, retries kBeginRetries times kBeginRetryDelayMs apart.
  bool beginTransaction(int type);
  bool commit();
  bool rollback();

  /// Empties the target, then fills it with the rows of the SQL text. On failure the rows
  /// delivered before it stay in the target.
  bool getRecords(const std::string& sql, KyDBDataModel* target);
  /// The rows of one statement whose "?" parameters are bound to the texts; on failure
  /// the target is left empty.
  bool getRecords(const std::string& sql, const std::vector<std::string>& params,
                  KyDBDataModel* target);
  /// The rows of one statement through a prepared statement; false unless every step
  /// succeeded (a text that holds no statement gives no rows and true). Does not store the
  /// result code.
  bool getRecordsPrepared(const std::string& sql, KyDBDataModel* target);

  /// Row id of the last row an insert of this connection added; 0 when closed or none.
  long long lastInsertId() const;

  /// SQLite result code of the last open or statement; 0 before any.
  int getResultCode() const { return resultCode_; }
  bool isOpen() const { return handle_ != nullptr; }

  /// Attempts the last beginTransaction made.
  int TEST_beginAttempts() const { return beginAttempts_; }

  KyDBUtil(const KyDBUtil&) = delete;
  KyDBUtil& operator=(const KyDBUtil&) = delete;

 private:
  // sqlite3_exec with the result code stored and SQLite's error text copied and freed.
  int exec(const std::string& sql, int (*callback)(void*, int, char**, char**), void* arg);
  // Prepares one statement, binds the texts, steps to the end, appending rows to target
  // when it is not null. Returns the SQLite result code (SQLITE_DONE on success).
  int runBound(const std::string& sql, const std::vector<std::string>& params,
               KyDBDataModel* target);
  // The prepared statement of one statement's text, kept for the next use of the same
  // text (the store's statements are few and fixed); null with rc set when it fails.
  sqlite3_stmt* prepared(const std::string& sql, int& rc);
  void finalizeStatements();

  sqlite3* handle_ = nullptr;
  std::string errorText_;   // of the last failed statement, for log lines
  int resultCode_ = 0;
  int beginAttempts_ = 0;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

/// sqlite3_exec row callback: appends each column's text ("None" for NULL) to the
/// KyDBDataModel in target and ends the row. Returns 0; 1 (and empties the target) when
/// the texts cannot be copied.
int getRecordCallback(void* target, int columns, char** values, char** names);
/// sqlite3_exec row callback: sets the bool in flag when the first column's text does not
/// begin with '0'. Returns 0.
int isExisted(void* flag, int columns, char** values, char** names);

}  // namespace KyUI
