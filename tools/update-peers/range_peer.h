// RangePeer: an HTTP/1.1 server on 127.0.0.1 for the tests of resumed downloads. It serves the
// files of a folder (each file's modification time as its Last-Modified, one request per
// connection) and answers a Range request the way the test chooses, the ways of servers and
// proxies that do not resume among them; it can cut a long answer short or hold it part way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updatepeers {

class RangePeer {
 public:
  // How a GET with "Range: bytes=N-" is answered.
  enum class Ranges {
    kHonoured,       // 206 with the rest; 200 with the whole file when If-Range names another
                     // time; 416 from the file's end on
    kIgnored,        // 200 with the whole file
    kUnsatisfiable,  // 416
    kFromStart,      // 206 with the whole file, its Content-Range from byte 0
    kOtherTotal,     // 206 with the rest, its Content-Range naming a total one byte larger
  };

  // Starts serving `root` at "/"; throws std::runtime_error when it cannot listen.
  explicit RangePeer(std::string root);
  // Stops serving: held answers and open connections end.
  ~RangePeer();
  RangePeer(const RangePeer&) = delete;
  RangePeer& operator=(const RangePeer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string Base() const;
  void SetRanges(Ranges ranges);
  // The next `count` answers to a GET that carry more than `bytes` bytes of body announce their
  // whole length, send that many bytes and close the connection.
  void CutAnswers(int count, std::size_t bytes);
  // The `nth` (from 1) answer from now to a GET with more than `bytes` bytes of body (one that is
  // not cut) sends that many bytes and waits for Release.
  void HoldAnswer(int nth, std::size_t bytes);
  // Waits at most `limit` until an answer is held.
  [[nodiscard]] bool WaitHeld(std::chrono::milliseconds limit);
  // Lets a held answer go on.
  void Release();
  // The requests answered so far, as NginxPeer gives them: "GET /path 206 [bytes=100-]"
  // (method, path, status, the Range header; "-" for none).
  std::vector<std::string> Requests() const;

 private:
  struct Net;         // the listener and the open connections
  struct Connection;  // one client's
  void Accept();
  void Serve(Connection& connection);

  const std::string root_;
  std::unique_ptr<Net> net_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Ranges ranges_ = Ranges::kHonoured;  // guarded by mu_, as are the fields below
  int cuts_ = 0;
  std::size_t cut_bytes_ = 0;
  int hold_nth_ = 0;
  std::size_t hold_bytes_ = 0;
  bool held_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<std::string> requests_;
  std::vector<std::thread> servers_;  // one for each connection; written by the acceptor only
  std::thread acceptor_;
};

}  // namespace updatepeers
