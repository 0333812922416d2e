// The IPP peers of the tests: the tests' own printer speaks IPP as libcups expects and misbehaves exactly as
// set up; the stock IPP Everywhere printer runs on a private bus; and qx against them.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "support/e2e.h"
#include "support/ipp_eve_printer.h"
#include "support/ipp_test_printer.h"
#include "support/printer_peers.h"
#include "platform/printer/make_printer_port.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A libcups connection to the printer, closed at the end of the scope.
struct Connection {
  http_t* http;
  explicit Connection(const IppTestPrinter& printer)
      : http(httpConnect2("127.0.0.1", printer.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5'000, nullptr)) {}
  ~Connection() {
    if (http != nullptr) httpClose(http);
  }
};

ipp_t* request(int operation, const IppTestPrinter& printer, std::optional<int> jobId = std::nullopt) {
  ipp_t* r = ippNewRequest(static_cast<ipp_op_t>(operation));
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.uri().c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
  if (jobId) ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", *jobId);
  return r;
}

// The answer's status and the integer and keyword values asked for.
struct Answer {
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  std::optional<int> jobId, jobState, printerState;
  std::vector<std::string> reasons, formats;
  std::vector<int> operations;
};

Answer readAnswer(ipp_t* response) {
  Answer a;
  a.status = cupsLastError();
  if (response == nullptr) return a;
  const auto integer = [response](const char* name) -> std::optional<int> {
    ipp_attribute_t* found = ippFindAttribute(response, name, IPP_TAG_ZERO);
    if (found == nullptr) return std::nullopt;
    return ippGetInteger(found, 0);
  };
  const auto texts = [response](const char* name) {
    std::vector<std::string> values;
    ipp_attribute_t* found = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; found != nullptr && i < ippGetCount(found); ++i) values.emplace_back(ippGetString(found, i, nullptr));
    return values;
  };
  a.jobId = integer("job-id");
  a.jobState = integer("job-state");
  a.printerState = integer("printer-state");
  a.reasons = texts("printer-state-reasons");
  a.formats = texts("document-format-supported");
  if (ipp_attribute_t* ops = ippFindAttribute(response, "operations-supported", IPP_TAG_ENUM))
    for (int i = 0; i < ippGetCount(ops); ++i) a.operations.push_back(ippGetInteger(ops, i));
  ippDelete(response);
  return a;
}

Answer ask(http_t* http, ipp_t* r) { return readAnswer(cupsDoRequest(http, r, "/ipp/print")); }

// A request whose document is streamed after it, in pieces, as a print run sends its blocks.
Answer streamed(http_t* http, ipp_t* r, const std::vector<std::string>& pieces) {
  http_status_t status = cupsSendRequest(http, r, "/ipp/print", CUPS_LENGTH_VARIABLE);
  for (const std::string& piece : pieces)
    if (status == HTTP_STATUS_CONTINUE) status = cupsWriteRequestData(http, piece.data(), piece.size());
  Answer a = readAnswer(cupsGetResponse(http, "/ipp/print"));
  ippDelete(r);
  return a;
}

// Makes a job on the printer as an earlier run would have: Create-Job, and with `document` its whole document.
int madeJob(const IppTestPrinter& printer, bool document) {
  Connection c(printer);
  ipp_t* create = request(ipp_op::kCreateJob, printer);
  const std::optional<int> id = ask(c.http, create).jobId;
  if (!id || !document) return id.value_or(0);
  ipp_t* send = request(ipp_op::kSendDocument, printer, *id);
  ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
  streamed(c.http, send, {"\r\nHELLO"});
  return *id;
}

// What a start asks of a job an earlier run had made: whether the printer has it (not to be sent again), has it
// no more or never got its document (printed again, the job without its document cancelled first), or cannot
// be asked (the job stays held, with the words of why).
TEST(IppPeersAndQx, AJobAnEarlierRunMadeIsAskedForAndOneWithoutItsDocumentIsCancelled) {
  struct Case {
    const char* what;
    JobAnswer job;
    bool document;   // the earlier run sent the whole document
    bool canceled;   // someone cancelled the job since
    int id;          // 0: the job made; else this id, which the printer never made
    platform::RememberedJob state;
    bool cancelSent;
  };
  using platform::RememberedJob;
  const Case cases[] = {
      {"completed", JobAnswer::Completes, true, false, 0, RememberedJob::InThePrintersHands, false},
      {"still processing", JobAnswer::StaysProcessing, true, false, 0, RememberedJob::InThePrintersHands, false},
      {"pending with its document", JobAnswer::StaysPending, true, false, 0, RememberedJob::InThePrintersHands, false},
      {"waiting for its document", JobAnswer::Completes, false, false, 0, RememberedJob::NotThere, true},
      {"canceled since", JobAnswer::StaysProcessing, true, true, 0, RememberedJob::NotThere, false},
      {"unknown to the printer", JobAnswer::Completes, false, false, 42, RememberedJob::NotThere, false},
  };
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.job = c.job;
    IppTestPrinter printer(setup);
    int id = madeJob(printer, c.document);
    ASSERT_GT(id, 0) << c.what;
    if (c.canceled) {
      Connection cancelling(printer);
      ask(cancelling.http, request(ipp_op::kCancelJob, printer, id));
    }
    if (c.id != 0) id = c.id;
    const std::size_t before = printer.operations().size();
    const platform::PrinterSettings settings = platform::readPrinterSettings(printer.uri(), "5");
    const platform::RememberedJobAnswer answer =
        platform::askRememberedJob(settings, platform::PrinterJob{printer.uri(), "", id}, [] {});
    EXPECT_EQ(answer.state, c.state) << c.what << ": " << answer.words;
    EXPECT_TRUE(answer.words.empty()) << c.what << ": " << answer.words;
    const std::vector<int> operations = printer.operations();
    const std::vector<int> asked(operations.begin() + static_cast<std::ptrdiff_t>(before), operations.end());
    EXPECT_EQ(std::count(asked.begin(), asked.end(), ipp_op::kCancelJob), c.cancelSent ? 1 : 0) << c.what;
    EXPECT_TRUE(printer.printed().size() == (c.document && !c.canceled ? 1u : 0u)) << c.what;
  }
  // A printer that is not there: the job stays held, and the words say why.
  const std::string gone = "ipp://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ipp/print";
  const platform::RememberedJobAnswer answer = platform::askRememberedJob(
      platform::readPrinterSettings(gone, "5"), platform::PrinterJob{gone, "", 7}, [] {});
  EXPECT_EQ(answer.state, platform::RememberedJob::Unreachable);
  EXPECT_EQ(answer.words, "printer " + gone + ": job 7 of an earlier run not asked: cannot connect: connection refused");
  // A note that names no IPP printer (a damaged one, or one a dropping user wrote) sends a raw printer nothing.
  LoopbackPrinter raw(PeerBehaviour::ReadAll);
  const std::string socket = "socket://127.0.0.1:" + std::to_string(raw.port());
  const platform::RememberedJobAnswer refused = platform::askRememberedJob(
      platform::readPrinterSettings(socket, "5"), platform::PrinterJob{socket, "", 7}, [] {});
  EXPECT_EQ(refused.state, platform::RememberedJob::Unreachable);
  EXPECT_EQ(refused.words, "printer " + socket + ": job 7 of an earlier run not asked: not a printer URI");
  EXPECT_EQ(raw.connections(), 0);
}

TEST(IppTestPrinter, SpeaksIppToLibcupsAndRecordsWhatItWasSent) {
  IppPrinterSetup setup;
  setup.state = 4;
  setup.reasons = {"media-low-warning", "toner-low-report"};
  IppTestPrinter printer(setup);
  ASSERT_TRUE(printer.listening());
  Connection c(printer);
  ASSERT_NE(c.http, nullptr);

  const Answer attributes = ask(c.http, request(ipp_op::kGetPrinterAttributes, printer));
  EXPECT_EQ(attributes.status, IPP_STATUS_OK) << cupsLastErrorString();
  EXPECT_EQ(attributes.printerState, 4);
  EXPECT_EQ(attributes.reasons, setup.reasons);
  EXPECT_EQ(attributes.operations, setup.operations);
  EXPECT_EQ(attributes.formats, std::vector<std::string>{"application/octet-stream"});

  ipp_t* create = request(ipp_op::kCreateJob, printer);
  ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "DOC.PRN");
  const Answer created = ask(c.http, create);
  ASSERT_EQ(created.status, IPP_STATUS_OK) << cupsLastErrorString();
  ASSERT_EQ(created.jobId, 1);
  EXPECT_EQ(created.jobState, 3);
  ipp_t* send = request(ipp_op::kSendDocument, printer, 1);
  ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/octet-stream");
  ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
  const std::string first = "\r\n", second(5000, '\x1b');
  EXPECT_EQ(streamed(c.http, send, {first, second}).status, IPP_STATUS_OK) << cupsLastErrorString();
  EXPECT_EQ(ask(c.http, request(ipp_op::kGetJobAttributes, printer, 1)).jobState, 9);
  EXPECT_EQ(ask(c.http, request(ipp_op::kCancelJob, printer, 1)).status, IPP_STATUS_OK);
  EXPECT_EQ(ask(c.http, request(ipp_op::kGetJobAttributes, printer, 2)).status, IPP_STATUS_ERROR_NOT_FOUND);
  const Answer printed = streamed(c.http, request(ipp_op::kPrintJob, printer), {"one request"});
  EXPECT_EQ(printed.jobId, 2);
  EXPECT_EQ(printed.jobState, 9);

  EXPECT_EQ(printer.operations(),
            (std::vector<int>{ipp_op::kGetPrinterAttributes, ipp_op::kCreateJob, ipp_op::kSendDocument,
                              ipp_op::kGetJobAttributes, ipp_op::kCancelJob, ipp_op::kGetJobAttributes,
                              ipp_op::kPrintJob}));
  const std::vector<IppRequest> got = printer.requests();
  ASSERT_EQ(got.size(), 7u);
  for (const IppRequest& r : got) {
    EXPECT_EQ(r.value("printer-uri"), printer.uri()) << r.operation;
    EXPECT_EQ(r.value("requesting-user-name"), "tester") << r.operation;
    EXPECT_EQ(r.resource, "/ipp/print");
  }
  EXPECT_EQ(got[1].value("job-name"), "DOC.PRN");
  EXPECT_EQ(got[2].value("job-id"), "1");
  EXPECT_EQ(got[2].value("last-document"), "true");
  EXPECT_TRUE(got[2].document == first + second) << got[2].document.size() << " bytes";
  EXPECT_EQ(got[6].document, "one request");
  EXPECT_EQ(printer.connections(), 1);  // one connection kept alive throughout
}

TEST(IppTestPrinter, JobsAndRefusalsAreAsSetUp) {
  struct Case {
    const char* what;
    IppPrinterSetup setup;
    int operation;           // after Get-Printer-Attributes: Create-Job (then Send-Document) or Print-Job
    ipp_status_t status;     // of that operation
    std::optional<int> jobId;
    std::optional<int> polledState;  // job-state that Get-Job-Attributes then gives
  };
  const auto with = [](auto change) {
    IppPrinterSetup setup;
    change(setup);
    return setup;
  };
  using S = IppPrinterSetup;
  const std::vector<Case> cases = {
      {"completes", {}, ipp_op::kCreateJob, IPP_STATUS_OK, 1, 9},
      {"completes with warnings", with([](S& s) { s.job = JobAnswer::CompletesWithWarnings; }), ipp_op::kCreateJob,
       IPP_STATUS_OK, 1, 9},
      {"stays pending", with([](S& s) { s.job = JobAnswer::StaysPending; }), ipp_op::kCreateJob, IPP_STATUS_OK, 1, 3},
      {"stays processing", with([](S& s) { s.job = JobAnswer::StaysProcessing; }), ipp_op::kPrintJob, IPP_STATUS_OK,
       1, 5},
      {"no job-state", with([](S& s) { s.job = JobAnswer::NoState; }), ipp_op::kCreateJob, IPP_STATUS_OK, 1,
       std::nullopt},
      {"a job-state of no meaning", with([](S& s) { s.job = JobAnswer::GarbageState; }), ipp_op::kCreateJob,
       IPP_STATUS_OK, 1, 42},
      {"job-id 0", with([](S& s) { s.job = JobAnswer::ZeroJobId; }), ipp_op::kPrintJob, IPP_STATUS_OK, 0, 9},
      {"Print-Job only", with([](S& s) { s.operations = {ipp_op::kPrintJob, ipp_op::kGetPrinterAttributes}; }),
       ipp_op::kCreateJob, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, std::nullopt, std::nullopt},
      {"Print-Job only, printing", with([](S& s) { s.operations = {ipp_op::kPrintJob, ipp_op::kGetPrinterAttributes}; }),
       ipp_op::kPrintJob, IPP_STATUS_OK, 1, std::nullopt},  // no Get-Job-Attributes to ask
      {"another format", with([](S& s) { s.formats = {"application/pdf"}; }), ipp_op::kPrintJob,
       IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, std::nullopt, std::nullopt},
      {"not accepting", with([](S& s) { s.accepting = false; }), ipp_op::kCreateJob,
       IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppTestPrinter printer(c.setup);
    Connection connection(printer);
    ASSERT_NE(connection.http, nullptr);
    EXPECT_EQ(ask(connection.http, request(ipp_op::kGetPrinterAttributes, printer)).status, IPP_STATUS_OK);
    ipp_t* r = request(c.operation, printer);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/octet-stream");
    Answer made = c.operation == ipp_op::kPrintJob ? streamed(connection.http, r, {"doc"}) : ask(connection.http, r);
    EXPECT_EQ(made.status, c.status) << cupsLastErrorString();
    EXPECT_EQ(made.jobId, c.jobId);
    if (!made.jobId) continue;
    if (c.operation == ipp_op::kCreateJob) {
      ipp_t* send = request(ipp_op::kSendDocument, printer, *made.jobId);
      ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
      EXPECT_EQ(streamed(connection.http, send, {"doc"}).status, IPP_STATUS_OK);
    }
    const Answer polled = ask(connection.http, request(ipp_op::kGetJobAttributes, printer, *made.jobId));
    EXPECT_EQ(polled.jobState, c.polledState);
  }
}

// A request as a client sends it, over a plain socket, so that a misbehaving answer can be watched byte by byte.
std::string rawRequest(const IppTestPrinter& printer, const std::string& extraFields = "") {
  ipp_t* r = request(ipp_op::kGetPrinterAttributes, printer);
  std::string body(ippLength(r), '\0');
  struct Sink {
    std::string* out;
    std::size_t at = 0;
  } sink{&body};
  ippWriteIO(&sink, [](void* s, ipp_uchar_t* data, size_t n) -> ssize_t {
    auto* to = static_cast<Sink*>(s);
    to->out->replace(to->at, n, reinterpret_cast<const char*>(data), n);
    to->at += n;
    return static_cast<ssize_t>(n);
  }, 1, nullptr, r);
  ippDelete(r);
  return "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraFields + "\r\n" + body;
}

struct Watched {
  bool connected = false, closed = false;
  std::string bytes;
  std::vector<std::pair<Clock::duration, std::size_t>> arrivals;  // when, and how much had come by then
};

// Connects, sends, and reads for `watch` or until `enough` bytes came or the printer closed.
Watched watch(const IppTestPrinter& printer, const std::string& sent, std::chrono::milliseconds bound,
              std::size_t enough = 1 << 20) {
  Watched w;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(printer.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd out{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  w.connected = ::poll(&out, 1, static_cast<int>(bound.count())) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  if (w.connected && ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size())) {
    char buffer[64 * 1024];
    while (Clock::now() - start < bound && w.bytes.size() < enough) {
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        w.closed = true;
        break;
      }
      w.bytes.append(buffer, static_cast<std::size_t>(n));
      w.arrivals.emplace_back(Clock::now() - start, w.bytes.size());
    }
  }
  ::close(fd);
  return w;
}

// Far more than any answer's header or body, and still reached within the half second watched on a slow machine
// under the sanitizers (which saw about 900 KiB there).
constexpr std::size_t kEndless = 256u << 10;

TEST(IppTestPrinter, MisbehavesOnTheWireExactlyAsSetUp) {
  struct Case {
    HttpFault fault;
    std::string extraFields;
    std::function<void(const Watched&)> check;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::vector<Case> cases = {
      {HttpFault::LateBody, "",
       [&](const Watched& w) {
         ASSERT_EQ(w.bytes.rfind(ok, 0), 0u) << w.bytes;
         ASSERT_GE(w.arrivals.size(), 2u);
         // The header came alone; the body only after the delay.
         EXPECT_EQ(w.arrivals.front().second, w.bytes.find("\r\n\r\n") + 4);
         EXPECT_GE(w.arrivals.back().first, 100ms);
       }},
      {HttpFault::RedirectLoop, "",
       [&](const Watched& w) { EXPECT_EQ(w.bytes.rfind("HTTP/1.1 307 ", 0), 0u) << w.bytes; }},
      {HttpFault::EndlessChunkedBody, "",
       [&](const Watched& w) {
         EXPECT_EQ(w.bytes.rfind(ok, 0), 0u);
         EXPECT_TRUE(contains(w.bytes, "Transfer-Encoding: chunked\r\n\r\n"));
         EXPECT_GE(w.bytes.size(), kEndless);
         EXPECT_FALSE(w.closed);
       }},
      {HttpFault::EndlessHeaderLines, "",
       [&](const Watched& w) {
         EXPECT_EQ(w.bytes.rfind(ok, 0), 0u);
         EXPECT_GE(w.bytes.size(), kEndless);
         EXPECT_FALSE(contains(w.bytes, "\r\n\r\n"));
       }},
      {HttpFault::Trickle, "",
       [&](const Watched& w) {
         EXPECT_EQ(w.bytes.rfind(ok, 0), 0u);
         // A byte every 20 ms: within the half second watched, some bytes came, and never many at once.
         const std::size_t trickled = w.bytes.size() - (ok.size() + std::string("Content-Type: application/ipp\r\n").size());
         EXPECT_GT(trickled, 3u);
         EXPECT_LE(trickled, 26u);
         EXPECT_FALSE(w.closed);
       }},
      {HttpFault::AskPassword, "",
       [&](const Watched& w) {
         EXPECT_EQ(w.bytes.rfind("HTTP/1.1 401 ", 0), 0u) << w.bytes;
         EXPECT_TRUE(contains(w.bytes, "WWW-Authenticate: Basic realm=\"qx\"\r\n"));
       }},
      {HttpFault::AskPassword, "Authorization: Basic cXg6c2VjcmV0\r\n",  // qx:secret
       [&](const Watched& w) { EXPECT_EQ(w.bytes.rfind(ok, 0), 0u) << w.bytes; }},
      {HttpFault::NoAnswer, "",
       [&](const Watched& w) {
         EXPECT_TRUE(w.closed);
         EXPECT_EQ(w.bytes, "");
       }},
      {HttpFault::Silent, "",
       [&](const Watched& w) {
         EXPECT_FALSE(w.closed);
         EXPECT_EQ(w.bytes, "");
       }},
      {HttpFault::TrickledHandshake, "",
       [&](const Watched& w) {
         // A TLS handshake record announced, then its bytes one at a time.
         ASSERT_EQ(w.bytes.rfind(std::string("\x16\x03\x03\x40\x00", 5), 0), 0u);
         EXPECT_GT(w.bytes.size(), 5u + 3u);
         EXPECT_LE(w.bytes.size(), 5u + 26u);
         EXPECT_FALSE(w.closed);
       }},
      {HttpFault::FullAcceptQueue, "", [&](const Watched& w) { EXPECT_FALSE(w.connected); }},
  };
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.fault = c.fault;
    IppTestPrinter printer(setup);
    SCOPED_TRACE(static_cast<int>(c.fault));
    const Watched w = watch(printer, rawRequest(printer, c.extraFields), 500ms);
    c.check(w);
    if (c.fault == HttpFault::RedirectLoop) {
      EXPECT_TRUE(contains(w.bytes, "\r\nLocation: " + printer.uri() + "\r\n")) << w.bytes;
    }
  }
}

TEST(IppTestPrinter, AsksForAPasswordAsLibcupsExpectsAndTakesTheRightOne) {
  IppPrinterSetup setup;
  setup.fault = HttpFault::AskPassword;
  struct Case {
    const char* password;  // what the client's password callback answers; null: none
    bool printed;
  };
  for (const Case& c : {Case{"secret", true}, Case{"wrong", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.password != nullptr ? c.password : "(none)");
    IppTestPrinter printer(setup);
    // Never a prompt on the terminal: the callback answers for libcups, once.
    struct Asked {
      const char* password;
      int times = 0;
    } asked{c.password};
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void* data) -> const char* {
      auto* a = static_cast<Asked*>(data);
      return a->times++ == 0 ? a->password : nullptr;
    }, &asked);
    cupsSetUser("qx");
    Connection connection(printer);
    const Answer made = streamed(connection.http, request(ipp_op::kPrintJob, printer), {"doc"});
    cupsSetPasswordCB2(nullptr, nullptr);
    cupsSetUser(nullptr);
    EXPECT_EQ(made.status == IPP_STATUS_OK, c.printed) << ippErrorString(made.status);
    // One answer of the callback, a few tries: libcups asks again after every refusal, and a callback that
    // keeps giving the same wrong password has it re-sent hundreds of times.
    EXPECT_LE(printer.connections(), 8);
    const std::vector<IppRequest> got = printer.requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().authorization, "") << "the first request asks nothing";
    EXPECT_EQ(got.back().document, c.printed ? "doc" : "") << "the body goes only where the header was let through";
    EXPECT_EQ(got.back().authorization == "Basic cXg6c2VjcmV0", c.printed);  // qx:secret
  }
}

TEST(IppTestPrinter, AFaultCanBeKeptToOneOperation) {
  IppPrinterSetup setup;
  setup.fault = HttpFault::NoAnswer;
  setup.faultOperation = ipp_op::kGetJobAttributes;
  IppTestPrinter printer(setup);
  Connection c(printer);
  EXPECT_EQ(ask(c.http, request(ipp_op::kGetPrinterAttributes, printer)).status, IPP_STATUS_OK);
  const Answer made = streamed(c.http, request(ipp_op::kPrintJob, printer), {"doc"});
  ASSERT_EQ(made.jobId, 1);
  EXPECT_EQ(ask(c.http, request(ipp_op::kGetJobAttributes, printer, 1)).jobState, std::nullopt);
  EXPECT_NE(cupsLastError(), IPP_STATUS_OK);
}

const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

// A folder with DOC.PRN and its job file, and the debug log beside it.
struct JobFolder {
  TempDir folder, side;
  explicit JobFolder(const std::string& document) {
    folder.write("DOC.PRN", document);
    folder.write("qx.dat", "DOC.PRN\r\n" + std::to_string(document.size()) + "\r\n1\r\n");
  }
  Env env(const std::string& target, const std::string& timeout = "5") const {
    return {{"QX_LPT1", target}, {"QX_LPT1_TIMEOUT", timeout}, {"QX_DEBUG_LOG", side.file("debug.log")},
            {"CUPS_SERVERROOT", side.path()}};
  }
  std::string log() const { return side.read("debug.log").value_or(""); }
};

TEST(IppEvePrinter, RefusesTheFormatOfAPrintFileAndQxSaysSoAndKeepsTheJob) {
  if (const std::string missing = IppEvePrinter::missing(); !missing.empty()) GTEST_SKIP() << missing;
  IppEvePrinter printer;
  ASSERT_TRUE(printer.running()) << printer.failure();
  // Every print run begins with CR LF, which the printer cannot type as any format it knows.
  JobFolder run("\x1b" "E HELLO\r\n\x0c");
  const RunResult r = runQx(run.folder.path(), run.env(printer.uri()));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 2) << r.err << run.log();
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
  EXPECT_EQ(r.err.rfind("qx: printer " + printer.uri() + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "document-format")) << r.err;
  EXPECT_TRUE(contains(r.err, "; the document went as application/octet-stream; QX_DOCUMENT_FORMAT names the format "
                              "to send"))
      << r.err;
  EXPECT_TRUE(run.folder.exists("qx.dat")) << "the job file is kept for the next run";
  EXPECT_TRUE(contains(printer.log(), "Print-Job") || contains(printer.log(), "Send-Document")) << printer.log();
}

TEST(IppPeersAndQx, QxPrintsThroughTheTestsOwnPrinterByteExact) {
  IppTestPrinter printer;
  const std::string document = "\x1b" "E" + std::string(450, 'x') + "\x0c";
  JobFolder run(document);
  const RunResult r = runQx(run.folder.path(), run.env(printer.uri()));
  EXPECT_EQ(r.exitStatus, 0) << r.err << run.log();
  std::string printed;
  for (const IppRequest& request : printer.requests()) {
    printed += request.document;
    EXPECT_EQ(request.resource, "/ipp/print") << request.operation;
  }
  EXPECT_TRUE(printed == "\r\n" + printedCopies(document, 1)) << printed.size() << " bytes";
  const std::vector<int> operations = printer.operations();
  EXPECT_NE(std::find(operations.begin(), operations.end(), ipp_op::kGetJobAttributes), operations.end());
}

// The bytes of text that no terminal acts on: no C0 control but the line ends, no DEL, no C1.
bool onlyLines(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return false;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;
  }
  return true;
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(IppPeersAndQx, WhatAPrinterSaysReachesStandardErrorAndTheLogOnOneLineWithoutControls) {
  IppPrinterSetup setup;
  setup.state = 5;
  const std::string forged = "\nqx: printer ipp://x: done";
  setup.reasons = {"media-empty-error", "evil\x1b]0;owned\x07\x1b[2J" + forged, "c1\xc2\x9b" "31m"};
  setup.stateMessage = "Tray 1 \x1b[5mempty\x07\r" + forged;
  IppTestPrinter printer(setup);
  JobFolder run("HELLO\r\n");
  const RunResult r = runQx(run.folder.path(), run.env(printer.uri()));
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
  EXPECT_EQ(r.err.rfind("qx: printer " + printer.uri() + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "media-empty-error")) << r.err;
  EXPECT_TRUE(onlyLines(r.err)) << r.err;
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;  // no second line forged by a line break
  const ProgramRun check = runProgram({qxBinary(), "--check"}, run.folder.path(), cleanEnvironment(run.env(printer.uri())));
  EXPECT_EQ(check.exitStatus, 2) << check.out << check.err;
  EXPECT_TRUE(onlyLines(check.out + check.err)) << check.out << check.err;
  EXPECT_TRUE(contains(check.out, "media-empty-error")) << check.out;
  EXPECT_EQ(lineCount(check.out), 1u) << check.out;
  const std::string log = run.log();
  EXPECT_TRUE(contains(log, "media-empty-error")) << log;
  EXPECT_TRUE(onlyLines(log)) << log;
  EXPECT_FALSE(contains(log, "\nqx: printer ipp://x")) << log;
}

TEST(IppPeersAndQx, APasswordIsShownInNoMessageNoUsageErrorAndNoLogLine) {
  IppPrinterSetup setup;
  setup.state = 5;  // stopped: the printer test fails, and says why
  setup.reasons = {"paused"};
  IppTestPrinter printer(setup);
  const std::string hostPart = "@127.0.0.1:" + std::to_string(printer.port()) + "/ipp/print";
  struct Case {
    std::string target;
    int exitStatus;
  };
  const Case cases[] = {
      {"ipp://qx:Pa%2Fss%40word" + hostPart, 2},
      {"ipp://qx:Pa/ss@word" + hostPart, 2},
      {"ipp://qx:Pa/ss word" + hostPart, 64},
      {"ipp://qx:Pa%2Fss word\x1b" + hostPart, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    JobFolder run("HELLO\r\n");
    const RunResult r = runQx(run.folder.path(), run.env(c.target));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_TRUE(contains(r.err, "ipp://qx:***@127.0.0.1:")) << r.err;
    // The printer check says what it found of the same URI.
    const ProgramRun check = runProgram({qxBinary(), "--check"}, run.folder.path(), cleanEnvironment(run.env(c.target)));
    EXPECT_EQ(check.exitStatus, c.exitStatus) << check.out << check.err;
    const std::string log = run.log();
    for (const std::string& shown : {r.err, r.out, log, check.out, check.err}) {
      for (const char* secret : {"Pa/ss", "Pa%2Fss", "Pa%2fss", "word"}) EXPECT_FALSE(contains(shown, secret)) << shown;
    }
  }
}

struct SeverityCase {
  const char* what;
  std::vector<std::string> reasons;
  JobAnswer job;
  int exitStatus;
  bool jobFileKept;
};

void runSeverityCases(const std::vector<SeverityCase>& cases) {
  for (const SeverityCase& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    setup.reasons = c.reasons;
    setup.job = c.job;
    IppTestPrinter printer(setup);
    JobFolder run("HELLO\r\n");
    const RunResult r = runQx(run.folder.path(), run.env(printer.uri(), "1"));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err << run.log();
    EXPECT_EQ(run.folder.exists("qx.dat"), c.jobFileKept) << r.err;
    const std::vector<int> operations = printer.operations();
    EXPECT_NE(std::find(operations.begin(), operations.end(), ipp_op::kGetJobAttributes), operations.end())
        << "the job was followed";
    EXPECT_EQ(std::find(operations.begin(), operations.end(), ipp_op::kCancelJob), operations.end())
        << "a job whose document the printer accepted is in its hands: nothing but Escape cancels it";
    if (c.job != JobAnswer::CompletesWithWarnings) {
      // Followed for the whole second of the timeout: a few asks soon after the document, then about one a frame
      // (some 40 in all); neither a flood of asks nor one every few frames.
      const auto asks = std::count(operations.begin(), operations.end(), ipp_op::kGetJobAttributes);
      EXPECT_GE(asks, 10);
      EXPECT_LE(asks, 46);
    }
  }
}

TEST(IppPeersAndQx, AReportNeverFailsAJobAndAJobCompletedWithWarningsIsCompleted) {
  runSeverityCases({
      {"reports while the job waits at the timeout", {"offline-report", "media-empty-report"}, JobAnswer::StaysPending,
       0, false},
      {"completed with warnings", {"media-empty-warning", "paused-warning"}, JobAnswer::CompletesWithWarnings, 0,
       false},
      {"a warning the table does not name while the job waits", {"toner-low-warning"}, JobAnswer::StaysProcessing, 0,
       false},
  });
}

TEST(IppPeersAndQx, AWarningOfThePrinterMessageTableWhileTheJobWaitsAtTheTimeoutIsThePrinterMessage) {
  runSeverityCases({
      {"out of paper while pending", {"media-empty-warning"}, JobAnswer::StaysPending, 2, false},
      {"paused while pending", {"paused-warning"}, JobAnswer::StaysPending, 2, false},
      {"door open while processing", {"door-open-warning"}, JobAnswer::StaysProcessing, 2, false},
  });
}

}  // namespace
}  // namespace qx::testing
