/*
 * Turns small HTTP requests into calls on a running Simulator. Start checks that the address is
 * loopback, registers the routes and then runs the server on its own thread. Most POST routes go
 * through WithBody, which parses the JSON and turns thrown errors into a 400 answer, while RuleOf,
 * TypeOf and PayloadOf translate the fields. The handlers keep a plain pointer to the Simulator,
 * so it must outlive the Control. Stop ends the server first and then joins its thread.
 */
#include "tools/proxy-sim/control.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "pkg/xnet/tls_conn.h"

namespace proxysim {

using nlohmann::json;
using pos::Error;
using pos::Fail;
using pos::transport::Request;
using pos::transport::Response;

// Base 0 lets stoul pick the base from the prefix: "0xa0000001" is hex, "12" decimal and "010"
// octal, giving 8. Empty text, non-numbers and values too large for stoul make it throw, and all
// end in the same error.
pos::Result<uint32_t> ParseType(const std::string& text) {
  try {
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    // stoul stops at the first character it can't use, so "12x" gives 12 with used == 2 of 3 and
    // is refused here. The range check matters where unsigned long has 64 bits.
    if (used != text.size() || v > UINT32_MAX) throw std::invalid_argument(text);
    return static_cast<uint32_t>(v);
  } catch (const std::exception&) {
    return Fail(Error(fmt::format("bad message type {:?}", text)));
  }
}

namespace {

// Negative numbers and fractions are not unsigned in the JSON library, so they reach the last
// error, as do booleans, null, arrays and objects.
pos::Result<uint32_t> TypeOf(const json& j) {
  auto it = j.find("type");
  if (it == j.end()) return Fail(Error("missing \"type\""));
  if (it->is_number_unsigned()) return it->get<uint32_t>();
  if (it->is_string()) return ParseType(it->get<std::string>());
  return Fail(Error("\"type\" must be a number or a text"));
}

// A payload given as text is sent as it stands; any other JSON value is sent compact.
std::string PayloadOf(const json& j, const char* key) {
  // A missing key and an explicit null both give an empty payload.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Builds a rule from a fresh ReplyRule, so omitted fields take defaults, not values from an
// earlier rule. "echo" and unknown modes match none of the tests and leave the kind as ReplyRule
// sets it.
ReplyRule RuleOf(const json& j) {
  ReplyRule r;
  std::string mode = j.value("mode", "echo");
  if (mode == "fixed") r.kind = ReplyRule::Kind::kFixed;
  if (mode == "error") r.kind = ReplyRule::Kind::kError;
  if (mode == "silent") r.kind = ReplyRule::Kind::kSilent;
  r.payload = PayloadOf(j, "payload");
  r.err_code = j.value("err_code", r.err_code);
  r.err_msg = j.value("err_msg", r.err_msg);
  r.delay = Duration(j.value("delay_ms", 0));
  // 0 means no limit: Simulator::Answer counts down only values above 0.
  r.times = j.value("times", 0);
  return r;
}

void Reply(Response& res, int status, const json& body) {
  res.status = status;
  res.SetContent(body.dump(), "application/json");
}

// Runs `fn` on the parsed body; answers 400 on bad JSON or a thrown error.
template <class Fn>
auto WithBody(Fn fn) {
  return [fn](const pos::Context&, Request& req, Response& res) {
    // An empty body counts as {}, so a bare POST runs with every default. The last argument turns
    // parse exceptions off; bad JSON comes back as a discarded value instead.
    json body = json::parse(req.Body().empty() ? "{}" : req.Body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return Reply(res, 400, {{"error", "body must be a JSON object"}});
    }
    // A field of the wrong JSON type, such as "count":"x", makes json::value throw, which ends
    // here as a 400 with the library's text.
    try {
      fn(body, res);
    } catch (const std::exception& e) {
      Reply(res, 400, {{"error", e.what()}});
    }
  };
}

}  // namespace

pos::Result<std::unique_ptr<Control>> Control::Start(Simulator& sim, const std::string& listen) {
  auto hp = pos::xnet::SplitHostPort(listen);
  if (!hp) return Fail(hp.error());
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(hp->first, ec);
  // make_address takes only numeric addresses, so a name such as "localhost" is refused here too.
  if (ec || !addr.is_loopback()) {
    return Fail(Error(fmt::format("control address {} is not a loopback address", hp->first)));
  }
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<Control> c(new Control());
  pos::transport::ServerConfig cfg{hp->first, static_cast<uint64_t>(std::stoul(hp->second)), false};
  auto svr = pos::transport::NewServer(cfg, c->lg_);
  if (!svr)
    return Fail(Error(fmt::format("control: cannot listen on {}: {}", listen, svr.error())));
  c->http_ = *svr;
  auto& h = *c->http_;
  Simulator* s = &sim;

  h.Get("/state", [s](const pos::Context&, Request&, Response& res) {
    Reply(res, 200,
          {{"address", s->Address()},
           {"sessions", s->OpenSessions()},
           {"logins", s->Logins()},
           {"requests", s->Requests().size()}});
  });
  h.Get("/requests", [s](const pos::Context&, Request&, Response& res) {
    json list = json::array();
    for (const auto& r : s->Requests()) {
      // The type goes out as hex text, a form that ParseType reads back.
      list.push_back({{"session", r.session},
                      {"msg_id", r.msg_id},
                      {"type", fmt::format("{:#x}", r.type)},
                      {"payload", r.payload}});
    }
    Reply(res, 200, list);
  });
  h.Post("/login", WithBody([s](const json& j, Response& res) {
           // Each call replaces the whole policy: fields left out return to their defaults.
           LoginPolicy p;
           p.accept = j.value("accept", true);
           p.expect_token = j.value("token", "");
           p.refuse_code = j.value("code", p.refuse_code);
           p.refuse_msg = j.value("msg", p.refuse_msg);
           // The test for the key keeps the default login reply; without it PayloadOf would
           // replace that reply with an empty text.
           if (j.contains("reply")) p.reply = PayloadOf(j, "reply");
           s->SetLogin(p);
           Reply(res, 200, {{"ok", true}});
         }));
  h.Post("/ping", WithBody([s](const json& j, Response& res) {
           s->SetWxConnected(j.value("wx_connected", 2));
           Reply(res, 200, {{"ok", true}});
         }));
  h.Post("/reply", WithBody([s](const json& j, Response& res) {
           // A body without a type sets the rule for requests that have neither a rule of their
           // own nor a built-in answer.
           if (!j.contains("type")) {
             s->SetDefaultRule(RuleOf(j));
             return Reply(res, 200, {{"ok", true}});
           }
           auto type = TypeOf(j);
           if (!type) return Reply(res, 400, {{"error", type.error().Text()}});
           if (j.value("mode", "") == "clear") {
             s->ClearRule(*type);
           } else {
             s->SetRule(*type, RuleOf(j));
           }
           Reply(res, 200, {{"ok", true}});
         }));
  h.Post("/push", WithBody([s](const json& j, Response& res) {
           auto type = TypeOf(j);
           if (!type) return Reply(res, 400, {{"error", type.error().Text()}});
           int count = j.value("count", 1);
           if (count < 1) return Reply(res, 400, {{"error", "\"count\" must be at least 1"}});
           Duration within(j.value("within_ms", 0));
           // The answer waits for Push to return, so it can take about `within_ms`. "sent" counts
           // over all sessions: count 50 with two open sessions gives 100 when each send succeeds.
           Reply(res, 200, {{"sent", s->Push(*type, PayloadOf(j, "payload"), count, within)}});
         }));
  h.Post("/fault", WithBody([s](const json& j, Response& res) {
           Fault f;
           std::string mode = j.value("mode", "none");
           if (mode == "silent")
             f.mode = Fault::Mode::kSilent;
           else if (mode == "slow")
             f.mode = Fault::Mode::kSlow;
           else if (mode == "error")
             f.mode = Fault::Mode::kError;
           else if (mode == "reverse")
             f.mode = Fault::Mode::kReverse;
           else if (mode == "drop") {
             // Dropping acts once, at this moment, and leaves the stored fault as it was.
             return Reply(res, 200, {{"dropped", s->DropAll()}});
           } else if (mode != "none") {
             return Reply(res, 400, {{"error", "unknown fault mode " + mode}});
           }
           f.delay = Duration(j.value("delay_ms", 0));
           f.err_code = j.value("err_code", f.err_code);
           f.err_msg = j.value("err_msg", f.err_msg);
           f.count = j.value("count", f.count);
           // Replaces the previous fault completely; "none" stores a Fault with its initial mode.
           s->SetFault(f);
           Reply(res, 200, {{"ok", true}});
         }));
  h.Post("/drop", [s](const pos::Context&, Request&, Response& res) {
    Reply(res, 200, {{"dropped", s->DropAll()}});
  });
  h.Post("/reset", [s](const pos::Context&, Request&, Response& res) {
    s->Reset();
    Reply(res, 200, {{"ok", true}});
  });

  // Taken from cfg after NewServer ran, because `listen` may have asked for port 0.
  c->port_ = static_cast<uint16_t>(cfg.Port);
  // The thread gets the raw pointer because `c` is moved out to the caller; the object itself
  // stays at its heap address.
  c->thread_ =
      std::thread([raw = c.get()] { (void)raw->http_->Start(pos::Context::Background()); });
  return c;
}

Control::~Control() { Stop(); }

void Control::Stop() {
  // http_ is empty when Start failed early and the half-built Control is destroyed.
  if (http_) (void)http_->Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace proxysim
