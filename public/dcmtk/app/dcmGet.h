#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmDriver.h"

class RetrieveResponse;

namespace dcmSDK {

/// The retrieve driver: a first-in, first-out list of C-GET requests served one at a time
/// by a worker that runs from construction to destruction. A request is ten fields
/// (address, port, called title, reserved, study UID, series UID, output folder and three
/// texts of the caller's), each with "%" and "," escaped ("%25", "%2C"), joined with ","
/// (joinFields / splitFields), so any text survives; the worker reports event 7 per C-GET response
/// ("series|remaining|completed|failed|warning"), event 8 per file written (its path),
/// then event 9 (retrieved; the request moves to the results) or event 10 (failed), both
/// with the request text. A request that does not have ten fields is dropped silently.
///
/// All list operations may be called from any thread; the lists of every driver share
/// one lock, held only for the list operation itself.
class dcmGet : public dcmDriver {
 public:
  dcmGet();
  ~dcmGet() override;  ///< stops the worker and waits for it (a retrieval in progress ends first)

  void addRequest(const char* ip, const char* port, const char* calledTitle,
                  const char* reserved, const char* studyUID, const char* seriesUID,
                  const char* outputFolder, const char* text7, const char* text8,
                  const char* text9);
  /// Removes every waiting request whose series UID (field 5) equals `seriesUID`. The
  /// request being retrieved is never removed.
  void removeRequest(const char* seriesUID);

  int32_t getRequestCount();
  int32_t getResultCount();
  /// The request texts waiting or being retrieved (the first one), oldest first.
  std::vector<std::string> listRequests();
  /// The request texts retrieved so far, oldest first; the list is not changed.
  std::vector<std::string> takeResults();

  /// Progress callback of the retrieval: with a response, event 7; else with a text,
  /// event 8 with the text; else nothing.
  static void getProgressRecord(RetrieveResponse* response, const char* text);

  /// The request text of the fields, and the fields of a request text (every field
  /// unescaped; an empty list unless there are exactly `count` fields).
  static std::string joinFields(const std::vector<std::string>& fields);
  static std::vector<std::string> splitFields(const std::string& request, size_t count = 10);

  /// The argument vector of one request; false (request dropped) unless it has exactly
  /// ten fields that fit the 255-character argument slots.
  static bool makeArguments(const std::string& request, std::vector<std::string>& args);

 private:
  /// Retrieves one request and files it.
  void serve(const std::string& request);

  dcmRequestQueue requests_;          // shares the list lock of every retrieve driver
  std::vector<std::string> results_;  // guarded by requests_.lock()
};

}  // namespace dcmSDK

/// C-GET user. Returns 0 when every C-GET request ended with a success status and no
/// failed sub-operation and at least one instance was received, 1 otherwise. Progress
/// goes through dcmGet::getProgressRecord.
int __dcmGetSCU(int argc, char** argv);
