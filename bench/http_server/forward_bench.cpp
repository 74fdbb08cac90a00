#include "bench/http_server/forward_bench.h"

#include <fmt/format.h>

#include "bench/http_server/load.h"
#include "core/pos/client/proxy_client.h"
#include "core/pos/controller/page_server.h"
#include "pkg/log/memory_logger.h"
#include "tools/proxy-sim/test_peer.h"

namespace bench {

namespace {

void Print(const std::string& name, const LoadResult& r) {
  fmt::print("{:<44} {:>9.0f} req/s  p50 {:>7.3f} ms  p99 {:>7.3f} ms  ({} requests, {} failed)\n",
             name, r.PerSecond(), r.p50_ms, r.p99_ms, r.requests, r.failures);
}

constexpr const char* kBody = R"({"member_id":"m-0001","bar_id":"b-17","page":1,"size":20})";

}  // namespace

pos::core::controller::SendFunc EchoSend() {
  return [](const pos::Context&, uint32_t, std::string_view) -> pos::Result<std::string> {
    return std::string(R"({"a":1})");
  };
}

void RunForwardBench(const std::filesystem::path& work, int clients,
                     std::chrono::milliseconds per_case) {
  auto peer = proxysim::TestPeer::Start({"127.0.0.1"});
  if (!peer) {
    fmt::print("forwarding: simulator did not start: {}\n", peer.error().Text());
    return;
  }
  auto& sim = (*peer)->sim();
  auto pc = std::make_shared<pos::core::client::ProxyClient>(
      sim.Address(), "tok", std::make_shared<pos::log::NullLogger>());
  pc->Session.CaFile = (*peer)->certs().ca;
  if (auto r = pc->Connect(pos::Context::Background()); !r.ok()) {
    fmt::print("forwarding: login failed: {}\n", r.err->Text());
    return;
  }

  // Baseline: the request and its reply on the TLS link alone.
  Print("bare TLS round trip   type 0x60001001", RunLoop(clients, per_case, [&](int) {
          auto r = pc->SendMsg(pos::Context::Background(), 0x60001001, kBody);
          return r && *r == kBody;
        }));

  pos::log::NullLogger lg;
  auto page = pos::core::controller::MakePageServer(
      {(work / "resources").string(), false,
       [pc](const pos::Context& ctx, uint32_t type, std::string_view payload) {
         return pc->SendMsg(ctx, type, std::string(payload));
       }},
      lg);
  if (!page) {
    fmt::print("forwarding: page server: {}\n", page.error().Text());
    return;
  }
  std::jthread serving([&] { (void)(*page)->Start(pos::Context::Background()); });
  const std::string want = std::string(R"({"code":200,"msg":"OK","data":)") + kBody + "}";
  Print("page server  POST /active/v1/pos/GetMemberInfo",
        RunLoad(static_cast<int>((*page)->Port()), clients, per_case, [&](httplib::Client& c) {
          auto r = c.Post("/active/v1/pos/GetMemberInfo", kBody, "application/json");
          return r && r->status == 200 && r->body == want;
        }));
  (void)(*page)->Stop();
  serving.join();
  pc->Close();
}

}  // namespace bench
