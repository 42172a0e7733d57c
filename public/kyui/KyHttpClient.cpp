/*
 * Performs HTTP(S) requests with libcurl away from the main thread and brings their answers back
 * to it. A sent request waits in a queue until the worker thread takes it, runs the transfer into
 * a response object and puts that in a second queue, which a function scheduled on the main thread
 * empties one answer at a time. An immediate request skips both queues: it has its own thread and
 * hands its response straight to the scheduler. Both ways share the same transfer routine. The
 * reference taken when a request is sent travels along with it, so whichever step ends its journey
 * must release it.
 */
#include "public/kyui/KyHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/PlatformPaths.h"
#include "public/kyui/KyHttpRequest.h"
#include "public/kyui/KyHttpResponse.h"
#include "public/kyui/KyMainScheduler.h"

namespace KyUI {

namespace {

KyHttpClient* s_instance = nullptr;
// Both paths belong to the process, not to a client: they outlast destroyInstance and are read
// without a lock by the transfer threads. While the cookie path is empty, transfers keep no
// cookies.
std::string s_cookieFile;
std::string s_caFile;

// A text shorter than the prefix simply compares unequal, so an empty url is no error here.
bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Serves both the body and the header lines, each with its own vector as target. Returning the
// full byte count tells libcurl that everything was taken; any other number would abort the
// transfer.
size_t appendBytes(void* data, size_t size, size_t count, void* target) {
  auto* bytes = static_cast<std::vector<char>*>(target);
  const char* begin = static_cast<const char*>(data);
  bytes->insert(bytes->end(), begin, begin + size * count);
  return size * count;
}

// A short count makes libcurl fail the transfer (CURLE_WRITE_ERROR), also when the file
// could not be opened: the answer must not be reported as saved.
size_t writeFile(void* data, size_t size, size_t count, void* target) {
  auto* response = static_cast<KyHttpResponse*>(target);
  if (response->getDownloadFile() == nullptr) return 0;
  // fwrite counts items while libcurl expects bytes, hence the factor. With size 1 and count 4096,
  // a disk that takes only 1000 gives 1000, and the transfer fails.
  return std::fwrite(data, size, count, response->getDownloadFile()) * size;
}

// Credentials "a:b" give "Authorization: Basic YTpi". The encoder allocates the text, and it is
// freed here with free, not delete[].
std::string basicAuthorization(const std::string& credentials) {
  char* encoded = nullptr;
  ge::base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                   static_cast<unsigned int>(credentials.size()), &encoded);
  std::string line = "Authorization: Basic ";
  if (encoded != nullptr) line += encoded;
  std::free(encoded);
  return line;
}

// The options of the request's type; the form, when one is made, goes to *form.
bool setTypeOptions(CURL* curl, const KyHttpRequest& request, curl_mime** form) {
  const std::vector<char>& body = request.getRequestData();
  // An empty text, not null: null would make libcurl read the body from standard input.
  auto setBody = [&] {
    // libcurl keeps only the pointer to the body, so the request must stay alive and unchanged
    // until the transfer ends. The explicit size lets the body contain zero bytes, which would
    // otherwise end it early.
    return curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) == CURLE_OK;
  };
  switch (request.getRequestType()) {
    case KyHttpRequest::Type::GET:
      return curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    case KyHttpRequest::Type::POST:
    case KyHttpRequest::Type::DOWNLOAD:
      return curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK && setBody();
    case KyHttpRequest::Type::PUT:
      // Setting the body makes libcurl prepare a POST; the custom name changes only the verb on
      // the request line.
      return curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT") == CURLE_OK && setBody();
    case KyHttpRequest::Type::DELETE:
      return curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    // The form is handed out even when a later step fails, because processResponse frees it in
    // either case. It must outlive the transfer, which reads the parts from it.
    case KyHttpRequest::Type::POST_FORM: {
      *form = curl_mime_init(curl);
      bool ok = *form != nullptr;
      for (const KyHttpRequest::FormPart& part : request.getForm()) {
        curl_mimepart* p = ok ? curl_mime_addpart(*form) : nullptr;
        ok = p != nullptr && curl_mime_name(p, part.name.c_str()) == CURLE_OK;
        // An empty file path is what marks a text part. Its length is passed along, so zero bytes
        // in the text are kept.
        if (ok && part.filePath.empty()) {
          ok = curl_mime_data(p, part.text.data(), part.text.size()) == CURLE_OK;
        } else if (ok) {
          ok = curl_mime_filedata(p, part.filePath.c_str()) == CURLE_OK &&
               (part.contentType.empty() || curl_mime_type(p, part.contentType.c_str()) == CURLE_OK);
        }
        if (!ok) break;
      }
      return ok && curl_easy_setopt(curl, CURLOPT_MIMEPOST, *form) == CURLE_OK;
    }
    // processResponse answers this type before it creates a transfer, so the case only completes
    // the switch.
    case KyHttpRequest::Type::UNSET:
      break;
  }
  return true;
}

}  // namespace

KyHttpClient* KyHttpClient::getInstance() {
  // Creation has no lock and relies on being called on one thread. The global set-up comes before
  // the constructor, and so before any thread that could use libcurl; the destructor holds the
  // matching clean-up.
  if (s_instance == nullptr) {
    curl_global_init(CURL_GLOBAL_DEFAULT);  // counted; once per client is enough
    s_instance = new KyHttpClient();
  }
  return s_instance;
}

KyHttpClient* KyHttpClient::peekInstance() { return s_instance; }

// Harmless without a client. A later getInstance builds a fresh one, with its own queues and
// worker.
void KyHttpClient::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

void KyHttpClient::setCookieFilename(const char* path) {
  if (path != nullptr) {
    s_cookieFile = path;
    return;
  }
  const std::string documents = ge::PlatformPaths::documentsDirectory();
  // Without a documents folder the name stays relative, so the file lands in the process's current
  // directory.
  s_cookieFile = (documents.empty() ? std::string() : documents + "/") + "cookieFile.txt";
}

void KyHttpClient::setSSLVerification(const std::string& path) { s_caFile = path; }

KyHttpClient::KyHttpClient() : stopRequest_(new KyHttpRequest()) {}

// The order matters: first the worker ends, then the immediate threads, since both use this object
// and may still schedule deliveries. Only then can the queues be emptied and the scheduled
// functions removed without new ones arriving.
KyHttpClient::~KyHttpClient() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(requestMutex_);
      stopRequest_->retain();
      // The stop request goes to the end of the queue, so requests sent before it are still
      // performed before the worker reaches it.
      requests_.push_back(stopRequest_);
      wake_.notify_one();
    }
    worker_.join();  // a running transfer ends first, at worst at the total time-out
  }
  {
    std::unique_lock<std::mutex> lock(aloneMutex_);
    aloneDone_.wait(lock, [this] { return aloneRunning_ == 0; });
  }
  if (stopRequest_ != nullptr) stopRequest_->release();
  for (KyHttpRequest* r : requests_) r->release();
  // Each waiting answer stands for two references: the response's own and the one send took on its
  // request.
  for (KyHttpResponse* r : responses_) {
    r->getHttpRequest()->release();
    r->release();
  }
  // Queued deliveries hold their responses.
  if (ge::Scheduler* scheduler = getMainScheduler())
    scheduler->removePerformFunctionsForOwnerReleasing(this);
  curl_global_cleanup();
}

// Whether the worker is already waiting or has only just started makes no difference: it checks
// the queue under the same lock before it sleeps, so no wake-up is lost.
void KyHttpClient::send(KyHttpRequest* request) {
  if (request == nullptr) return;
  lazyInitThread();
  std::lock_guard<std::mutex> lock(requestMutex_);
  request->retain();
  requests_.push_back(request);
  wake_.notify_one();
}

void KyHttpClient::lazyInitThread() {
  if (worker_.joinable()) return;
  worker_ = std::thread(&KyHttpClient::networkThread, this);
}

void KyHttpClient::networkThread() {
  char errorBuffer[CURL_ERROR_SIZE];
  for (;;) {
    KyHttpRequest* request;
    {
      std::unique_lock<std::mutex> lock(requestMutex_);
      wake_.wait(lock, [this] { return !requests_.empty(); });
      request = requests_.front();
      requests_.erase(requests_.begin());
      // Taken from the queue and made current under one lock, so cancelRequests finds the request
      // in one place or the other, never in neither.
      current_ = request;
    }
    if (request == stopRequest_) break;

    auto* response = new KyHttpResponse(request);
    // No lock is held during the transfer, so sending and cancelling on the main thread do not
    // wait for the network.
    processResponse(response, errorBuffer);

    bool queued = false;
    {
      // Storing the answer and clearing the current request form one step under the response lock.
      // A cancel therefore comes either before it, and the answer is dropped here, or after it,
      // and finds the answer in the queue.
      std::lock_guard<std::mutex> lock(responseMutex_);
      if (request->getResponseCallback() || request->getOwnerTag() != nullptr) {
        responses_.push_back(response);
        queued = true;
      } else {  // cancelled while it ran
        response->release();
        request->release();
      }
      current_ = nullptr;
    }
    if (queued) {
      withMainScheduler([this](ge::Scheduler* scheduler) {
        scheduler->performFunctionInMainThreadForOwner(this, [this] { dispatchResponseCallbacks(); });
      });
    }
  }
  // The queue's reference of the stop request; the destructor drops the constructor's.
  stopRequest_->release();
  std::lock_guard<std::mutex> lock(requestMutex_);
  current_ = nullptr;
}

void KyHttpClient::dispatchResponseCallbacks() {
  KyHttpResponse* response;
  {
    std::lock_guard<std::mutex> lock(responseMutex_);
    // A scheduled call is not tied to a certain answer; it takes the first one waiting. If A and B
    // wait and A is cancelled, the first call delivers B and the second finds the queue empty.
    if (responses_.empty()) return;
    response = responses_.front();
    responses_.erase(responses_.begin());
  }
  // Closed before the callback runs, so that the callback finds the downloaded file complete on
  // disk.
  response->closeDownloadFile();
  KyHttpRequest* request = response->getHttpRequest();
  // Requests without an owner tag are performed, never answered.
  const KyHttpRequest::Callback callback = request->getResponseCallback();
  // No lock is held here, so the callback may itself send or cancel requests.
  if (callback && request->getOwnerTag() != nullptr) callback(this, response);
  response->release();
  request->release();
}

void KyHttpClient::sendImmediate(KyHttpRequest* request) {
  if (request == nullptr) return;
  request->retain();
  {
    // Counted before the thread starts. If the thread counted itself, the destructor could see
    // zero and finish while a thread was about to use the client.
    std::lock_guard<std::mutex> lock(aloneMutex_);
    ++aloneRunning_;
  }
  std::thread(&KyHttpClient::networkThreadAlone, this, request).detach();
}

void KyHttpClient::networkThreadAlone(KyHttpRequest* request) {
  char errorBuffer[CURL_ERROR_SIZE];
  auto* response = new KyHttpResponse(request);
  processResponse(response, errorBuffer);
  request->release();  // the response holds it now
  withMainScheduler([this, response](ge::Scheduler* scheduler) {
    // The scheduler holds the response until the function has run or was removed.
    scheduler->performFunctionInMainThreadForOwnerWithObject(
        this,
        [this](ge::Ref* object) {
          auto* answer = static_cast<KyHttpResponse*>(object);
          answer->closeDownloadFile();
          const KyHttpRequest* request = answer->getHttpRequest();
          const KyHttpRequest::Callback callback = request->getResponseCallback();
          if (callback && request->getOwnerTag() != nullptr) callback(this, answer);
        },
        response);
  });
  response->release();
  std::lock_guard<std::mutex> lock(aloneMutex_);
  // Notified while the lock is held, so the destructor cannot wake and destroy the condition
  // variable before this call is done with it.
  if (--aloneRunning_ == 0) aloneDone_.notify_all();
}

void KyHttpClient::cancelRequests(void* owner) {
  // Without a worker nothing was ever queued, so there is nothing to drop.
  if (!worker_.joinable()) return;
  std::vector<KyHttpRequest*> droppedRequests;
  std::vector<KyHttpResponse*> droppedResponses;
  {
    // Both locks are held together so that a request cannot move from current to answered between
    // the checks below.
    std::lock_guard<std::mutex> requestLock(requestMutex_);
    std::lock_guard<std::mutex> responseLock(responseMutex_);
    auto ownedRequest = [owner](KyHttpRequest* r) { return r->getOwnerTag() == owner; };
    // The requests that stay keep their sending order: A1, B1, A2 with owner A cancelled leaves
    // B1. The stop request has a null owner tag, so it is excluded by identity; cancelling a null
    // owner would otherwise remove it and the worker would never end.
    auto splitRequests = std::stable_partition(
        requests_.begin(), requests_.end(),
        [&](KyHttpRequest* r) { return !ownedRequest(r) || r == stopRequest_; });
    droppedRequests.assign(splitRequests, requests_.end());
    requests_.erase(splitRequests, requests_.end());
    auto splitResponses = std::stable_partition(
        responses_.begin(), responses_.end(),
        [&](KyHttpResponse* r) { return !ownedRequest(r->getHttpRequest()); });
    droppedResponses.assign(splitResponses, responses_.end());
    responses_.erase(splitResponses, responses_.end());
    if (current_ != nullptr && current_ != stopRequest_ && current_->getOwnerTag() == owner) {
      // With both cleared, the worker's check after the transfer releases the answer instead of
      // queuing it.
      current_->ownerTag_ = nullptr;
      current_->callback_ = nullptr;
    }
  }
  // Released only after the locks are gone, since the last release destroys the callback and
  // whatever it captured, and that may call back into the client.
  for (KyHttpRequest* r : droppedRequests) {
    ge::log("clear");
    r->release();
  }
  for (KyHttpResponse* r : droppedResponses) {
    // Fetched first, because releasing the response may delete it.
    KyHttpRequest* request = r->getHttpRequest();
    r->closeDownloadFile();
    r->release();
    request->release();
  }
}

// Runs on the worker or on an immediate thread, and reports every outcome through the response
// alone. Code -1 means that no HTTP status was received.
void KyHttpClient::processResponse(KyHttpResponse* response, char* errorBuffer) {
  KyHttpRequest* request = response->getHttpRequest();
  const int type = static_cast<int>(request->getRequestType());
  response->setResponseCode(-1);
  if (type < 0 || type > static_cast<int>(KyHttpRequest::Type::DOWNLOAD)) {
    response->setSucceed(true);
    return;
  }
  auto fail = [response](const std::string& why) {
    response->setSucceed(false);
    response->setErrorBuffer(why);
  };
  const std::string& url = request->getUrl();
  const bool https = startsWith(url, "https://") || startsWith(url, "HTTPS://");
  if (!request->getCredentials().empty() && !https) {
    fail("credentials are sent over https only");
    return;
  }
  const auto kind = request->getRequestType();
  if (kind == KyHttpRequest::Type::DOWNLOAD && response->getDownloadFile() == nullptr) {
    fail("cannot open the local file " + request->getLocalFilePath());
    return;
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    fail("cannot create a transfer");
    return;
  }
  errorBuffer[0] = '\0';  // libcurl writes it only when a transfer fails
  curl_slist* headers = nullptr;
  curl_mime* form = nullptr;
  bool ok = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(totalTimeout_)) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout_)) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK;
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s_caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s_caFile.c_str());
  // Keeps libcurl from using signals for its time-outs, which is not workable with transfers on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  if (!request->getCredentials().empty())
    headers = curl_slist_append(headers, basicAuthorization(request->getCredentials()).c_str());
  for (const std::string& line : request->getHeaders()) headers = curl_slist_append(headers, line.c_str());
  // libcurl does not copy the list, so it is freed only after the transfer.
  if (ok && headers != nullptr) ok = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  // Naming the file to read also switches cookie handling on; the jar is written back when the
  // handle is cleaned up below.
  if (ok && !s_cookieFile.empty()) {
    ok = curl_easy_setopt(curl, CURLOPT_COOKIEFILE, s_cookieFile.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_COOKIEJAR, s_cookieFile.c_str()) == CURLE_OK;
  }
  if (ok) ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  if (ok && kind == KyHttpRequest::Type::DOWNLOAD) {
    ok = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeFile) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEDATA, response) == CURLE_OK;
  } else if (ok) {
    ok = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBytes) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response->getResponseData()) == CURLE_OK;
  }
  if (ok) {
    // When redirects are followed, the header lines of every answer on the way collect here, not
    // just those of the last.
    ok = curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendBytes) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response->getResponseHeader()) == CURLE_OK;
  }

  if (ok) ok = setTypeOptions(curl, *request, &form);

  long code = -1;
  // Stays in place when an option could not be set, so that case is reported as a failure like a
  // broken transfer.
  CURLcode result = CURLE_FAILED_INIT;
  if (ok) {
    result = curl_easy_perform(curl);
    if (result == CURLE_OK) result = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  }
  curl_slist_free_all(headers);
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  response->setResponseCode(code);
  // A 404 is a completed transfer: it ends as not succeeded with code 404 and no error text. For a
  // download the error page's body has then been written to the local file.
  if (result == CURLE_OK && code >= 200 && code <= 299) {
    response->setSucceed(true);
  } else if (result != CURLE_OK) {
    // The buffer is still empty when an option failed before the transfer; the general text for
    // the result code then takes its place.
    fail(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result));
  } else {
    response->setSucceed(false);
  }
}

}  // namespace KyUI
