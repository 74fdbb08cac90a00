#include "core/pos/proxy_handler/proxy_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/pos/page/fake_window.h"
#include "core/pos/printer/printer.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/printer/fake_spooler.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core::proxy_handler {
namespace {

using core::testing::FakeWindow;

struct Pushes : ::testing::Test {
  log::MemoryLogger lg;
  std::vector<std::string> ids;
  std::shared_ptr<FakeWindow> Add(const std::string& id) {
    auto w = std::make_shared<FakeWindow>(id);
    tovarine::newManager(&lg, nullptr)->AddWindByID(w);
    ids.push_back(id);
    return w;
  }
  void TearDown() override {
    for (const auto& id : ids) (void)tovarine::Manager()->CloseWindows(id);
  }
  Status Push(uint32_t type, std::string body) {
    xnet::Message msg;
    msg.MsgID = 9;
    msg.ReqCrcId = type;
    msg.ReqData = std::move(body);
    return HandlePush(lg, msg);
  }
};

TEST_F(Pushes, PageEventsReachTheirWindow) {
  auto main = Add("main");
  main->shown = false;
  ASSERT_TRUE(Push(0xa0000002, R"({"a":1})"));
  ASSERT_EQ(main->Messages().size(), 1u);
  EXPECT_EQ(main->Messages()[0].event, "event.page.addMemDep");
  EXPECT_EQ(*main->Messages()[0].payload, nlohmann::ordered_json(R"({"a":1})"));  // the text
  EXPECT_TRUE(main->Called("Show"));
  EXPECT_TRUE(lg.Contains(R"(handler: msg_id: 9, req_id: a0000002, req_data: {"a":1}, free: )"));

  // The balance push moves the window to the top and does not show it.
  ASSERT_TRUE(Push(0xa0000001, "{}"));
  EXPECT_TRUE(main->Called("MoveTop"));
  EXPECT_EQ(main->Calls().size(), 2u);

  // Secondary events without a secondary window, and unknown types, send nothing.
  ASSERT_TRUE(Push(0xa0000006, "{}"));
  ASSERT_TRUE(Push(0xa0000012, "{}"));
  EXPECT_EQ(main->Messages().size(), 2u);

  // A failed send ends the handling before the window is shown.
  main->fail = Error("gone");
  EXPECT_FALSE(Push(0xa0000003, "{}"));
}

TEST_F(Pushes, Broadcasts) {
  EXPECT_TRUE(Push(kBroadcastPush, R"({"windows_name":"all","payload":{"a":1}})"));
  EXPECT_TRUE(Push(kBroadcastPush, R"({"windows_name":"secondary","payload":1})"));
  auto main = Add("main");
  auto sec = Add("secondary");
  ASSERT_TRUE(Push(kBroadcastPush, R"({"Windows_Name":"all","PAYLOAD":{"z":1,"a":[1,2]}})"));
  for (auto& w : {main, sec}) {
    ASSERT_EQ(w->Messages().size(), 1u);
    EXPECT_EQ(w->Messages()[0].event, "event.page.recvBroadcast");
    EXPECT_EQ(w->Messages()[0].payload->dump(), R"({"z":1,"a":[1,2]})");
  }
  ASSERT_TRUE(Push(kBroadcastPush, R"({"windows_name":"main","payload":"hi"})"));
  EXPECT_EQ(main->Messages().size(), 2u);
  EXPECT_EQ(sec->Messages().size(), 1u);
  EXPECT_FALSE(Push(kBroadcastPush, "not json"));
  // A payload nested as deep as a frame allows is refused, not copied until the stack ends.
  const size_t deep = 100000;
  EXPECT_FALSE(Push(kBroadcastPush, R"({"windows_name":"all","payload":)" + std::string(deep, '[') +
                                        std::string(deep, ']') + "}"));
  EXPECT_EQ(main->Messages().size(), 2u);
}

TEST_F(Pushes, VersionPushRunsTheHookOnce) {
  EXPECT_TRUE(Push(kVersionPush, "{}"));  // no hook yet: nothing
  int calls = 0;
  SetCheckVersionUpdateFn([&](log::Logger&) { ++calls; });
  EXPECT_TRUE(Push(kVersionPush, "{}"));
  EXPECT_EQ(calls, 1);
  SetCheckVersionUpdateFn([](log::Logger&) { throw std::runtime_error("boom"); });
  EXPECT_FALSE(Push(kVersionPush, "{}"));
  EXPECT_TRUE(lg.Contains("handler panic, boom"));
  SetCheckVersionUpdateFn(nullptr);
}

// Polls `done` until it holds or a long patience has passed; gives its last value.
template <class F>
bool Eventually(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

xnet::MessagePtr PushOf(uint64_t id, uint32_t type, std::string body) {
  auto msg = std::make_shared<xnet::Message>();
  msg->MsgID = id;
  msg->ReqCrcId = type;
  msg->ReqData = std::move(body);
  return msg;
}

// Every push is taken on the link's thread into the queue of its kind and handled there: page
// events in the order they came, while a release check that does not end holds up neither page
// events, nor print jobs, nor pushes of unlisted types.
TEST_F(Pushes, EveryPushIsTakenIntoTheQueueOfItsKind) {
  auto spooler = std::make_shared<pos::printer::FakeSpooler>(std::vector<std::string>{"P"});
  printer::Init(spooler);
  auto main = Add("main");
  std::mutex mu;
  std::condition_variable cv;
  bool checking = false, release = false;  // guarded by mu
  SetCheckVersionUpdateFn([&](log::Logger&) {
    std::unique_lock lk(mu);
    checking = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  auto let_go = [&] {
    {
      std::lock_guard lk(mu);
      release = true;
      cv.notify_all();
    }
    return Eventually([&] {
      for (int id = 1; id <= 7; ++id) {
        if (!lg.Contains(fmt::format("handler: msg_id: {}, ", id))) return false;
      }
      return true;
    });
  };
  // On every way out, so that no push is still handled (with this test's logger) after it.
  struct LetGo {
    std::function<bool()> fn;
    ~LetGo() {
      (void)fn();
      SetCheckVersionUpdateFn(nullptr);
    }
  } guard{let_go};
  EXPECT_TRUE(ReceiveQuickPush(lg, PushOf(1, kVersionPush, "{}")));
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return checking; });
  }

  for (uint64_t id = 2; id <= 5; ++id) {
    EXPECT_TRUE(ReceiveQuickPush(lg, PushOf(id, 0xa0000002, std::to_string(id))));
  }
  EXPECT_TRUE(ReceiveQuickPush(lg, PushOf(6, kPrintPush, R"({"name":"P","cmd":["x"]})")));
  EXPECT_TRUE(ReceiveQuickPush(lg, PushOf(7, 0xa0000012, "{}")));
  ASSERT_TRUE(Eventually([&] { return main->Messages().size() == 4; }));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(*main->Messages()[i].payload, nlohmann::ordered_json(std::to_string(i + 2)));
  }
  EXPECT_TRUE(Eventually([&] { return spooler->Documents().size() == 1; }));
  EXPECT_TRUE(Eventually([&] { return lg.Contains("handler: msg_id: 7, req_id: a0000012"); }));
  EXPECT_FALSE(lg.Contains("handler: msg_id: 1,"));

  EXPECT_TRUE(let_go());
}

TEST_F(Pushes, AccountChangeTriesEveryWindow) {
  auto main = Add("main");
  auto sec = Add("secondary");
  main->fail = Error("gone");
  auto st = AccountChange(R"({"token":"t2"})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "gone");
  ASSERT_EQ(sec->Messages().size(), 1u);
  EXPECT_EQ(sec->Messages()[0].event, "event.page.accountChanged");
  EXPECT_EQ(*sec->Messages()[0].payload, nlohmann::ordered_json(R"({"token":"t2"})"));
}

}  // namespace
}  // namespace pos::core::proxy_handler
