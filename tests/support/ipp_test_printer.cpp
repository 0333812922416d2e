// A listener thread and a thread per connection; each reads whole HTTP requests, takes the IPP request apart,
// and answers as the setup says. Every wait ends at the printer's lifetime or when it is destroyed.
#include "support/ipp_test_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qx::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// IPP encoding (RFC 8010).
namespace tag {
constexpr char kOperation = 0x01, kJob = 0x02, kEnd = 0x03, kPrinter = 0x04;
constexpr char kInteger = 0x21, kBoolean = 0x22, kEnum = 0x23;
constexpr char kText = 0x41, kName = 0x42, kKeyword = 0x44, kUri = 0x45, kCharset = 0x47, kLanguage = 0x48,
               kMimeType = 0x49;
// The dividing line for readIpp: a tag below it opens a group or ends the attributes, and a tag
// from it up starts a value with its name and length.
constexpr unsigned char kFirstValue = 0x10;
}  // namespace tag

namespace status {
constexpr int kOk = 0x0000, kBadRequest = 0x0400, kNotFound = 0x0406, kNotPossible = 0x0404,
              kFormatNotSupported = 0x040a, kNotAccepting = 0x0506, kOperationNotSupported = 0x0501,
              kBusy = 0x0507;
}  // namespace status

namespace job_state {
constexpr int kPending = 3, kProcessing = 5, kCanceled = 7, kCompleted = 9, kGarbage = 42;
}  // namespace job_state

// Tested by `line` in serve while no CR LF is buffered, so a client that sends an unending line is
// dropped instead of filling memory.
constexpr std::size_t kMaxHeader = 64 * 1024;
// Without the blank line that ends it.
constexpr const char* kUnauthorized =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"qx\"\r\nContent-Length: 0\r\n";
constexpr auto kTrickleStep = 20ms;
constexpr std::size_t kEndlessChunk = 1024;
// A connect whose handshake has not finished by then waits in a full queue.
constexpr auto kQueueProbe = 200ms;
// Bounds fillAcceptQueue when no connect is ever seen to hang.
constexpr int kMaxFillers = 16;
// A paced printer reads in steps this far apart, into a receive buffer this small: its client's sends wait for it.
constexpr auto kReadStep = 20ms;
constexpr int kPacedReceiveBuffer = 32 * 1024;
// The number of kReadStep pauses in a second, 1000 / 20; the two have to change together, or
// readRate no longer means bytes per second.
constexpr int kStepsPerSecond = 50;
// TrickledHandshake: a TLS handshake record of 16 KiB is announced, then trickled.
constexpr std::string_view kHandshakeRecordStart{"\x16\x03\x03\x40\x00", 5};

// Never negative, because poll takes a negative timeout as a wait without end; a deadline that has
// passed gives 0, and poll then returns at once.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values that a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each step turns three bytes into four digits; missing bytes count as zero bits and show as
  // '='. The single byte 'q' (0x71) gives the digits 28 and 16 and two fillers: cQ==.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(value >> 18) & 63];
    out += kDigits[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
  }
  return out;
}

// High byte first, as IPP wants its numbers: 300 becomes 0x01 0x2c. The value has to fit in 16
// bits, since higher bits are cut off.
std::string twoBytes(std::size_t value) {
  return {static_cast<char>((value >> 8) & 0xff), static_cast<char>(value & 0xff)};
}

std::string fourBytes(int value) {
  // Unsigned first, so that the shifts work on the plain bit pattern of a negative number too: -1
  // gives four bytes of 0xff.
  const auto v = static_cast<unsigned>(value);
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>(v & 0xff)};
}

// An IPP message being written: groups of attributes, each value with its tag.
class IppWriter {
 public:
  // Every answer starts with version 1.1, the status and the request's own id, by which the client
  // matches it. Charset and language then follow at once, because IPP requires them as the first
  // two attributes of the operation group.
  IppWriter(int statusCode, int requestId) : bytes_("\x01\x01" + twoBytes(statusCode) + fourBytes(requestId)) {
    group(tag::kOperation);
    add(tag::kCharset, "attributes-charset", "utf-8");
    add(tag::kLanguage, "attributes-natural-language", "en");
  }
  void group(char which) { bytes_ += which; }
  void add(char valueTag, std::string_view name, std::string_view value) {
    bytes_ += valueTag;
    bytes_ += twoBytes(name.size());
    bytes_ += name;
    bytes_ += twoBytes(value.size());
    bytes_ += value;
  }
  void add(char valueTag, std::string_view name, const std::vector<std::string>& values) {
    // Only the first value carries the name; an empty name marks a further value of the same
    // attribute. An empty list writes nothing, so the attribute is then absent. readIpp undoes
    // this with `last`.
    for (std::size_t i = 0; i < values.size(); ++i) add(valueTag, i == 0 ? name : "", values[i]);
  }
  void number(char valueTag, std::string_view name, int value) { add(valueTag, name, fourBytes(value)); }
  void numbers(char valueTag, std::string_view name, const std::vector<int>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) number(valueTag, i == 0 ? name : "", values[i]);
  }
  // Returns a copy with the end tag and leaves the writer as it was. EndlessChunkedBody takes
  // unfinished() instead, so that more values can follow.
  std::string finished() { return bytes_ + tag::kEnd; }
  const std::string& unfinished() const { return bytes_; }

 private:
  std::string bytes_;
};

// Takes the IPP request of an HTTP body apart; false when it is not one.
bool readIpp(std::string_view body, IppRequest& request, int& requestId) {
  // The least a request can be: two bytes of version, two of operation, four of request id and the
  // end tag.
  if (body.size() < 9) return false;
  const auto byte = [&body](std::size_t at) { return static_cast<unsigned char>(body[at]); };
  request.operation = byte(2) << 8 | byte(3);
  // The top byte is made unsigned before its shift, since an id from 0x80000000 up would not fit a
  // signed int there.
  requestId = static_cast<int>(static_cast<unsigned>(byte(4)) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7));
  std::size_t at = 8;
  std::string last;
  while (at < body.size()) {
    const unsigned char valueTag = byte(at++);
    // The one way to success: whatever follows the end tag is the document, which may be empty. A
    // body that runs out before this tag is refused below the loop.
    if (valueTag == static_cast<unsigned char>(tag::kEnd)) {
      request.document = std::string(body.substr(at));
      return true;
    }
    // Groups are not kept apart, so attributes of the same name in two groups end up in one list.
    if (valueTag < tag::kFirstValue) continue;  // the start of a group
    if (at + 2 > body.size()) return false;
    const std::size_t nameLength = byte(at) << 8 | byte(at + 1);
    at += 2;
    // The extra 2 covers the value's length field, which is read right after the name; each length
    // is checked before the bytes it speaks of are touched.
    if (at + nameLength + 2 > body.size()) return false;
    // A value without a name belongs to the attribute before it, so `last` stays and the value
    // joins that list.
    if (nameLength > 0) last = std::string(body.substr(at, nameLength));
    at += nameLength;
    const std::size_t valueLength = byte(at) << 8 | byte(at + 1);
    at += 2;
    if (at + valueLength > body.size()) return false;
    std::string value(body.substr(at, valueLength));
    at += valueLength;
    // Numbers are kept as decimal text, which lets findJob compare a job-id as a string: the bytes
    // 0, 0, 0, 12 become "12". A number of any other length stays as raw bytes.
    if ((valueTag == tag::kInteger || valueTag == tag::kEnum) && valueLength == 4) {
      value = std::to_string(static_cast<int>(static_cast<unsigned char>(value[0]) << 24 |
                                              static_cast<unsigned char>(value[1]) << 16 |
                                              static_cast<unsigned char>(value[2]) << 8 |
                                              static_cast<unsigned char>(value[3])));
    } else if (valueTag == tag::kBoolean && valueLength == 1) {
      value = value[0] != 0 ? "true" : "false";
    }
    request.attributes[last].push_back(std::move(value));
  }
  return false;
}

// A chunk size or a content length; false for anything else (the client's request is then dropped).
bool number(std::string_view text, int base, std::size_t& value) {
  // With base 16, "1a;name=x" is cut to "1a" and gives 26.
  text = text.substr(0, text.find(';'));  // chunk extensions
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be digits: "12x" fails although from_chars has by then put 12 into value,
  // so value counts only when the result is true.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string httpHead(const std::string& statusLine, std::size_t length) {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

}  // namespace

std::string IppRequest::value(const std::string& name) const {
  // A missing attribute and an empty one look alike to the caller: ippAnswer takes both as no
  // document-format given, and findJob finds no job for either.
  auto found = attributes.find(name);
  return found == attributes.end() || found->second.empty() ? std::string() : found->second.front();
}

// The deadline is fixed here, and every wait on a connection is cut to it. Binding to port 0 lets
// the system choose a free port, which getsockname then reads back. When binding or listening
// fails, nothing is thrown: listen_ is -1, no thread runs, and a test sees it by listening().
IppTestPrinter::IppTestPrinter(IppPrinterSetup setup)
    : setup_(std::move(setup)), end_(Clock::now() + setup_.lifetime) {
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // With no connection to serve first, the queue is made as short as it goes and filled before the
  // listener thread starts; that thread then only reports it full and waits.
  const bool fullAtOnce = setup_.fault == HttpFault::FullAcceptQueue && setup_.acceptedBeforeFull == 0;
  const int backlog = fullAtOnce ? 0 : 16;
  // Has to come before listen: accepted sockets take their buffer size over from the listening
  // one.
  if (setup_.readRate > 0)
    ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &kPacedReceiveBuffer, sizeof kPacedReceiveBuffer);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(listen_, backlog) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(listen_);
    listen_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  if (fullAtOnce) fillAcceptQueue();
  listener_ = std::thread([this] { listen(); });
}

IppTestPrinter::~IppTestPrinter() {
  // Nobody reads this byte, so the pipe stays readable and wakes every thread that polls it, now
  // or later.
  [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
  // The listener goes first, as it alone adds to served_ and may still add fillers. The
  // descriptors are closed only after all threads have ended, so none of them polls a closed or
  // reused one. lock_ is not held here, because a connection's thread may need it to finish.
  if (listener_.joinable()) listener_.join();
  // The listener adds no connection any more.
  for (Served& served : served_) served.thread.join();
  for (int fd : fillers_) ::close(fd);
  if (listen_ >= 0) ::close(listen_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::string IppTestPrinter::uri(const std::string& path) const {
  return "ipp://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<IppRequest> IppTestPrinter::requests() const {
  // The copy lets a test look while connections are still being served. documents() and
  // operations() get their list through here and so must not hold lock_ themselves: it is not
  // recursive.
  std::lock_guard<std::mutex> held(lock_);
  return requests_;
}

std::string IppTestPrinter::documents() const {
  std::string all;
  // Goes by what arrived, not by what was accepted: a document refused for its format, or sent
  // twice after a fault, counts here each time, while printed() goes by the jobs.
  for (const IppRequest& request : requests())
    if (request.operation == ipp_op::kPrintJob || request.operation == ipp_op::kSendDocument) all += request.document;
  return all;
}

std::vector<std::string> IppTestPrinter::printed() const {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<std::string> documents;
  // In the order the jobs were made. The job need not be completed: one that stays pending or
  // processing with its document in counts too.
  for (const Job& job : jobs_)
    if (job.documentIn && job.state != job_state::kCanceled) documents.push_back(job.document);
  return documents;
}

std::vector<int> IppTestPrinter::operations() const {
  std::vector<int> found;
  for (const IppRequest& request : requests())
    if (request.operation != 0) found.push_back(request.operation);
  return found;
}

void IppTestPrinter::fillAcceptQueue() {
  // Connections that are never accepted take the queue's places; once a connect stays unfinished, the queue
  // is full and every connect after it waits as well.
  for (int i = 0; i < kMaxFillers; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stored before the connect, so that the destructor closes it however the connect turns out.
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    // An event within the 200 ms means that this connect is settled, and the next filler tries;
    // silence means that it hangs, which is the sign of a full queue.
    if (::poll(&p, 1, static_cast<int>(kQueueProbe.count())) == 0) return;
  }
}

// True only when the wait ran its course and the printer's time is not up. With two seconds left,
// a wait of five lasts two and gives false; a stop gives false at once. Callers can therefore use
// it as a loop condition.
bool IppTestPrinter::pause(std::chrono::milliseconds wait) {
  pollfd p{stop_[0], POLLIN, 0};
  const int limit = std::min(static_cast<int>(wait.count()), millisecondsUntil(end_));
  return ::poll(&p, 1, limit) == 0 && Clock::now() < end_;
}

bool IppTestPrinter::waitReadable(int fd) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const int ready = ::poll(p, 2, millisecondsUntil(end_));
    if (ready < 0 && errno == EINTR) continue;
    // The stop pipe wins when both are ready. Any event on fd counts, a hang-up or an error too:
    // the recv or accept that follows then reports it.
    return ready > 0 && p[1].revents == 0 && p[0].revents != 0;
  }
}

bool IppTestPrinter::sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
    const int ready = ::poll(p, 2, millisecondsUntil(end_));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || p[1].revents != 0) return false;
    // MSG_NOSIGNAL keeps a client that has gone from ending the test process by SIGPIPE.
    // MSG_DONTWAIT leaves the waiting to poll, which also watches the stop pipe. A send may take
    // only part of the bytes, so the rest goes round again.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool IppTestPrinter::waitServed() {
  for (;;) {
    {
      std::lock_guard<std::mutex> held(lock_);
      if (std::all_of(served_.begin(), served_.end(), [](const Served& served) { return served.done->load(); }))
        return true;
    }
    // Outside the block that holds lock_: the connections waited for need it to record their
    // requests, and would otherwise never end.
    if (!pause(kReadStep)) return false;
  }
}

void IppTestPrinter::listen() {
  for (;;) {
    // Counted when accepted, not when ended, which is why waitServed comes before the queue is
    // filled: with acceptedBeforeFull at 2, the third connect is never accepted.
    if (setup_.fault == HttpFault::FullAcceptQueue && connections_.load() >= setup_.acceptedBeforeFull) {
      if (setup_.acceptedBeforeFull > 0) {
        // The queue shrinks to one place, and that and the connect after it are taken.
        if (!waitServed() || ::listen(listen_, 0) != 0) return;
        fillAcceptQueue();
      }
      queueFull_ = true;
      pause(setup_.lifetime);  // never accepts
      return;
    }
    // The way out for the listener: the stop pipe or the end of its lifetime.
    if (!waitReadable(listen_)) return;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Its answers go out as they are written, as a printer's own server sends them: otherwise the client's
    // delayed acknowledgement holds each exchange up for some 40 ms.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connections_++;
    std::lock_guard<std::mutex> held(lock_);
    // A client that reconnects without end (libcups re-sending a refused password) must not pile up threads.
    std::erase_if(served_, [](Served& served) {
      // `done` is the last thing a connection's thread sets, and it needs no lock after that, so
      // this join is short and cannot deadlock although lock_ is held.
      if (!served.done->load()) return false;
      served.thread.join();
      return true;
    });
    // Shared between the thread and its entry, since entries move when served_ grows or shrinks
    // and a flag inside them would move along.
    auto done = std::make_shared<std::atomic<bool>>(false);
    served_.push_back({std::thread([this, fd, done] {
                         serve(fd);
                         ::close(fd);
                         // After the close, so that waitServed does not count a connection as
                         // ended while its socket is still open.
                         done->store(true);
                       }),
                       done});
  }
}

bool IppTestPrinter::trickleHandshake(int fd) {
  // The announced 16384 bytes at one each 20 ms would take some 327 seconds, far beyond the
  // default lifetime of 30, so there the client never gets a whole record.
  if (!sendAll(fd, kHandshakeRecordStart)) return false;
  while (pause(kTrickleStep) && sendAll(fd, "\x02")) {
  }
  return false;
}

// Serves one connection: request line, header fields, body, record, answer, then the next request
// on the same connection. Every return ends it, and the thread's function in listen() closes the
// socket.
void IppTestPrinter::serve(int fd) {
  if (setup_.fault == HttpFault::TrickledHandshake) {
    trickleHandshake(fd);
    return;
  }
  // Lives as long as the connection: bytes read beyond one request are the start of the next.
  std::string in;
  // Reads until `in` holds `wanted` bytes; false when the client went, or the printer's time is up.
  const auto fill = [&](std::size_t wanted) {
    char buffer[16 * 1024];
    // A rate of 100000 gives steps of 2000 bytes. The lower bound of 1 matters for rates under 50,
    // which divide to 0: a recv of no bytes returns 0 and would look like a client that has
    // closed.
    const std::size_t step = setup_.readRate > 0
                                 ? std::clamp<std::size_t>(setup_.readRate / kStepsPerSecond, 1, sizeof buffer)
                                 : sizeof buffer;
    while (in.size() < wanted) {
      if (!waitReadable(fd)) return false;
      const ssize_t n = ::recv(fd, buffer, step, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(n));
      if (setup_.readRate > 0 && !pause(kReadStep)) return false;
    }
    return true;
  };
  // Reads a line ending in CR LF and takes it out of `in`.
  const auto line = [&](std::string& got) {
    std::size_t end;
    while ((end = in.find("\r\n")) == std::string::npos) {
      // Asks for one byte more than there is, which means whatever comes next; a recv may bring
      // many lines at once, and they wait in `in`.
      if (in.size() > kMaxHeader || !fill(in.size() + 1)) return false;
    }
    got = in.substr(0, end);
    in.erase(0, end + 2);
    return true;
  };
  for (;;) {
    IppRequest request;
    std::string text;
    if (!line(text)) return;
    request.method = text.substr(0, text.find(' '));
    // For "POST /ipp/print HTTP/1.1" the first space is at 4, so the path starts at 5 and runs to
    // the next space.
    const std::size_t pathStart = text.find(' ') + 1;
    request.resource = text.substr(pathStart, text.find(' ', pathStart) - pathStart);
    std::map<std::string, std::string> fields;
    while (line(text) && !text.empty()) {
      const std::size_t colon = text.find(':');
      if (colon == std::string::npos) continue;
      const std::size_t value = text.find_first_not_of(' ', colon + 1);
      // HTTP field names ignore case, so they are stored in lower case and looked up that way
      // below. A field sent twice keeps its last value.
      fields[lower(text.substr(0, colon))] = value == std::string::npos ? "" : text.substr(value);
    }
    // An empty text means that the blank line came; otherwise the connection ended in the middle
    // of the header.
    if (!text.empty()) return;
    request.authorization = fields["authorization"];
    if (lower(fields["expect"]) == "100-continue") {
      // As a print server does: the request's header alone decides whether it may go on.
      const bool everyRequest = setup_.fault == HttpFault::AskPassword && setup_.faultOperation == 0;
      // Only when the fault covers every request: a chosen faultOperation stands in the body,
      // which has not been read yet, so that case gets its 100 here and its 401 from answer().
      if (everyRequest && !authorized(request)) {
        {
          std::lock_guard<std::mutex> held(lock_);
          // Recorded without its body and so with operation 0: it shows in requests(), not in
          // operations().
          requests_.push_back(request);
        }
        sendAll(fd, std::string(kUnauthorized) + "Connection: close\r\n\r\n");
        // As a server closes: what the client still sends (a body it began before the answer came, on a slow
        // machine) is read and dropped until it closes, so that its write is not reset before it reads the 401.
        ::shutdown(fd, SHUT_WR);
        char drained[4096];
        while (waitReadable(fd) && ::recv(fd, drained, sizeof drained, 0) > 0) {
        }
        return;
      }
      if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    std::string body;
    if (lower(fields["transfer-encoding"]) == "chunked") {
      for (;;) {
        if (!line(text)) return;
        std::size_t size = 0;
        if (!number(text, 16, size)) return;
        if (size == 0) break;
        // The 2 is the CR LF after the chunk's data. For "5", "hello" it waits for seven bytes,
        // keeps five and drops all seven.
        if (!fill(size + 2)) return;
        body.append(in, 0, size);
        in.erase(0, size + 2);
      }
      // Trailer fields after the last chunk are dropped up to the blank line; left in `in`, they
      // would be read as the next request.
      while (line(text) && !text.empty()) {
      }
    } else if (!fields["content-length"].empty()) {
      std::size_t size = 0;
      if (!number(fields["content-length"], 10, size) || !fill(size)) return;
      body = in.substr(0, size);
      in.erase(0, size);
    }
    int requestId = 0;
    // A request without a length or chunks has an empty body, fails here like any other method
    // than POST, and gets a 400.
    const bool ipp = request.method == "POST" && readIpp(body, request, requestId);
    {
      std::lock_guard<std::mutex> held(lock_);
      // Before the answer, so that a test finds the request even when the fault never answers it,
      // and surely once the client has its reply.
      requests_.push_back(request);
    }
    if (!answer(fd, request, ipp, requestId)) return;
    if (lower(fields["connection"]) == "close") return;
  }
}

// The result tells serve whether the connection goes on: false closes it, be it as part of a fault
// or because sending failed.
bool IppTestPrinter::answer(int fd, const IppRequest& request, bool ipp, int requestId) {
  if (!ipp) return sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  bool picked = setup_.faultOperation == 0 || setup_.faultOperation == request.operation;
  if (picked && setup_.faultTimes > 0) {
    std::lock_guard<std::mutex> held(lock_);
    // Only requests that the operation filter picked are counted, over all connections together.
    // With faultTimes 2 the first two see 0 and 1 and get the fault; the third sees 2 and is
    // answered properly.
    picked = faulted_++ < setup_.faultTimes;
  }
  const HttpFault fault = picked ? setup_.fault : HttpFault::None;
  switch (fault) {
    case HttpFault::AskPassword:
      // With the right password the request leaves the switch and is answered like any other.
      if (authorized(request)) break;
      return sendAll(fd, std::string(kUnauthorized) + "\r\n");
    case HttpFault::RedirectLoop:
      return sendAll(fd, "HTTP/1.1 " + std::to_string(setup_.redirectStatus) + " Redirect\r\nLocation: " +
                             uri(request.resource) +
                             "\r\nContent-Length: 0\r\n\r\n");
    case HttpFault::NoAnswer:
      // Without a byte sent: serve returns and the socket is closed.
      return false;
    case HttpFault::Silent:
      pause(setup_.lifetime);
      return false;
    case HttpFault::EndlessHeaderLines:
    case HttpFault::Trickle: {
      if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n")) return false;
      for (long n = 0;; ++n) {
        const std::string field = "X-Qx-Line-" + std::to_string(n) + ": more\r\n";
        if (fault == HttpFault::EndlessHeaderLines) {
          if (!sendAll(fd, field)) return false;
          continue;
        }
        // A pause before each byte, so the client keeps getting something and a timeout that
        // starts anew with every byte never runs out.
        for (char c : field)
          if (!pause(kTrickleStep) || !sendAll(fd, std::string_view(&c, 1))) return false;
      }
    }
    case HttpFault::EndlessChunkedBody: {
      const auto chunk = [this, fd](std::string_view data) {
        char size[16];
        // Chunk sizes are hexadecimal: 1026 bytes are announced as 402.
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return sendAll(fd, size + std::string(data) + "\r\n");
      };
      if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return false;
      IppWriter start(status::kOk, requestId);
      start.add(tag::kKeyword, "printer-state-reasons", "none");
      if (!chunk(start.unfinished())) return false;
      // Further values of the same attribute, without end.
      std::string more;
      while (more.size() < kEndlessChunk) more += std::string{tag::kKeyword, 0, 0, 0, 1, 'x'};
      // A value here takes six bytes: tag, empty name, length 1 and the 'x'. 171 of them make 1026
      // bytes, the first multiple of six to reach kEndlessChunk. The loop ends when the client
      // goes or the printer's time is up.
      while (chunk(more)) {
      }
      return false;
    }
    case HttpFault::LateBody: {
      const std::string body = ippAnswer(request, requestId);
      return sendAll(fd, httpHead("200 OK", body.size())) && pause(setup_.bodyDelay) && sendAll(fd, body);
    }
    case HttpFault::LateAnswer: {
      // The job is made or changed before the wait, so a client that gives up meanwhile has still
      // left its job or document with the printer.
      const std::string body = ippAnswer(request, requestId);
      return pause(setup_.bodyDelay) && sendAll(fd, httpHead("200 OK", body.size()) + body);
    }
    case HttpFault::None:
    case HttpFault::TrickledHandshake:
    case HttpFault::FullAcceptQueue:
      // The last two have done their work before a request gets this far, in serve and in listen;
      // connections served before the queue fills are answered properly.
      break;
  }
  const std::string body = ippAnswer(request, requestId);
  return sendAll(fd, httpHead("200 OK", body.size()) + body);
}

bool IppTestPrinter::authorized(const IppRequest& request) const {
  return request.authorization == "Basic " + base64(setup_.user + ":" + setup_.password);
}

IppTestPrinter::Job* IppTestPrinter::findJob(const IppRequest& request) {
  const std::string id = request.value("job-id");
  // Needs lock_, and the pointer holds only until jobs_ grows. The job is sought by job-id alone.
  // Under ZeroJobId all jobs have id 0, and the first one is found.
  for (Job& job : jobs_)
    if (std::to_string(job.id) == id) return &job;
  return nullptr;
}

std::string IppTestPrinter::jobAnswer(int requestId, const Job& job) const {
  IppWriter w(status::kOk, requestId);
  w.group(tag::kJob);
  w.number(tag::kInteger, "job-id", job.id);
  w.add(tag::kUri, "job-uri", uri("/jobs/" + std::to_string(job.id)));
  if (setup_.job == JobAnswer::NoState) return w.finished();
  // The garbage goes out on the wire only; the job keeps its real state, by which the reason below
  // and printed() go.
  w.number(tag::kEnum, "job-state", setup_.job == JobAnswer::GarbageState ? job_state::kGarbage : job.state);
  const bool warned = setup_.job == JobAnswer::CompletesWithWarnings;
  // Only a pending job gets to the last two cases: job-incoming while its document is awaited,
  // none once it is in.
  const char* reason = job.state == job_state::kCompleted   ? (warned ? "job-completed-with-warnings"
                                                                      : "job-completed-successfully")
                       : job.state == job_state::kProcessing ? "job-printing"
                       : job.state == job_state::kCanceled   ? "job-canceled-by-user"
                       : !job.documentIn                     ? "job-incoming"
                                                             : "none";
  w.add(tag::kKeyword, "job-state-reasons", reason);
  return w.finished();
}

std::string IppTestPrinter::ippAnswer(const IppRequest& request, int requestId) {
  const int op = request.operation;
  const auto& ops = setup_.operations;
  // Checked before anything else, so an operation left out of the setup neither starts the busy
  // time nor touches a job.
  if (std::find(ops.begin(), ops.end(), op) == ops.end())
    return IppWriter(status::kOperationNotSupported, requestId).finished();
  const std::string format = request.value("document-format");
  // A request that names no format is taken; a named one has to match an entry exactly.
  const bool formatTaken =
      format.empty() || std::find(setup_.formats.begin(), setup_.formats.end(), format) != setup_.formats.end();
  // The state a job gets the moment its document is in. Nothing moves it on with time: only a
  // Cancel-Job changes it later.
  const int afterDocument = setup_.job == JobAnswer::StaysPending          ? job_state::kPending
                            : setup_.job == JobAnswer::StaysProcessing     ? job_state::kProcessing
                            : setup_.job == JobAnswer::CompletesWhenCanceled ? job_state::kProcessing
                                                                           : job_state::kCompleted;
  std::lock_guard<std::mutex> held(lock_);
  if (op == setup_.busyOperation && setup_.busyFor.count() > 0) {
    // The clock starts with the first such request, which is itself answered busy, and is never
    // set back: once busyFor has passed, the operation works for good.
    if (!busySince_) busySince_ = Clock::now();
    if (Clock::now() - *busySince_ < setup_.busyFor) return IppWriter(status::kBusy, requestId).finished();
  }
  switch (op) {
    case ipp_op::kGetPrinterAttributes: {
      IppWriter w(status::kOk, requestId);
      w.group(tag::kPrinter);
      w.add(tag::kUri, "printer-uri-supported", setup_.uriSupported.empty() ? uri(request.resource) : setup_.uriSupported);
      w.add(tag::kKeyword, "uri-security-supported", "none");
      w.add(tag::kKeyword, "uri-authentication-supported",
            setup_.fault == HttpFault::AskPassword ? "basic" : "none");
      w.add(tag::kName, "printer-name", "qx-test");
      w.add(tag::kText, "printer-make-and-model", "QX test printer");
      w.number(tag::kEnum, "printer-state", setup_.state);
      w.add(tag::kKeyword, "printer-state-reasons", setup_.reasons);
      if (!setup_.stateMessage.empty()) w.add(tag::kText, "printer-state-message", setup_.stateMessage);
      // An IPP boolean is a single byte of 0 or 1, hence a string of one character instead of a
      // number.
      w.add(tag::kBoolean, "printer-is-accepting-jobs", std::string(1, setup_.accepting ? 1 : 0));
      w.numbers(tag::kEnum, "operations-supported", setup_.operations);
      w.add(tag::kMimeType, "document-format-supported", setup_.formats);
      if (!setup_.formats.empty()) w.add(tag::kMimeType, "document-format-default", setup_.formats.front());
      w.add(tag::kCharset, "charset-configured", "utf-8");
      w.add(tag::kCharset, "charset-supported", "utf-8");
      w.add(tag::kLanguage, "natural-language-configured", "en");
      w.add(tag::kLanguage, "generated-natural-language-supported", "en");
      w.add(tag::kKeyword, "ipp-versions-supported", std::vector<std::string>{"1.1", "2.0"});
      w.add(tag::kKeyword, "pdl-override-supported", "not-attempted");
      w.add(tag::kKeyword, "compression-supported", "none");
      w.add(tag::kBoolean, "multiple-document-jobs-supported", std::string(1, 0));
      w.number(tag::kInteger, "queued-job-count", static_cast<int>(jobs_.size()));
      w.number(tag::kInteger, "printer-up-time", 1);
      return w.finished();
    }
    // Answers as Print-Job would about the format, but makes no job.
    case ipp_op::kValidateJob:
      return IppWriter(formatTaken ? status::kOk : status::kFormatNotSupported, requestId).finished();
    case ipp_op::kCreateJob:
    case ipp_op::kPrintJob: {
      // Both refusals come before the job is made, so a refused request leaves nothing in jobs_.
      if (!setup_.accepting) return IppWriter(status::kNotAccepting, requestId).finished();
      if (!formatTaken) return IppWriter(status::kFormatNotSupported, requestId).finished();
      // Jobs are never removed, so the count plus one is a new id: 1, 2, 3 and so on.
      const int id = setup_.job == JobAnswer::ZeroJobId ? 0 : static_cast<int>(jobs_.size()) + 1;
      const bool printJob = op == ipp_op::kPrintJob;
      // Print-Job brings its document along and goes straight to its later state; Create-Job
      // leaves a pending job that waits for Send-Document.
      jobs_.push_back({id, printJob ? afterDocument : job_state::kPending, printJob,
                       printJob ? request.document : std::string()});
      return jobAnswer(requestId, jobs_.back());
    }
    case ipp_op::kSendDocument:
    case ipp_op::kGetJobAttributes:
    case ipp_op::kCancelJob: {
      Job* job = findJob(request);
      // Only Get-Job-Attributes loses sight of the job, and only with the document in: the answer
      // to Send-Document still describes it.
      const bool forgotten = job != nullptr && job->documentIn && setup_.job == JobAnswer::Forgotten;
      if (job == nullptr || (forgotten && op == ipp_op::kGetJobAttributes))
        return IppWriter(status::kNotFound, requestId).finished();
      if (op == ipp_op::kSendDocument) {
        if (!formatTaken) return IppWriter(status::kFormatNotSupported, requestId).finished();
        // A document that comes after its job was cancelled is dropped.
        if (job->state == job_state::kCanceled) return IppWriter(status::kNotPossible, requestId).finished();
        job->state = afterDocument;
        job->documentIn = true;
        job->document = request.document;
      } else if (op == ipp_op::kCancelJob) {
        // The job is set to completed as well as the cancel refused, so the client's next poll
        // finds it done and printed() still counts it.
        if (setup_.job == JobAnswer::CompletesWhenCanceled && job->documentIn) {
          job->state = job_state::kCompleted;
          return IppWriter(status::kNotPossible, requestId).finished();
        }
        job->state = job_state::kCanceled;
      }
      return jobAnswer(requestId, *job);
    }
    // Reached when the setup lists an operation that has no case here.
    default:
      return IppWriter(status::kBadRequest, requestId).finished();
  }
}

}  // namespace qx::testing
