/*
 * Measures what forwarding a request costs in three steps against one echo peer: a bare TLS round
 * trip, the proxy client alone, then HTTP requests through the page server over that same proxy
 * client. The peer returns each payload unchanged, so every step knows its expected answer in
 * advance. The setup order matters: the peer must listen before the clients connect, and the proxy
 * client must be logged in before the page server forwards through it.
 */
#include "bench/http_server/forward_bench.h"

#include <fmt/format.h>

#include "bench/common/echo_peer.h"
#include "bench/common/load.h"
#include "bench/http_server/static_bench.h"
#include "core/pos/client/proxy_client.h"
#include "core/pos/controller/page_server.h"
#include "pkg/base/log/memory_logger.h"
#include "tools/proxy-sim/certs.h"

namespace bench {

namespace {

constexpr const char* kBody = R"({"member_id":"m-0001","bar_id":"b-17","page":1,"size":20})";

// The request frame of kBody, as the link writes it.
std::string Frame() {
  std::string payload = kBody;
  // The length counts what follows its own 4 bytes: flag 1, type 4, number 8, then the payload.
  // The 57 bytes of kBody give 70, so the frame has 74 bytes and its reply 75.
  uint32_t l = static_cast<uint32_t>(payload.size() + 13);
  std::string f;
  // Integers go out lowest byte first: 70 becomes 46 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(l >> (8 * i)));
  f.push_back(0);
  for (uint32_t t = 0x60001001, i = 0; i < 4; ++i) f.push_back(static_cast<char>(t >> (8 * i)));
  // The number is 1 in 8 bytes. Each round trip reuses it, which works because the caller waits
  // for one reply before it sends the next frame.
  for (int i = 0; i < 8; ++i) f.push_back(i == 0 ? 1 : 0);
  return f + payload;
}

}  // namespace

pos::core::controller::SendFunc EchoSend() {
  return
      [](const pos::Context&, uint32_t, std::string,
         std::function<void(pos::Result<std::string>)> done) { done(std::string(R"({"a":1})")); };
}

void RunForwardBench(const std::filesystem::path& work, int clients,
                     std::chrono::milliseconds per_case) {
  auto certs = proxysim::MakeTestCerts(work / "certs", {"127.0.0.1"});
  if (!certs) {
    fmt::print("forwarding: certificates: {}\n", certs.error().Text());
    return;
  }
  EchoPeer peer(*certs);
  auto port =
      static_cast<uint16_t>(std::stoi(peer.Address().substr(peer.Address().rfind(':') + 1)));

  // The floor: one frame and its reply on a bare TLS connection, nothing in between.
  {
    // The block closes this connection before the next case starts.
    BareTlsClient bare(certs->ca, port);
    const std::string frame = Frame();
    std::string back;
    PrintRow("bare TLS echo            x1", RunLoop(1, per_case, [&](int) {
               bare.RoundTrip(frame, back);
               return back.size() == frame.size() + 1;
             }));
  }

  auto pc = std::make_shared<pos::core::client::ProxyClient>(
      peer.Address(), "tok", std::make_shared<pos::log::NullLogger>());
  // The peer's certificate is made for this run, so the client needs its CA file before it
  // connects.
  pc->Session.CaFile = certs->ca;
  if (auto r = pc->Connect(pos::Context::Background()); !r.ok()) {
    fmt::print("forwarding: login failed: {}\n", r.err->Text());
    return;
  }
  // All the caller threads share this one client and its link.
  auto alone = RunLoop(clients, per_case, [&](int) {
    auto r = pc->SendMsg(pos::Context::Background(), 0x60001001, kBody);
    return r && *r == kBody;
  });
  PrintRow(fmt::format("proxy client alone       x{}", clients), alone);

  pos::log::NullLogger lg;
  auto page = pos::core::controller::MakePageServer(
      {(work / "resources").string(), false,
       [pc](const pos::Context& ctx, uint32_t type, std::string payload,
            std::function<void(pos::Result<std::string>)> done) {
         // The lambda holds its own reference to the client, so the client lives as long as the
         // route can call it.
         pc->AsyncSendMsg(ctx, type, std::move(payload), std::move(done));
       }},
      lg);
  if (!page) {
    fmt::print("forwarding: page server: {}\n", page.error().Text());
    return;
  }
  // Start holds its thread until Stop, so it runs beside the load.
  std::jthread serving([&] { (void)(*page)->Start(pos::Context::Background()); });
  // The page server wraps the echoed payload in this envelope; a request counts as good only if
  // the whole body matches.
  const std::string want = std::string(R"({"code":200,"msg":"OK","data":)") + kBody + "}";
  const pos::transport::testing::Headers host = {
      {"Host", fmt::format("127.0.0.1:{}", (*page)->Port())}};
  auto forwarded =
      RunLoad(static_cast<int>((*page)->Port()), clients, per_case, [&](HttpClient& c) {
        auto r = c.Post("/active/v1/pos/GetMemberInfo", kBody, "application/json", host);
        return r && r->status == 200 && r->body == want;
      });
  PrintRow(fmt::format("page server forwarding   x{}", clients), forwarded);
  fmt::print("{:<46} {:.2f} of the proxy client alone\n", "  ratio",
             forwarded.PerSecond() / alone.PerSecond());
  (void)(*page)->Stop();
  // Stop has to come before this join, or it would wait forever. The link closes last, once
  // nothing forwards over it.
  serving.join();
  pc->Close();
}

}  // namespace bench
