#include "pkg/app/application.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "pkg/app/idle_shell.h"
#include "pkg/base/log/memory_logger.h"

namespace pos::app {
namespace {

// A shell whose worker runs until Stop.
class FakeShell : public IdleShell {
 public:
  Status Start() override {
    ++starts;
    if (start_blocks_until_stop) {
      IdleShell::Wait();
      return Fail(ErrCanceled);
    }
    if (start_error) return Fail(*start_error);
    return {};
  }
  void Stop() override {
    ++stops;
    IdleShell::Stop();
  }
  // The worker ends once it is stopped and its signal task has ended.
  void Wait() override {
    waiting = true;
    IdleShell::Wait();
    signal_task_runs.wait(true);
  }
  void HandleSignals(std::function<void(int)> h) override { handler = std::move(h); }

  // What the engine's signal task does with a termination signal: it stops the worker first and
  // calls the handler afterwards, here not before the application waits for the worker or its
  // Run has returned (run_returned).
  void Signal(int sig) {
    signal_task_runs = true;
    signal_task = std::jthread([this, sig] {
      Stop();
      while (!waiting && !run_returned) std::this_thread::yield();
      handler(sig);
      signal_task_runs = false;
      signal_task_runs.notify_all();
    });
  }

  std::atomic<int> starts{0}, stops{0};
  std::optional<Error> start_error;
  bool start_blocks_until_stop = false;  // Start ends only through Stop, with an error
  std::function<void(int)> handler;
  std::atomic<bool> waiting{false}, run_returned{false}, signal_task_runs{false};
  std::jthread signal_task;
};

// A server that serves until Stop, or fails at once.
class FakeServer : public transport::Server {
 public:
  transport::Info Info() const override { return {"http", "127.0.0.1:0"}; }
  Status Start(const Context&) override {
    ++starts;
    if (start_error) return Fail(*start_error);
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_; });
    return {};
  }
  Status Stop() override {
    ++stops;
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (stop_error) return Fail(*stop_error);
    return {};
  }

  std::atomic<int> starts{0}, stops{0};
  std::optional<Error> start_error, stop_error;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

int Count(const log::MemoryLogger& l, std::string_view msg) {
  int n = 0;
  for (const auto& e : l.Entries()) n += e.msg == msg;
  return n;
}

TEST(Application, StopsEverythingOnceFromConcurrentCallers) {
  log::MemoryLogger l;
  auto shell = std::make_shared<FakeShell>();
  auto http = std::make_shared<FakeServer>();
  Application app(shell, {{"http", http}}, l);
  std::thread runner([&] { EXPECT_TRUE(app.Run().has_value()); });
  while (http->starts == 0 || shell->starts == 0) std::this_thread::yield();

  std::vector<std::thread> stoppers;
  for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { EXPECT_TRUE(app.Stop().has_value()); });
  for (auto& t : stoppers) t.join();
  runner.join();
  EXPECT_EQ(http->stops.load(), 1);
  EXPECT_EQ(shell->stops.load(), 1);
  EXPECT_EQ(Count(l, "app stopping..."), 1);
  EXPECT_EQ(Count(l, "app stopped"), 1);

  // A second Run starts nothing again.
  EXPECT_TRUE(app.Run().has_value());
  EXPECT_EQ(shell->starts.load(), 1);
  EXPECT_EQ(http->starts.load(), 1);
}

TEST(Application, StopResults) {
  log::MemoryLogger l;
  {  // no servers: only the shell is stopped
    auto shell = std::make_shared<FakeShell>();
    Application app(shell, {}, l);
    EXPECT_TRUE(app.Stop().has_value());
    EXPECT_EQ(shell->stops.load(), 1);
  }
  {  // a failing server stop is the result, after the shell stopped too
    auto shell = std::make_shared<FakeShell>();
    auto http = std::make_shared<FakeServer>();
    http->stop_error = Error("close failed");
    Application app(shell, {{"http", http}}, l);
    auto st = app.Stop();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "close failed");
    EXPECT_EQ(shell->stops.load(), 1);
  }
}

TEST(Application, ShellStartErrorIsRunsError) {
  log::MemoryLogger l;
  auto shell = std::make_shared<FakeShell>();
  shell->start_error = Error("no runtime");
  Application app(shell, {}, l);
  auto st = app.Run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "no runtime");
}

// A stop while the shell starts, through Stop or a termination signal, ends the start; the
// application ends normally.
TEST(Application, StopDuringShellStartIsANormalEnd) {
  for (bool bySignal : {false, true}) {
    log::MemoryLogger l;
    auto shell = std::make_shared<FakeShell>();
    shell->start_blocks_until_stop = true;
    Application app(shell, {}, l);
    std::thread stopper([&] {
      while (shell->starts.load() == 0) std::this_thread::yield();
      if (bySignal) {
        shell->Signal(SIGTERM);
      } else {
        EXPECT_TRUE(app.Stop().has_value());
      }
    });
    auto st = app.Run();
    shell->run_returned = true;
    stopper.join();
    if (shell->signal_task.joinable()) shell->signal_task.join();
    EXPECT_TRUE(st.has_value()) << (bySignal ? "signal: " : "Stop: ") << st.error().Text();
    EXPECT_EQ(Count(l, "app stopped"), 1);
  }
}

TEST(Application, SignalHandlerStopsTheApplication) {
  log::MemoryLogger l;
  auto shell = std::make_shared<FakeShell>();
  Application app(shell, {}, l);
  std::thread runner([&] { EXPECT_TRUE(app.Run().has_value()); });
  while (shell->starts == 0) std::this_thread::yield();
  ASSERT_TRUE(shell->handler);
  shell->handler(SIGTERM);
  runner.join();
  EXPECT_EQ(shell->stops.load(), 1);
  EXPECT_TRUE(l.Contains("SIGTERM"));
  EXPECT_EQ(Count(l, "app stopped"), 1);
}

TEST(ApplicationDeathTest, FailingServerStartEndsTheProcessWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::NullLogger l;
        auto shell = std::make_shared<FakeShell>();
        auto http = std::make_shared<FakeServer>();
        http->start_error = Error("listen tcp 127.0.0.1:80: bind: address already in use");
        Application app(shell, {{"http", http}}, l);
        (void)app.Run();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace pos::app
