#pragma once
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmDriver.h"

namespace dcmSDK {

/// The query driver: a first-in, first-out queue of C-FIND requests served by its own
/// worker thread. Each response goes out as event 5 (the response data set printed as
/// text without its NUL bytes, then a last line naming the request it answers:
/// kRequestMark + the request + "]"), a failed query as event 6 with "100"; a query that
/// succeeded sends no report of its end. Each query is one call of
/// dicomFind, on an association of its own. Callers may queue from any thread; the queues
/// of all find drivers share one lock.
class dcmFind : public dcmDriver {
 public:
  dcmFind();
  ~dcmFind() override;  ///< waits until the worker has left (a running query may end first)

  /// Starts the last line of a response text: "# request [level,ip,port,title,reserved,value]".
  static constexpr const char* kRequestMark = "# request [";

  /// Queues a study-level query for a patient name pattern.
  void findStudies(const char* ip, const char* port, const char* calledTitle,
                   const char* reserved, const char* patientPattern);
  /// Queues a series-level query for one study.
  void findSeries(const char* ip, const char* port, const char* calledTitle,
                  const char* reserved, const char* studyInstanceUID);

  /// The argument vector of one request ("level,ip,port,title,reserved,value"): false
  /// (request dropped) unless it has six fields, level "1" or "2", and fits the slots.
  static bool makeArguments(const std::string& request, std::vector<std::string>& args);

  size_t TEST_queueSize() const { return queue_.size(); }

 private:
  /// Runs one request through dicomFind: its responses go out as event 5, then event 6
  /// when the query failed.
  static void serve(const std::string& request);

  dcmRequestQueue queue_;  // shares the lock of every find driver
};

}  // namespace dcmSDK

/// C-FIND user. Returns 0 when the query succeeded, 100 when no association could be
/// established, 1 on any other failure. Responses go to the event hook (code 5).
int dicomFind(int argc, char** argv);
