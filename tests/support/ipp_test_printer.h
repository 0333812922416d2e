// An IPP printer of the tests' own: IPP/1.1 over HTTP/1.1 on 127.0.0.1, run on threads of the test, with the
// answers of a sound printer or of a hostile or broken one, and a record of every request it took.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx::testing {

// The operations it knows (RFC 8011 numbers).
namespace ipp_op {
inline constexpr int kPrintJob = 0x0002;
inline constexpr int kValidateJob = 0x0004;
inline constexpr int kCreateJob = 0x0005;
inline constexpr int kSendDocument = 0x0006;
inline constexpr int kCancelJob = 0x0008;
inline constexpr int kGetJobAttributes = 0x0009;
inline constexpr int kGetPrinterAttributes = 0x000b;
}  // namespace ipp_op

// How the HTTP answer goes wrong, for the requests that `faultOperation` picks.
enum class HttpFault {
  None,
  LateBody,            // the header at once, the body `bodyDelay` later
  RedirectLoop,        // `redirectStatus` back to the same URI, every time
  EndlessChunkedBody,  // 200 with a chunked IPP answer whose values never end, as fast as it is read
  EndlessHeaderLines,  // 200 followed by header lines that never end, as fast as they are read
  Trickle,             // header lines that never end, one byte every 20 ms
  AskPassword,         // 401 asking for Basic authentication until `user` and `password` come with the request;
                       // for every request (faultOperation 0) at its header, as a print server does
  NoAnswer,            // reads the request, then closes the connection without a word
  Silent,              // reads the request and answers nothing, the connection kept open
  TrickledHandshake,   // on connecting, before any request: the start of a TLS record, then one byte every 20 ms
  FullAcceptQueue,     // after `acceptedBeforeFull` connections have ended, never accepts, and its accept queue is
                       // kept full: a connect to it hangs
  LateAnswer,          // takes the request whole (a job is made, a document is in), then answers `bodyDelay` later
};

// What becomes of a job once its document is in, as Get-Job-Attributes tells it. (A poll that gets no answer at
// all: HttpFault::NoAnswer with faultOperation Get-Job-Attributes.)
enum class JobAnswer {
  Completes,              // completed
  CompletesWithWarnings,  // completed, with job-completed-with-warnings
  StaysPending,           // pending for ever
  StaysProcessing,        // processing for ever
  NoState,                // an answer without job-state
  GarbageState,           // a job-state no printer has (42)
  ZeroJobId,              // Create-Job and Print-Job answer job-id 0
  Forgotten,              // once its document is in, the job is not found (a printer without job history)
  CompletesWhenCanceled,  // processing until a Cancel-Job comes, which finds it completed: too late to cancel
};

struct IppPrinterSetup {
  std::vector<int> operations = {ipp_op::kPrintJob,        ipp_op::kValidateJob,     ipp_op::kCreateJob,
                                 ipp_op::kSendDocument,    ipp_op::kCancelJob,       ipp_op::kGetJobAttributes,
                                 ipp_op::kGetPrinterAttributes};
  std::vector<std::string> formats = {"application/octet-stream"};
  int state = 3;  // printer-state: 3 idle, 4 processing, 5 stopped
  std::vector<std::string> reasons = {"none"};
  std::string stateMessage;  // printer-state-message, sent as it is (control characters included)
  bool accepting = true;
  JobAnswer job = JobAnswer::Completes;
  HttpFault fault = HttpFault::None;
  int faultOperation = 0;  // 0: every request
  int faultTimes = 0;      // 0: every request the fault picks; else only the first that many
  std::chrono::milliseconds bodyDelay{100};
  int redirectStatus = 307;   // RedirectLoop: the HTTP status
  int acceptedBeforeFull = 0;  // FullAcceptQueue: the connections it serves first
  // What the printer gives as printer-uri-supported; empty: the URI it was asked by.
  std::string uriSupported;
  // Bytes per second it takes of a request (with a small receive buffer, so that its client sees the pace);
  // 0: as fast as they come.
  std::size_t readRate = 0;
  std::string user = "qx", password = "secret";  // AskPassword: what it takes
  // Busy: `busyOperation` is answered server-error-busy until `busyFor` has passed since the first of it.
  int busyOperation = 0;
  std::chrono::milliseconds busyFor{0};
  // The printer ends by itself this long after it started, whatever its client does.
  std::chrono::seconds lifetime{30};
};

// One HTTP request as the printer took it.
struct IppRequest {
  std::string method, resource, authorization;
  int operation = 0;  // 0 when the body held no IPP request
  std::map<std::string, std::vector<std::string>> attributes;  // values as text; integers and enums in decimal
  std::string document;                                          // the bytes after the attributes
  std::string value(const std::string& name) const;              // the first value, or empty
};

class IppTestPrinter {
 public:
  explicit IppTestPrinter(IppPrinterSetup setup = {});
  ~IppTestPrinter();
  IppTestPrinter(const IppTestPrinter&) = delete;
  IppTestPrinter& operator=(const IppTestPrinter&) = delete;

  bool listening() const { return listen_ >= 0; }
  int port() const { return port_; }
  std::string uri(const std::string& path = "/ipp/print") const;

  std::vector<IppRequest> requests() const;
  std::vector<int> operations() const;  // of the requests that held one, in order
  // The documents of every Print-Job and Send-Document, one after the other.
  std::string documents() const;
  // The documents of the jobs that print: every job whose document came whole and that was not canceled.
  std::vector<std::string> printed() const;
  int connections() const { return connections_.load(); }
  // FullAcceptQueue: true once the queue is full.
  bool queueFull() const { return queueFull_.load(); }

 private:
  struct Job {
    int id = 0, state = 0;
    bool documentIn = false;
    std::string document;
  };
  void listen();
  void fillAcceptQueue();
  bool waitServed();  // until every connection so far has ended; false once the printer's time is up
  bool trickleHandshake(int fd);
  void serve(int fd);
  bool answer(int fd, const IppRequest& request, bool ipp, int requestId);
  std::string ippAnswer(const IppRequest& request, int requestId);  // with lock_ not held
  Job* findJob(const IppRequest& request);                           // with lock_ held
  bool authorized(const IppRequest& request) const;  // AskPassword: the user name and password came
  std::string jobAnswer(int requestId, const Job& job) const;
  bool waitReadable(int fd);
  bool sendAll(int fd, std::string_view bytes);
  bool pause(std::chrono::milliseconds wait);

  IppPrinterSetup setup_;
  std::chrono::steady_clock::time_point end_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::vector<int> fillers_;  // FullAcceptQueue: the printer's own connections that fill the queue
  std::atomic<int> connections_{0};
  std::atomic<bool> queueFull_{false};
  mutable std::mutex lock_;  // guards what follows
  std::vector<IppRequest> requests_;
  std::vector<Job> jobs_;
  std::optional<std::chrono::steady_clock::time_point> busySince_;
  int faulted_ = 0;  // requests the fault has met so far
  struct Served {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Served> served_;
  std::thread listener_;
};

}  // namespace qx::testing
