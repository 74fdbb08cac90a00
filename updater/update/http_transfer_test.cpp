#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tools/update-peers/peers.h"
#include "tools/update-peers/range_peer.h"
#include "updater/core/functions.h"
#include "updater/update/http_file_object.h"
#include "updater/update/resume_stamp.h"
#include "updater/update/transfer_test_support.h"

namespace brelvo {
namespace {

using namespace std::chrono_literals;
using testing::FileBytes;
using testing::ModTime;
using testing::PatternBytes;
using testing::Received;
using testing::SetModTime;
using testing::WriteFileBytes;
using updatepeers::NginxPeer;
using updatepeers::RangePeer;
namespace fs = std::filesystem;

constexpr std::time_t kHttpServedTime = 1600000000;

class HttpTransferTest : public testing::TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    bytes_ = PatternBytes(2 * 1024 * 1024 + 123);  // weight 20
    WriteFileBytes(served_ / "data.bin", bytes_);
    SetModTime(served_ / "data.bin", kHttpServedTime);
  }

  std::unique_ptr<NginxPeer> Serve(bool tls = false, long slow_rate = 256 * 1024) {
    return std::make_unique<NginxPeer>(NginxPeer::Options{served_.string(), tls, slow_rate});
  }

  std::string bytes_;
};

TEST_F(HttpTransferTest, WholeFileWithSizeDateAndProgress) {
  auto nginx = Serve();
  const std::string url = nginx->Base() + "/data.bin";
  EXPECT_EQ(internet().GetRemoteFileSize(url), static_cast<std::int64_t>(bytes_.size()));
  EXPECT_EQ(internet().GetRemoteFileDate(url), FormatLocalDate(kHttpServedTime, false));
  EXPECT_EQ(internet().GetRemoteFileDateTime(url), FormatLocalDate(kHttpServedTime, true));

  fs::path to = dir_ / "down/data.bin";
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  auto got = Finish();
  EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);
  EXPECT_EQ(ModTime(to), kHttpServedTime);
  EXPECT_FALSE(fs::exists(to.string() + ".rsm")) << "no stamp without resume";
  int last = 0;
  for (const Received& r : got) {
    if (r.message != WMU_WORKER_PROGRESS) continue;
    EXPECT_EQ(r.lparam, 20);
    EXPECT_GT(r.wparam, last);
    last = static_cast<int>(r.wparam);
  }
  EXPECT_EQ(last, 20);
  // Every request asked past caches.
  for (const std::string& line : nginx->Requests()) {
    EXPECT_TRUE(line.ends_with("[no-cache]")) << line;
  }
}

TEST_F(HttpTransferTest, MissingFileHasNoSizeAndLeavesTheDestinationAlone) {
  auto nginx = Serve();
  const std::string url = nginx->Base() + "/missing.bin";
  EXPECT_EQ(internet().GetRemoteFileSize(url), -1);
  EXPECT_EQ(internet().GetRemoteFileDate(url), "1970-01-01");
  fs::path to = dir_ / "selfupdate.xml";
  WriteFileBytes(to, "an older description");
  for (bool resume : {false, true}) {
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), resume));
    auto got = Settle();
    EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_ERROR});
    EXPECT_EQ(Codes(got), std::vector<std::int64_t>{ERROR_COPYFILE});
    EXPECT_EQ(FileBytes(to), "an older description");
  }
}

TEST_F(HttpTransferTest, CutTransferResumesToTheSameBytes) {
  auto nginx = Serve(false, 512 * 1024);
  fs::path to = dir_ / "down/data.bin";
  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/slow/data.bin", to.string(), true));
  ASSERT_TRUE(owner_->WaitFor(WMU_WORKER_PROGRESS));
  internet().Abort();
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  const auto partial = fs::file_size(to);
  ASSERT_GT(partial, 0u);
  ASSERT_LT(partial, bytes_.size());
  // The stamp: the source's time as 14 UTF-16 digits.
  std::string stamp = ResumeStampText(kHttpServedTime);
  std::string utf16;
  for (char c : stamp) utf16 += std::string{c, '\0'};
  EXPECT_EQ(FileBytes(to.string() + ".rsm"), utf16);

  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/data.bin", to.string(), true));
  auto got = Finish();
  EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);
  auto requests = nginx->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(),
            "GET /data.bin 206 [bytes=" + std::to_string(partial) + "-] [no-cache]");
  // Progress counted on from the part that was there.
  for (const Received& r : got) {
    if (r.message == WMU_WORKER_PROGRESS) {
      EXPECT_GE(r.wparam, static_cast<std::int64_t>(20 * partial / bytes_.size()));
      break;
    }
  }
  // A file that is whole already completes without moving a byte.
  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/data.bin", to.string(), true));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);
}

TEST_F(HttpTransferTest, ResumeStartsAgainWhenThePartBelongsToAnotherFile) {
  auto nginx = Serve();
  const std::string url = nginx->Base() + "/data.bin";
  fs::path to = dir_ / "data.bin";
  struct Case {
    const char* what;
    std::string local;
    std::string stamp;
  };
  for (const Case& c :
       {Case{"source changed since", "stale part", ResumeStampText(kHttpServedTime - 60)},
        Case{"local part longer than the source", std::string(bytes_.size() + 9, 'x'),
             ResumeStampText(kHttpServedTime)},
        Case{"a stamp that never resumes", "part", kNoResumeStamp}}) {
    WriteFileBytes(to, c.local);
    ASSERT_TRUE(WriteResumeStampFile(to.string(), c.stamp));
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE}) << c.what;
    EXPECT_EQ(FileBytes(to), bytes_) << c.what;
  }
  // With a matching stamp only the missing bytes come: a wrong first part stays as it was.
  std::string wrong(1000, '#');
  WriteFileBytes(to, wrong);
  ASSERT_TRUE(WriteResumeStampFile(to.string(), ResumeStampText(kHttpServedTime)));
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
  Finish();
  EXPECT_EQ(FileBytes(to), wrong + bytes_.substr(1000));
}

// A first answer cut after kCut bytes leaves a part and its stamp; the next transfer asks for the
// rest, and whatever the server makes of that, it ends with the file that is served now, whole,
// in one transfer: a part is never continued with bytes that are not its rest.
TEST_F(HttpTransferTest, AResumeTheServerDoesNotTakeUpStartsOverInTheSameTransfer) {
  constexpr std::size_t kCut = 300 * 1024;
  const std::string from = "[bytes=" + std::to_string(kCut) + "-]";
  struct Case {
    const char* what;
    RangePeer::Ranges ranges;
    bool changed;                       // the file is replaced, with a new time, after the cut
    std::vector<std::string> requests;  // those of the second transfer's data
    const char* logged;                 // by the second transfer
  };
  for (const Case& c : {
           Case{"honoured",
                RangePeer::Ranges::kHonoured,
                false,
                {"GET /data.bin 206 " + from},
                "resumed at byte 307200"},
           Case{"ignored: 200",
                RangePeer::Ranges::kIgnored,
                false,
                {"GET /data.bin 200 " + from},
                "with the whole file (status 200)"},
           Case{"416",
                RangePeer::Ranges::kUnsatisfiable,
                false,
                {"GET /data.bin 416 " + from, "GET /data.bin 200 [-]"},
                "(status 416)"},
           Case{"206 from byte 0",
                RangePeer::Ranges::kFromStart,
                false,
                {"GET /data.bin 206 " + from, "GET /data.bin 200 [-]"},
                "(status 206, Content-Range from byte 0 of 2097275)"},
           Case{"206 of another total",
                RangePeer::Ranges::kOtherTotal,
                false,
                {"GET /data.bin 206 " + from, "GET /data.bin 200 [-]"},
                "(status 206, Content-Range from byte 307200 of 2097276)"},
           Case{"changed", RangePeer::Ranges::kHonoured, true, {}, ""},
       }) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(served_ / "data.bin", bytes_);
    SetModTime(served_ / "data.bin", kHttpServedTime);
    RangePeer peer(served_.string());
    const std::string url = peer.Base() + "/data.bin";
    fs::path to = dir_ / "part" / c.what;
    peer.CutAnswers(1, kCut);
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
    EXPECT_EQ(Codes(Finish()), std::vector<std::int64_t>{ERROR_COPYFILE});
    ASSERT_EQ(FileBytes(to), bytes_.substr(0, kCut));
    ASSERT_EQ(ReadResumeStampFile(to.string()), ResumeStampText(kHttpServedTime));

    std::string served = bytes_;
    if (c.changed) {
      served = PatternBytes(bytes_.size() - 5000, 99);
      WriteFileBytes(served_ / "data.bin", served);
      SetModTime(served_ / "data.bin", kHttpServedTime + 3600);
    }
    peer.SetRanges(c.ranges);
    const std::size_t before = peer.Requests().size();
    const std::size_t logged_before = LogLines().size();
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
    EXPECT_TRUE(FileBytes(to) == served) << "the served file, whole";
    // The open's request, then the data's.
    const auto requests = peer.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before], "GET /data.bin 200 [-]");
    EXPECT_EQ(
        std::vector<std::string>(requests.begin() + static_cast<long>(before) + 1, requests.end()),
        c.requests);
    const auto lines = LogLines();
    EXPECT_TRUE(std::any_of(
        lines.begin() + static_cast<long>(logged_before), lines.end(),
        [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }))
        << c.logged;
    // A resume given up leaves no stamp behind; a new file has its own.
    if (c.ranges != RangePeer::Ranges::kHonoured) {
      EXPECT_FALSE(fs::exists(ResumeStampPath(to.string())));
    } else {
      EXPECT_EQ(ReadResumeStampFile(to.string()),
                ResumeStampText(kHttpServedTime + (c.changed ? 3600 : 0)));
    }
  }
}

// The stamp of a refused resume is gone from the disk before the whole file starts to come, so
// that a transfer ended during it, however, leaves a part that no later transfer asks the rest of.
TEST_F(HttpTransferTest, ARefusedRangeIsNeverAskedForAgain) {
  constexpr std::size_t kHold = 64 * 1024;
  RangePeer peer(served_.string());
  const std::string url = peer.Base() + "/data.bin";
  fs::path to = dir_ / "data.bin";
  WriteFileBytes(to, bytes_.substr(0, 500000));
  ASSERT_TRUE(WriteResumeStampFile(to.string(), ResumeStampText(kHttpServedTime)));
  peer.SetRanges(RangePeer::Ranges::kUnsatisfiable);
  // The open's answer is the first long one, the whole file after the refusal the second.
  peer.HoldAnswer(2, kHold);
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
  ASSERT_TRUE(peer.WaitHeld(20s));
  EXPECT_FALSE(fs::exists(ResumeStampPath(to.string())));
  EXPECT_LE(fs::file_size(to), kHold);
  internet().Abort();
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_TRUE(bytes_.starts_with(FileBytes(to)));

  peer.SetRanges(RangePeer::Ranges::kHonoured);
  const std::size_t before = peer.Requests().size();
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_TRUE(FileBytes(to) == bytes_);
  const auto requests = peer.Requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
            std::vector<std::string>{"GET /data.bin 200 [-]"});
  peer.Release();
}

TEST_F(HttpTransferTest, CancelEndsPromptlyWithItsCompletion) {
  auto nginx = Serve(false, 64 * 1024);
  fs::path to = dir_ / "slow.bin";
  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/slow/data.bin", to.string(), false));
  ASSERT_TRUE(owner_->WaitFor(WMU_WORKER_PROGRESS));
  // The whole file takes 32 s at the server's rate: the cancel ends the transfer long before.
  internet().Abort();
  ASSERT_TRUE(owner_->WaitFor(WMU_WORKER_COMPLETE, 15s));
  EXPECT_EQ(Codes(owner_->All()), std::vector<std::int64_t>{});
  EXPECT_LT(fs::file_size(to), bytes_.size());
  NewOwner();
  // An abort before a transfer does not cancel it.
  internet().Abort();
  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/data.bin", to.string(), false));
  Finish();
  EXPECT_EQ(FileBytes(to), bytes_);
}

TEST_F(HttpTransferTest, HttpsChecksTheCertificate) {
  auto nginx = Serve(true);
  const std::string url = nginx->Base() + "/data.bin";
  fs::path to = dir_ / "tls.bin";
  WriteFileBytes(to, "kept");
  // The test CA is no root of the system's trust store.
  EXPECT_EQ(internet().GetRemoteFileSize(url), -1);
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  EXPECT_EQ(Codes(Settle()), std::vector<std::int64_t>{ERROR_COPYFILE});
  EXPECT_EQ(FileBytes(to), "kept");

  internet().SetTrustedCaFile(nginx->CaFile());
  EXPECT_EQ(internet().GetRemoteFileSize(url), static_cast<std::int64_t>(bytes_.size()));
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);

  // A connection kept from a trusted request is not reused once the roots no longer trust it.
  internet().SetTrustedCaFile("");
  EXPECT_EQ(internet().GetRemoteFileSize(url), -1);
}

TEST_F(HttpTransferTest, FilesOfOneServerTravelOverOneConnection) {
  auto nginx = Serve();
  std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    WriteFileBytes(served_ / names[i], PatternBytes(40000 + 1000 * i, static_cast<unsigned>(i)));
  }
  auto fetch = [&](const std::string& name) {
    const std::string url = nginx->Base() + "/" + name;
    EXPECT_EQ(internet().GetRemoteFileSize(url),
              static_cast<std::int64_t>(FileBytes(served_ / name).size()));
    fs::path to = dir_ / "down" / name;
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE}) << name;
    EXPECT_EQ(FileBytes(to), FileBytes(served_ / name)) << name;
  };
  fetch("a.bin");
  // A file that is not there, asked for in between, keeps the connection.
  EXPECT_EQ(internet().GetRemoteFileSize(nginx->Base() + "/missing.bin"), -1);
  fetch("b.bin");
  EXPECT_EQ(nginx->Connections(), 1);
  const auto requests = nginx->Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests[0].starts_with("HEAD /a.bin 200")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /a.bin 200")) << requests[1];
  EXPECT_TRUE(requests[2].starts_with("HEAD /missing.bin 404")) << requests[2];

  // A refused download in between: the next file still gets its own bytes and nothing else.
  fs::path missing = dir_ / "down/missing.bin";
  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/missing.bin", missing.string(), false));
  EXPECT_EQ(Codes(Settle()), std::vector<std::int64_t>{ERROR_COPYFILE});
  fetch("c.bin");
}

// The sizes asked ahead, over several connections at once, answer each address with its own
// size: many small files, so that the askers take turns on their connections all the time.
TEST_F(HttpTransferTest, SizesAskedAheadAnswerEveryAddressWithItsOwnSize) {
  auto nginx = Serve();
  constexpr int kFiles = 1500;
  std::vector<std::string> urls;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    WriteFileBytes(served_ / name, std::string(static_cast<std::size_t>(i + 1), 'x'));
    urls.push_back(nginx->Base() + "/" + name);
  }
  urls.push_back(nginx->Base() + "/missing.bin");
  internet().PrefetchRemoteFileSizes(urls);
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(internet().GetRemoteFileSize(urls[i]), i + 1) << i;
  // A 404 is not kept: its own query asks again.
  EXPECT_EQ(internet().GetRemoteFileSize(urls.back()), -1);
  internet().ForgetRemoteFileSizes();
  EXPECT_EQ(nginx->Requests().size(), static_cast<std::size_t>(kFiles + 2));
  EXPECT_LE(nginx->Connections(), CHttpFileObject::kPrefetchConnections + 1);
}

// True while this machine holds an established connection to `port` on loopback, from the
// client's side (the kernel's table of TCP sockets).
bool ConnectedTo(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char remote[16];
  while (std::getline(table, line)) {
    unsigned remote_port = 0, state = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %15[0-9A-F]:%x %x", remote, &remote_port, &state) == 3 &&
        static_cast<int>(remote_port) == port && state == 1) {
      return true;
    }
  }
  return false;
}

TEST_F(HttpTransferTest, AKeptConnectionTheServerClosedIsReplaced) {
  NginxPeer nginx({served_.string(), false, 256 * 1024, /*keepalive_ms=*/200});
  const int port = std::stoi(nginx.Base().substr(nginx.Base().rfind(':') + 1));
  fs::path to = dir_ / "data.bin";
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {  // the server closes the idle connection
      ASSERT_TRUE(
          testing::MessageCollector::WaitForCondition([&] { return !ConnectedTo(port); }, 30s));
    }
    EXPECT_EQ(internet().GetRemoteFileSize(nginx.Base() + "/data.bin"),
              static_cast<std::int64_t>(bytes_.size()));
    ASSERT_TRUE(internet().DownloadFile(nginx.Base() + "/data.bin", to.string(), false));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
    EXPECT_EQ(FileBytes(to), bytes_);
  }
  EXPECT_GE(nginx.Connections(), 2);
}

TEST_F(HttpTransferTest, AServerThatRefusesHeadIsAskedWithGet) {
  httplib::Server server;
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/data.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Last-Modified", "Sun, 13 Sep 2020 12:26:40 GMT");  // kHttpServedTime
    res.set_content(bytes_, "application/octet-stream");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/data.bin";
  EXPECT_EQ(internet().GetRemoteFileSize(url), static_cast<std::int64_t>(bytes_.size()));
  EXPECT_EQ(internet().GetRemoteFileDate(url), FormatLocalDate(kHttpServedTime, false));
  internet().Stop();  // lets go of the kept connection
  server.stop();
  serve.join();
}

// Only a 200 answer is a file (a 206 only for a resume), also one of unknown length: every other
// status fails with the status in the log and leaves the destination as it was; and a server that
// trickles fails within the time-out instead of holding the transfer.
TEST_F(HttpTransferTest, OnlyA200AnswerIsAFileAndATrickleFails) {
  std::atomic<bool> stopping{false};
  httplib::Server server;
  server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status != 204) res.set_content("not the file", "text/plain");
  });
  server.Get("/chunked.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       sink.write("no length ", 10);
                                       sink.write("announced", 9);
                                       sink.done();
                                       return true;
                                     });
  });
  server.Get("/short.bin", [](const httplib::Request&, httplib::Response& res) {
    // 40 of the 100 bytes announced, then the connection closes.
    res.set_content_provider(100, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(std::string(40, 'x').data(), 40);
                               return true;
                             });
  });
  server.Get("/trickle.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t, httplib::DataSink& sink) {
                                       if (stopping) return false;
                                       sink.write("ab", 2);
                                       std::this_thread::sleep_for(1s);
                                       return true;
                                     });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  internet().SetTimeout(1000);

  fs::path to = dir_ / "data.bin";
  for (int status : {204, 203, 206, 500}) {
    WriteFileBytes(to, "the earlier file");
    ASSERT_TRUE(
        internet().DownloadFile(base + "/status/" + std::to_string(status), to.string(), false));
    auto got = Settle();
    EXPECT_EQ(Codes(got), std::vector<std::int64_t>{ERROR_COPYFILE}) << status;
    EXPECT_EQ(FileBytes(to), "the earlier file") << status;
    const std::string logged =
        "/status/" + std::to_string(status) + " answered with status " + std::to_string(status);
    EXPECT_TRUE(std::ranges::any_of(LogLines(), [&](const std::string& line) {
      return line.find(logged) != std::string::npos;
    })) << status;
  }

  ASSERT_TRUE(internet().DownloadFile(base + "/chunked.bin", to.string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), "no length announced");

  // A body cut short is a failed transfer, not a file.
  ASSERT_TRUE(internet().DownloadFile(base + "/short.bin", to.string(), false));
  auto cut = Finish();
  EXPECT_EQ(Codes(cut), std::vector<std::int64_t>{ERROR_COPYFILE});
  EXPECT_EQ(Numbers(cut).back(), WMU_WORKER_COMPLETE);

  ASSERT_TRUE(internet().DownloadFile(base + "/trickle.bin", to.string(), false));
  auto got = Finish();
  EXPECT_EQ(Codes(got), std::vector<std::int64_t>{ERROR_COPYFILE});
  EXPECT_EQ(Numbers(got), (std::vector<std::uint32_t>{WMU_ERROR, WMU_WORKER_COMPLETE}));

  stopping = true;
  internet().Stop();
  server.stop();
  serve.join();
}

TEST_F(HttpTransferTest, AddressesThatAreRefusedOrOfAnotherKind) {
  auto nginx = Serve();
  // A transfer that went ahead would wait for its connection up to this time-out.
  internet().SetTimeout(10 * 60 * 1000);
  struct Case {
    std::string source;
    int type;
  };
  WriteFileBytes(dir_ / "http:local", "a file whose name reads like an address");
  for (const Case& c :
       {Case{"https://version.corvane.invalid/updatefile.xml", AFX_INET_SERVICE_HTTPS},
        Case{"mailto:updates@example.com", AFX_INET_SERVICE_MAILTO},
        Case{"news:comp.updates", AFX_INET_SERVICE_NEWS}, Case{"http://", AFX_INET_SERVICE_FILE},
        Case{"www.example.com/updatefile.xml", AFX_INET_SERVICE_FILE}}) {
    EXPECT_EQ(internet().GetUrlType(c.source), c.type) << c.source;
    // Refused at once: no look-up, no wait for a connection (the time-out above).
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(internet().DownloadFile(c.source, (dir_ / "x").string(), false)) << c.source;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5)) << c.source;
    EXPECT_EQ(internet().GetRemoteFileSize(c.source), -1);
    EXPECT_EQ(internet().GetRemoteFileDate(c.source), "1970-01-01");
    EXPECT_EQ(internet().GetRemoteFileDateTime(c.source), "1970-01-01/00:00:00");
  }
  EXPECT_EQ(internet().GetUrlType((dir_ / "http:local").string()), AFX_INET_SERVICE_FILE);
  EXPECT_EQ(internet().GetUrlType("FTP://h/x"), AFX_INET_SERVICE_FTP);
  // The refused transfers posted nothing: the next transfer's messages are its own alone.
  ASSERT_TRUE(internet().DownloadFile(nginx->Base() + "/data.bin", (dir_ / "y").string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
}

TEST_F(HttpTransferTest, CredentialsInAnAddressNeverReachTheLog) {
  auto nginx = Serve();
  ASSERT_TRUE(internet().DownloadFile(
      "http://someone:pa55word@127.0.0.1:" + std::to_string(nginx->Port()) + "/data.bin",
      (dir_ / "c.bin").string(), false));
  Finish();
  bool logged = false;
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
    if (line.starts_with("CInternet::DownloadFile http://127.0.0.1:")) logged = true;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace brelvo
