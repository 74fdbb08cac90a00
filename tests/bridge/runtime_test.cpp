// The engine against the real runtime stand-in with headless Chromium, from the installed
// program folder: greeting, ready event with displays, a page from a loopback server that talks
// to the program, and a stop that leaves no process behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "bridge/tovarine.h"
#include "pkg/base/log/memory_logger.h"
#include "tests/bridge/control_client.h"
#include "tests/bridge/page_server.h"
#include "tests/bridge/runtime_env.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The message handler is registered while the page is parsed, before its load event, so a later
// message from the program finds it. On load the page sends 'hello' with 41 and then passes the
// whole answer back inside 'got', which lets the test see what the page received.
const char* kPage = R"(<!doctype html><html><body><h1>bridge page</h1><script>
window.tovarine.onMessage(function (m) { return { event: 'pong', payload: m.payload }; });
window.addEventListener('load', function () {
  window.tovarine.sendMessage({ event: 'hello', payload: 41 }, function (answer) {
    window.tovarine.sendMessage({ event: 'got', payload: answer });
  });
});
</script></body></html>)";

TEST(RuntimeStandIn, PageTalksToTheProgramAndStopLeavesNothing) {
  // Built before the engine because it sets the environment the runtime inherits: temporary
  // folder, headless mode, control socket and the mark NothingLeft searches for.
  testing::RuntimeEnv env;
  testing::PageServer http(std::map<std::string, std::string>{{"/page.html", kPage}});
  int port = http.Port();

  pos::log::MemoryLogger log;
  auto [t, err] = Tovarine::New(&log, env.EngineOptions());
  ASSERT_FALSE(err);
  auto st = t->Start();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  auto primary = t->PrimaryDisplay();
  ASSERT_TRUE(primary);
  EXPECT_GT(primary->Size().Width, 0);
  EXPECT_GT(primary->WorkArea().Size.Height, 0);

  auto opts = std::make_shared<WindowOptions>();
  opts->show = false;
  opts->width = 640;
  opts->height = 480;
  auto w = t->NewWindow("http://127.0.0.1:" + std::to_string(port) + "/page.html", opts);
  ASSERT_TRUE(w.has_value());
  std::promise<std::string> got;
  // Counts page loads that completed the exchange: one after creation, a second after the reload.
  std::atomic<int> gotCount{0};
  (*w)->OnMessage([&](const std::optional<EventMessage>& m) -> std::optional<EventMessage> {
    nlohmann::json in;
    if (!m || !m->Unmarshal(in)) return std::nullopt;
    // For payload 41 the answer is {"event":"hello.callback","payload":{"n":42}}.
    if (in["event"] == "hello")
      return EventMessage::Of(
          {{"event", "hello.callback"}, {"payload", {{"n", in["payload"].get<int>() + 1}}}});
    // A promise can be set only once, so the 'got' that follows the reload is counted but must not
    // reach set_value, which would throw.
    if (in["event"] == "got" && gotCount++ == 0) got.set_value(in["payload"].dump());
    return std::nullopt;
  });
  // Creation comes after OnMessage because the page sends 'hello' as soon as it loads.
  ASSERT_TRUE((*w)->Create().has_value());
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  // The text comparison works because nlohmann::json keeps object keys sorted, so 'event' is
  // dumped before 'payload'.
  EXPECT_EQ(f.get(), R"({"event":"hello.callback","payload":{"n":42}})");

  // Program to page, with the page's answer.
  std::promise<std::string> pong;
  ASSERT_TRUE((*w)->SendMessage(EventMessage::Of({{"event", "ping"}, {"payload", 7}}),
                                {[&](const std::optional<EventMessage>& a) {
                                  pong.set_value(a ? a->MarshalJSON() : "");
                                }})
                  .has_value());
  auto pf = pong.get_future();
  ASSERT_EQ(pf.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(nlohmann::json::parse(pf.get()), nlohmann::json({{"event", "pong"}, {"payload", 7}}));

  ASSERT_TRUE((*w)->ExecuteJavaScript("document.title = 'changed'").has_value());
  testing::ControlClient ctl(env.ControlPath());
  // The title is read over the control channel, so the check rests on the runtime's own view of
  // the page and not on the engine's.
  auto title = ctl.Call({{"op", "eval"}, {"window", (*w)->GetID()}, {"code", "document.title"}});
  EXPECT_EQ(title["value"], "changed");
  fs::path png = env.Dir() / "shot.png";
  EXPECT_TRUE(
      ctl.Call({{"op", "screenshot"}, {"window", (*w)->GetID()}, {"path", png.string()}})["ok"]
          .get<bool>());
  std::ifstream in(png, std::ios::binary);
  char head[4] = {};
  in.read(head, 4);
  // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the skip of one byte.
  EXPECT_EQ(std::string(head + 1, 3), "PNG");
  ASSERT_TRUE((*w)->Reload().has_value());
  // Waits at most 600 * 50 ms = 30 s.
  for (int i = 0; i < 600 && gotCount < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gotCount, 2) << "the reloaded page runs again";

  t->Stop();
  t->Wait();
  EXPECT_TRUE(log.Contains("App has closed"));
  EXPECT_TRUE(log.Contains("Stdout says: runtime ready"));
  // Checked only after Wait, as processes may need a moment to go; NothingLeft keeps looking for
  // up to 30 s.
  EXPECT_TRUE(env.NothingLeft(30s)) << "a runtime or browser process is still running";
}

}  // namespace
}  // namespace bridge
