#include "platform/curl_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A plain HTTP server on 127.0.0.1 with the few answers the wrapper's rules need.
class Peer {
 public:
  Peer() {
    body_.resize(300 * 1024);
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
    server_.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      last_authorization_ = req.get_header_value("Authorization");
      res.set_header("Last-Modified", "Tue, 02 Jan 2024 03:04:05 GMT");
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/auth", [this](const httplib::Request& req, httplib::Response& res) {
      last_authorization_ = req.get_header_value("Authorization");
      if (last_authorization_.empty()) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"updates\"");
        return;
      }
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      res.set_redirect(left == 0 ? Base() + "/file" : Base() + "/hop/" + std::to_string(left - 1));
    });
    server_.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("u"));
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such file", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Peer() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  const std::string& Body() const { return body_; }
  std::string LastAuthorization() const { return last_authorization_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string body_;
  std::string last_authorization_;
};

CurlOptions For(const std::string& url) {
  CurlOptions o;
  o.url = url;
  o.connect_timeout = 2s;
  o.total_timeout = 10s;
  return o;
}

std::string Fetch(const CurlOptions& o, std::optional<CurlError>* err = nullptr,
                  CurlResponse* resp = nullptr) {
  std::string got;
  auto r = CurlFetch(o, [&](std::string_view b) {
    got.append(b);
    return true;
  });
  if (err) *err = r ? std::nullopt : std::optional<CurlError>(r.error());
  if (resp && r) *resp = *r;
  return got;
}

TEST(CurlTransfer, RefusesNamesUnderInvalidBeforeAnyLookUp) {
  for (const char* url :
       {"https://version.corvane.invalid/v1", "http://INVALID./x", "http://a.b.Invalid:8080/"}) {
    auto start = std::chrono::steady_clock::now();
    auto t = CurlTransfer::Make(For(url));
    ASSERT_FALSE(t) << url;
    EXPECT_EQ(t.error().kind, CurlFailure::kRefusedHost) << url;
    EXPECT_NE(t.error().message.find(".invalid"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a look-up waits for the resolver";
  }
  CurlOptions proxied = For("http://127.0.0.1:1/");
  proxied.proxy = "proxy.corp.invalid:3128";
  auto t = CurlTransfer::Make(proxied);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, CurlFailure::kRefusedHost);
  EXPECT_FALSE(IsInvalidDomainHost("invalid.example.com"));
  EXPECT_FALSE(IsInvalidDomainHost("notinvalid"));
}

TEST(CurlTransfer, RefusesSchemesThatAreNotAllowed) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "no url at all"}) {
    auto t = CurlTransfer::Make(For(url));
    ASSERT_FALSE(t) << url;
    EXPECT_EQ(t.error().kind, CurlFailure::kBadUrl) << url;
  }
}

TEST(CurlTransfer, FollowsRedirectsToHttpOnlyAndABoundedNumberOfTimes) {
  Peer peer;
  std::optional<CurlError> err;
  CurlResponse resp;
  EXPECT_EQ(Fetch(For(peer.Base() + "/hop/3"), &err, &resp), peer.Body());
  EXPECT_FALSE(err);
  EXPECT_EQ(resp.redirects, 4);
  EXPECT_EQ(resp.status, 200);

  struct Case {
    std::string url;
    int max;
  };
  for (const Case& c : {Case{peer.Base() + "/hop/5", 5}, Case{peer.Base() + "/hop/0", 0},
                        Case{peer.Base() + "/to?u=ftp://127.0.0.1/x", 5},
                        Case{peer.Base() + "/to?u=file:///etc/passwd", 5},
                        Case{peer.Base() + "/to?u=http://update.corvane.invalid/x", 5}}) {
    CurlOptions o = For(c.url);
    o.max_redirects = c.max;
    std::string got = Fetch(o, &err, &resp);
    if (c.max == 0) {
      // Not followed: the 3xx answer is the answer.
      EXPECT_FALSE(err) << c.url;
      EXPECT_EQ(resp.status, 302);
      continue;
    }
    ASSERT_TRUE(err) << c.url;
    EXPECT_EQ(err->kind, CurlFailure::kBadRedirect) << c.url;
    EXPECT_EQ(got, "") << c.url;
  }
}

TEST(CurlTransfer, CredentialsStayWithTheFirstOrigin) {
  Peer peer, other;
  CurlOptions o = For(peer.Base() + "/auth");
  o.user = "user";
  o.password = "secret";
  std::optional<CurlError> err;
  CurlResponse resp;
  EXPECT_EQ(Fetch(o, &err, &resp), peer.Body());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(peer.LastAuthorization(), "Basic dXNlcjpzZWNyZXQ=");
  // Another port is another origin: its challenge gets no answer.
  o.url = peer.Base() + "/to?u=" + other.Base() + "/auth";
  Fetch(o, &err, &resp);
  EXPECT_FALSE(err);
  EXPECT_EQ(resp.status, 401);
  EXPECT_EQ(other.LastAuthorization(), "");
}

TEST(CurlTransfer, BeginKnowsTheAnswerBeforeTheBodyMoves) {
  Peer peer;
  CurlOptions o = For(peer.Base() + "/file");
  o.fetch_file_time = true;
  auto t = CurlTransfer::Make(o);
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->Begin());
  EXPECT_FALSE((*t)->Ended());
  const CurlResponse& r = (*t)->Response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_length, static_cast<std::int64_t>(peer.Body().size()));
  EXPECT_EQ(r.last_modified, "Tue, 02 Jan 2024 03:04:05 GMT");
  ASSERT_TRUE(r.file_time);
  EXPECT_EQ(*r.file_time, 1704164645);
  std::string got;
  ASSERT_TRUE((*t)->Finish([&](std::string_view b) {
    got.append(b);
    return true;
  }));
  EXPECT_EQ(got, peer.Body());

  auto missing = CurlTransfer::Make(For(peer.Base() + "/missing"));
  ASSERT_TRUE(missing && (*missing)->Begin());
  EXPECT_EQ((*missing)->Response().status, 404);
}

TEST(CurlTransfer, ResumesFromAnOffset) {
  Peer peer;
  CurlOptions o = For(peer.Base() + "/file");
  o.resume_from = 1000;
  CurlResponse resp;
  EXPECT_EQ(Fetch(o, nullptr, &resp), peer.Body().substr(1000));
  EXPECT_EQ(resp.status, 206);
  EXPECT_EQ(resp.range_start, 1000);
  EXPECT_EQ(resp.range_total, static_cast<std::int64_t>(peer.Body().size()));
}

TEST(CurlTransfer, StopsWhenTheCallerAsksOrTheSinkRefuses) {
  Peer peer;
  CurlOptions o = For(peer.Base() + "/file");
  o.buffer_size = 16 * 1024;
  // Refused at the first block (the one that came with the answer) or at a later one.
  for (int refused : {1, 2}) {
    int blocks = 0;
    auto r = CurlFetch(
        o, [&](std::string_view) { return ++blocks < refused; }, [] { return false; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CurlFailure::kWrite) << refused;
    EXPECT_EQ(blocks, refused);
  }

  std::atomic<bool> stop{false};
  size_t got = 0;
  auto r = CurlFetch(
      o,
      [&](std::string_view b) {
        got += b.size();
        stop = true;
        return true;
      },
      [&] { return stop.load(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CurlFailure::kCancelled);
  EXPECT_LT(got, peer.Body().size());
}

TEST(CurlTransfer, ConnectionFailuresAreReported) {
  // Port 1 on loopback: nobody listens.
  std::optional<CurlError> err;
  Fetch(For("http://127.0.0.1:1/"), &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, CurlFailure::kConnect);
}

TEST(UrlParts, ParseAndStripCredentials) {
  auto p = ParseUrl("ftp://us%40r:p%3Ass@Host.example:2121/dir/file.zip");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "ftp");
  EXPECT_EQ(p->user, "us@r");
  EXPECT_EQ(p->password, "p:ss");
  EXPECT_EQ(p->port, 2121);
  EXPECT_EQ(p->path, "/dir/file.zip");
  EXPECT_EQ(ParseUrl("https://h/")->port, 443);
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"ftp://u:p@h/x@y", "ftp://h/x@y"}, Case{"http://h/a", "http://h/a"},
                        Case{"https://u@h:8/", "https://h:8/"}, Case{"C:\\a@b", "C:\\a@b"}}) {
    EXPECT_EQ(UrlWithoutCredentials(c.in), c.out);
  }
}

}  // namespace
}  // namespace platform
