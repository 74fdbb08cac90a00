#include "tools/update-peers/range_peer.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace updatepeers {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

// Shared by the list in Net and the serving thread, so the destructor can shut down a socket that
// its thread is still using.
struct RangePeer::Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
};

// Every socket call here blocks its own thread, so nothing has to run the io_context.
struct RangePeer::Net {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::shared_ptr<Connection>> connections;  // the open ones, guarded by mu_
};

namespace {

// The HTTP date of a time ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string HttpDate(std::time_t t) {
  // Fixed English names, as strftime would follow the locale. For the date above tm_wday is 0,
  // tm_mon is 10 and tm_year is 94.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// Serve uses just one other status, 404, which the default covers.
const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Not Found";
  }
}

// The first byte of "bytes=N-"; -1 for any other range.
long long RangeStart(const std::string& range) {
  // "bytes=100-" has 10 characters, so the 3 from index 6 give 100. "bytes=100-199" and "bytes=-5"
  // do not end in a dash and "bytes=-" has no digits: all give -1, and Serve then sends the whole
  // file.
  if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return -1;
  const std::string digits = range.substr(6, range.size() - 7);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return -1;
  }
  return std::stoll(digits);
}

}  // namespace

RangePeer::RangePeer(std::string root) : root_(std::move(root)), net_(std::make_unique<Net>()) {
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  net_->acceptor.open(loopback.protocol());
  net_->acceptor.bind(loopback);
  net_->acceptor.listen(64);
  port_ = net_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { Accept(); });
}

RangePeer::~RangePeer() {
  {
    std::lock_guard lock(mu_);
    // Also ends the wait of a held answer, whose thread could otherwise not be joined.
    stopping_ = true;
    changed_.notify_all();
  }
  // The acceptor wakes for a connection of our own and sees that it is to stop.
  boost::system::error_code ec;
  tcp::socket wake(net_->io);
  wake.connect(net_->acceptor.local_endpoint(), ec);
  // From here on no connection or serving thread is added, so the loops below see them all.
  acceptor_.join();
  {
    // Ends the reads and writes that wait for a client.
    std::lock_guard lock(mu_);
    for (auto& c : net_->connections) c->socket.shutdown(tcp::socket::shutdown_both, ec);
  }
  // mu_ must be free here: each serving thread takes it to leave the connection list before it
  // ends.
  for (std::thread& t : servers_) t.join();
}

std::string RangePeer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RangePeer::SetRanges(Ranges ranges) {
  std::lock_guard lock(mu_);
  ranges_ = ranges;
}

void RangePeer::CutAnswers(int count, std::size_t bytes) {
  std::lock_guard lock(mu_);
  cuts_ = count;
  cut_bytes_ = bytes;
}

void RangePeer::HoldAnswer(int nth, std::size_t bytes) {
  std::lock_guard lock(mu_);
  hold_nth_ = nth;
  hold_bytes_ = bytes;
}

bool RangePeer::WaitHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return held_; });
}

void RangePeer::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  changed_.notify_all();
}

std::vector<std::string> RangePeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RangePeer::Accept() {
  for (;;) {
    auto c = std::make_shared<Connection>(net_->io);
    boost::system::error_code ec;
    net_->acceptor.accept(c->socket, ec);
    std::lock_guard lock(mu_);
    // Checked under mu_ after accept returns, so the destructor's wake-up connection is dropped
    // and gets no thread.
    if (ec || stopping_) return;
    net_->connections.push_back(c);
    servers_.emplace_back([this, c] {
      Serve(*c);
      std::lock_guard lock(mu_);
      std::erase(net_->connections, c);
    });
  }
}

void RangePeer::Serve(Connection& connection) {
  tcp::socket& socket = connection.socket;
  boost::system::error_code ec;
  std::string head;
  asio::read_until(socket, asio::dynamic_buffer(head, 65536), "\r\n\r\n", ec);
  auto send = [&](const char* bytes, std::size_t size) {
    asio::write(socket, asio::buffer(bytes, size), ec);
    return !ec;
  };
  std::istringstream lines(head);
  std::string method, target, line, range, if_range;
  lines >> method >> target;
  std::getline(lines, line);
  while (std::getline(lines, line) && line != "\r") {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "range") range = value;
    if (name == "if-range") if_range = value;
  }
  const std::string path = target.substr(0, target.find('?'));

  int status = 404;
  std::string body = "not found";
  std::string headers;
  const std::string file = root_ + path;
  std::error_code fs_error;
  if (!path.empty() && path.find("..") == std::string::npos &&
      fs::is_regular_file(file, fs_error)) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file, fs_error));
    const std::string modified = HttpDate(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(written)));
    const long long size = static_cast<long long>(bytes.size());
    status = 200;
    body = bytes;
    headers = "Last-Modified: " + modified + "\r\nAccept-Ranges: bytes\r\n";
    // A range counts for GET only; a HEAD gets the headers of the whole file.
    const long long start = method == "GET" && !range.empty() ? RangeStart(range) : -1;
    Ranges ranges;
    {
      std::lock_guard lock(mu_);
      ranges = ranges_;
    }
    // If-Range must equal our Last-Modified text exactly. Otherwise the file counts as changed,
    // and the client gets all of it with a 200 instead of a part that may not fit.
    if (start >= 0 && ranges == Ranges::kHonoured && !if_range.empty() && if_range != modified) {
      ranges = Ranges::kIgnored;
    }
    if (start >= 0 && ranges == Ranges::kHonoured && start >= size) {
      ranges = Ranges::kUnsatisfiable;
    }
    // For 1000 bytes from 100 on this gives "bytes 100-999/1000"; kOtherTotal claims 1001 instead.
    auto content_range = [&](long long first, long long total) {
      return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) +
             "/" + std::to_string(total) + "\r\n";
    };
    if (start >= 0) {
      switch (ranges) {
        case Ranges::kHonoured:
        case Ranges::kOtherTotal:
          status = 206;
          // A start past the end gets here only with kOtherTotal; without the min, substr would
          // throw.
          body = bytes.substr(static_cast<std::size_t>(std::min(start, size)));
          headers += content_range(start, ranges == Ranges::kOtherTotal ? size + 1 : size);
          break;
        case Ranges::kFromStart:
          status = 206;
          headers += content_range(0, size);
          break;
        case Ranges::kUnsatisfiable:
          status = 416;
          body.clear();
          headers += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
          break;
        case Ranges::kIgnored:
          break;
      }
    }
  }

  // Both limits begin at the full size, which means neither cut nor held.
  std::size_t cut = body.size();
  std::size_t hold = body.size();
  {
    std::lock_guard lock(mu_);
    requests_.push_back(method + " " + path + " " + std::to_string(status) + " [" +
                        (range.empty() ? "-" : range) + "]");
    // A cut goes first, and a cut answer does not count towards the hold. Only GETs with a body
    // longer than the limit count: after HoldAnswer(2, 100) the first such answer lowers hold_nth_
    // to 1, the second to 0 and is held, and later ones pass.
    if (method == "GET" && cuts_ > 0 && body.size() > cut_bytes_) {
      --cuts_;
      cut = cut_bytes_;
    } else if (method == "GET" && hold_nth_ > 0 && body.size() > hold_bytes_ && --hold_nth_ == 0) {
      hold = hold_bytes_;
    }
  }
  // Content-Length names the full body even when it will be cut, so the client can tell that bytes
  // are missing.
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n" + headers +
                             "Connection: close\r\n\r\n";
  bool sent = send(answer.data(), answer.size());
  if (sent && method != "HEAD") {
    sent = send(body.data(), std::min(cut, hold));
    if (sent && hold < body.size()) {
      {
        std::unique_lock lock(mu_);
        held_ = true;
        changed_.notify_all();
        // The wait gives up mu_, so other requests go on meanwhile. Clearing released_ afterwards
        // makes one Release serve one held answer.
        changed_.wait(lock, [&] { return released_ || stopping_; });
        held_ = false;
        released_ = false;
      }
      (void)send(body.data() + hold, body.size() - hold);
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace updatepeers
