// The link protocol against an in-process fake runtime. Each test runs in its own process (the
// listener and the engine map are process-wide).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bridge/greeting.h"
#include "bridge/tovarine.h"
#include "pkg/base/asio/asio.h"
#include "pkg/base/log/memory_logger.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The runtime's side of one connection.
class FakePeer {
 public:
  explicit FakePeer(const std::string& addr) : s_(io_) {
    auto colon = addr.rfind(':');
    s_.connect({asio::ip::make_address(addr.substr(0, colon)),
                static_cast<uint16_t>(std::stoi(addr.substr(colon + 1)))});
  }
  void Write(std::string_view data) { asio::write(s_, asio::buffer(data.data(), data.size())); }
  // The next line (with its "\n"), or what came before the end.
  std::string ReadLine() {
    boost::system::error_code ec;
    // read_until may take in more than one line; the surplus stays in buf_, which is why buf_ is a
    // member and lines sent in one burst come out one call at a time.
    asio::read_until(s_, buf_, '\n', ec);
    std::istream in(&buf_);
    std::string line;
    std::getline(in, line);
    // getline sets eof only when it ran out of bytes before a newline, so the "\n" is put back for
    // complete lines and a cut-off line can be told apart.
    return in.eof() ? line : line + "\n";
  }
  void Shutdown() {
    boost::system::error_code ec;
    s_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket s_;
  asio::streambuf buf_;
};

std::string WaitAddr(Tovarine& t);

// An engine that only listens (no runtime process), started on a task of its own.
struct ListeningEngine {
  // Members are destroyed in reverse order: the future from std::async first waits for Start to
  // return, then the engine goes, and the log it was given goes last.
  pos::log::MemoryLogger log;
  std::unique_ptr<Tovarine> t;
  std::future<pos::Status> started;
  std::string addr;
  ListeningEngine() {
    Options o;
    o.SkipSetup = true;
    o.BaseDirectoryPath = fs::temp_directory_path().string();
    auto made = Tovarine::New(&log, o);
    EXPECT_FALSE(made.second);
    t = std::move(made.first);
    // Start stays blocked until the peer's ready event or a stop, so it needs its own thread while
    // the test plays the peer. The task captures this, so the struct must stay where it was built.
    started = std::async(std::launch::async, [this] { return t->Start(); });
    addr = WaitAddr(*t);
  }
};

std::string WaitAddr(Tovarine& t) {
  // At most 500 polls of 10ms, about 5 seconds; the empty result tells the caller that no address
  // appeared.
  for (int i = 0; i < 500; ++i) {
    auto a = t.GetListenAddr();
    if (!a.empty()) return a;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

TEST(Greeting, AnswersByFormAndBindsWithPendingBytes) {
  ListeningEngine le;
  auto& t = le.t;
  auto& started = le.started;
  const std::string& addr = le.addr;
  ASSERT_FALSE(addr.empty());

  struct Case {
    const char* what;
    std::string send;
    bool close;
    std::string_view want;
  };
  const std::string p(greeting::kPrefix);
  const Case cases[] = {
      {"empty line", "\n", false, greeting::kRejected},
      {"prefix not at the start", "x" + p + "app\n", false, greeting::kRejected},
      {"empty id", p + "\n", false, greeting::kBadId},
      {"prefix alone, then closed", p, true, greeting::kBadId},
      {"unknown id", p + "other\n", false, greeting::kBadId},
  };
  // Each case uses a fresh connection, and the good greeting after the loop shows that refused
  // ones leave the engine still waiting for its runtime.
  for (const auto& c : cases) {
    FakePeer peer(addr);
    peer.Write(c.send);
    // Without a newline the greeting has no visible end; closing the sending half settles that
    // without waiting for the read timeout, and the reply can still be read.
    if (c.close) peer.Shutdown();
    EXPECT_EQ(peer.ReadLine(), c.want) << c.what;
  }

  // A good greeting with the first event in the same burst: the event is not lost.
  FakePeer peer(addr);
  // One write puts the event right behind the greeting, where ReadGreeting returns it as the
  // second string. Were those bytes dropped, Start would never see the ready event and the wait
  // below would time out.
  peer.Write(
      p + "app\n" +
      R"({"name":"app.event.ready","targetID":"app","displays":{"all":[{"id":3}],"primary":{"id":3}}})"
      "\n");
  EXPECT_EQ(peer.ReadLine(), greeting::kAck);
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(started.get().has_value());

  ASSERT_TRUE(t->Quit().has_value());
  EXPECT_EQ(peer.ReadLine(), "{\"name\":\"app.cmd.quit\"}\n");
  t->Stop();
  t->Wait();
}

// Commands wait for their done event on their own target; a stop ends the wait without error.
TEST(SynchronousCommand, DoneEventTargetAndStop) {
  ListeningEngine le;
  auto& t = le.t;
  auto& started = le.started;
  FakePeer peer(le.addr);
  peer.Write(std::string(greeting::kPrefix) + "app\n");
  ASSERT_EQ(peer.ReadLine(), greeting::kAck);
  peer.Write("{\"name\":\"app.event.ready\",\"targetID\":\"app\"}\n");
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);

  auto o1 = std::make_shared<WindowOptions>();
  // No command is expected here: the next line the peer reads must already be a show. The window
  // takes the first id and its session the second.
  auto w = t->NewWindow("http://127.0.0.1:1/", o1);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ((*w)->GetID(), "1");
  EXPECT_EQ((*w)->GetSession()->GetID(), "2");

  // Two shows in flight both end on the first show event of that window; an app-level event
  // of the same name does not end them.
  auto s1 = std::async(std::launch::async, [&] { return (*w)->Show(); });
  auto s2 = std::async(std::launch::async, [&] { return (*w)->Show(); });
  // Both commands are read before any event is sent. synchronousFunc registers its listener before
  // it writes, so by now both calls are listening and one event can end both.
  EXPECT_NE(peer.ReadLine().find("window.cmd.show"), std::string::npos);
  EXPECT_NE(peer.ReadLine().find("window.cmd.show"), std::string::npos);
  peer.Write("{\"name\":\"window.event.show\",\"targetID\":\"app\"}\n");
  EXPECT_EQ(s1.wait_for(200ms), std::future_status::timeout);
  peer.Write("{\"name\":\"window.event.show\",\"targetID\":\"1\"}\n");
  ASSERT_EQ(s1.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(s2.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(s1.get().has_value());
  EXPECT_TRUE((*w)->IsShown());

  auto pending = std::async(std::launch::async, [&] { return (*w)->GetBounds(); });
  // Seeing the command proves the call is past its context check; a Stop before that would give an
  // error instead of an empty result.
  EXPECT_NE(peer.ReadLine().find("window.cmd.getbounds"), std::string::npos);
  t->Stop();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto b = pending.get();
  // The outer result has a value because the stop is no error; the inner one is empty because no
  // bounds arrived.
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->has_value());
  auto after = (*w)->Hide();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Text(), "context canceled");
  t->Wait();
}

TEST(Watchdog, NoConnectionRaisesNoAcceptThenStops) {
  pos::log::MemoryLogger log;
  Options o;
  o.AcceptTCPTimeout = 300ms;
  o.BaseDirectoryPath = fs::temp_directory_path().string();
  auto [t, err] = Tovarine::New(&log, o);
  ASSERT_FALSE(err);
  std::promise<void> noAccept;
  t->On("app.no.accept", [&](Event) {
    noAccept.set_value();
    return true;
  });
  // Replaces the launch with a step that succeeds and starts nothing, so no connection comes and
  // the 300ms limit runs out.
  t->SetExecuter([](pos::log::Logger*, Tovarine&, const Command&) -> pos::Status { return {}; });
  auto st = t->Start();
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(noAccept.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(t->WorkerContext().Done());
  EXPECT_TRUE(log.Contains("No TCP connection has been accepted in the past 300ms"));
}

// A connection from a process that is not the started runtime is refused; stopping ends the
// runtime's whole process group and raises "app.close".
TEST(Runtime, ForeignPeerRefusedAndGroupEnded) {
  fs::path dir =
      fs::temp_directory_path() /
      ("bridge-runtime-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "vendor" / "electron-windows-amd64");
  fs::path exe = dir / "vendor" / "electron-windows-amd64" / "electron";
  // The script prints its second argument, the address, then leaves a background sleep beside the
  // one it becomes, so there are two processes to end. The temporary stream closes at the end of
  // this statement, which must happen before the file is run.
  std::ofstream(exe) << "#!/bin/sh\necho started $2\nsleep 30 &\nexec sleep 30\n";
  fs::permissions(exe, fs::perms::owner_all);

  pos::log::MemoryLogger log;
  Options o;
  o.DataDirectoryPath = dir.string();
  o.BaseDirectoryPath = dir.string();
  o.SingleInstance = true;
  o.ElectronSwitches = {"--a", "--b"};
  auto [t, err] = Tovarine::New(&log, o);
  ASSERT_FALSE(err);
  std::promise<void> closed;
  t->On("app.close", [&](Event) {
    closed.set_value();
    return true;
  });
  auto started = std::async(std::launch::async, [&] { return t->Start(); });
  std::string addr = WaitAddr(*t);
  for (int i = 0; i < 200 && !log.Contains("Stdout says: started"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.Contains("Starting cmd " + exe.string() + " " +
                           (dir / "vendor" / "tovarine" / "main.js").string() + " " + addr +
                           " true --a --b"));
  EXPECT_TRUE(log.Contains("Stdout says: started " + addr));

  FakePeer peer(addr);
  // The same greeting gets kAck in the tests above; here the engine started a process itself, and
  // this peer is not it.
  peer.Write(std::string(greeting::kPrefix) + "app\n");
  EXPECT_EQ(peer.ReadLine(), greeting::kRejected);

  t->Stop();
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(started.get().has_value());
  EXPECT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
  t->Wait();
  EXPECT_TRUE(log.Contains("exited with code: -1"));
  std::ifstream status(dir / "vendor" / "status.json");
  std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\"tovarine\":{\"version\":\"0.39.0\"},\"electron\":{\"windows-amd64\":{\"version\":"
            "\"7.1.10\"}}}\n");
  fs::remove_all(dir);
}

// The directory holds no executable, so launching fails and each layer adds its prefix to the
// error. Only the start of the text is compared, since the rest depends on the path and the
// system.
TEST(Runtime, MissingExecutableNestsTheErrors) {
  fs::path dir = fs::temp_directory_path() /
                 ("bridge-missing-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  pos::log::MemoryLogger log;
  Options o;
  o.DataDirectoryPath = dir.string();
  o.BaseDirectoryPath = dir.string();
  o.AcceptTCPTimeout = 200ms;
  auto [t, err] = Tovarine::New(&log, o);
  ASSERT_FALSE(err);
  auto st = t->Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with(
      "executing failed: executing cmd failed: executer failed: starting cmd "))
      << st.error().Text();
  t->Stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bridge
