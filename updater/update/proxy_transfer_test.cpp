/*
 * Downloads files through real and scripted proxies and checks what arrives, which messages are
 * posted, how many requests the proxy sees and what the log shows. The fixture starts a proxy that
 * demands credentials, and each test sets the proxy choice in the CSettings singleton, starts its
 * own server and calls DownloadFile. Requests are counted as differences, because one proxy serves
 * a whole test. The settings and environment variables are shared by the process, so TearDown must
 * put them back.
 */
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "tools/update-peers/peers.h"
#include "updater/core/prompt.h"
#include "updater/core/settings.h"
#include "updater/update/http_file_object.h"
#include "updater/update/proxy_settings.h"
#include "updater/update/transfer_test_support.h"

namespace brelvo {
namespace {

using testing::FileBytes;
using testing::PatternBytes;
using testing::WriteFileBytes;
using updatepeers::NginxPeer;
using updatepeers::TinyproxyPeer;
namespace fs = std::filesystem;

// The window that a transfer's prompt reaches, standing for the authentication dialog: it
// "types" the given credentials and presses OK.
class FakePromptWindow : public testing::MessageCollector {
 public:
  // The reaction captures copies of both strings, so it doesn't depend on the arguments' lifetime.
  // It stores the credentials before it answers, since the answer lets the waiting transfer go on
  // and read them. Messages that carry no prompt are ignored.
  FakePromptWindow(std::string user, std::string password) {
    SetReaction([user, password](const ThreadMessage& m) {
      const PromptRequest* request = PromptOf(m);
      if (request == nullptr) return;
      CSettings::GetInstance().SetProxyUserName(user);
      CSettings::GetInstance().SetProxyPassword(password);
      request->Answer(true);
    });
  }
  int Asked() { return static_cast<int>(Of(WMU_PROXY_AUTHENTICATION).size()); }
};

class ProxyTransferTest : public testing::TransferTest {
 protected:
  // The base sets up first, because the served file is written into its folder.
  void SetUp() override {
    TransferTest::SetUp();
    bytes_ = PatternBytes(300 * 1024);
    WriteFileBytes(served_ / "data.bin", bytes_);
    proxy_ = std::make_unique<TinyproxyPeer>("station", "s3cret-pass");
  }
  // Empties the settings and returns to full mode, so that neither credentials nor a proxy reach
  // the next test. The proxy ends before the base fixture is taken down.
  void TearDown() override {
    CSettings& s = CSettings::GetInstance();
    s.SetProxyType("");
    s.SetProxyHttp("");
    s.SetProxyUserName("");
    s.SetProxyPassword("");
    s.ParseCommandLine("-mode full");
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    proxy_.reset();
    TransferTest::TearDown();
  }
  // Sends transfers through the fixture's proxy with the given credentials. The mode matters when
  // these are missing or refused: "hidden" rules out the dialog.
  void UseProxy(const std::string& user, const std::string& password, const char* mode) {
    CSettings& s = CSettings::GetInstance();
    s.SetProxyType("manual");
    s.SetProxyHttp(proxy_->Address());
    s.SetProxyUserName(user);
    s.SetProxyPassword(password);
    s.ParseCommandLine(std::string("-mode ") + mode);
  }

  std::string bytes_;
  std::unique_ptr<TinyproxyPeer> proxy_;
};

TEST_F(ProxyTransferTest, AnswersA407WithTheSettingsCredentialsAtMostFiveSends) {
  NginxPeer nginx({served_.string()});
  const std::string url = nginx.Base() + "/data.bin";
  fs::path to = dir_ / "data.bin";
  // `sends` counts requests at the proxy. The first goes out without credentials and gets a 407; a
  // second follows only if there are credentials to add. So empty ones give 1, and given ones 2,
  // right or wrong.
  struct Case {
    const char* what;
    std::string user, password;
    const char* mode;
    int sends;
    bool ok;
  };
  for (const Case& c :
       {Case{"no credentials, hidden: nobody is asked", "", "", "hidden", 1, false},
        // tinyproxy answers wrong credentials with 401, which asks for no further send.
        Case{"wrong credentials", "station", "wrong", "hidden", 2, false},
        Case{"the settings' credentials", "station", "s3cret-pass", "full", 2, true}}) {
    UseProxy(c.user, c.password, c.mode);
    int before = proxy_->Requests();
    // Old content in the destination shows both outcomes: a success replaces it, a failure must
    // leave it as it was.
    WriteFileBytes(to, "before");
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), false)) << c.what;
    auto got = c.ok ? Finish() : Settle();
    EXPECT_EQ(proxy_->Requests() - before, c.sends) << c.what;
    if (c.ok) {
      EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE}) << c.what;
      EXPECT_EQ(FileBytes(to), bytes_);
    } else {
      EXPECT_EQ(Codes(got), std::vector<std::int64_t>{ERROR_COPYFILE}) << c.what;
      EXPECT_EQ(FileBytes(to), "before") << c.what;
    }
  }
  // Covers the log of all three cases, the failed ones included.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
  }
  // The log names the access type with the proxy type names: ACCESS_PROXY is 3, which
  // ProxyTypeName turns into PROXY_AUTOCONFIGURL, although the settings say manual. One line is
  // expected for each of the three downloads.
  EXPECT_EQ(LogLinesStartingWith(
                "PROXY_INFO: [connection type => PROXY_AUTOCONFIGURL] [proxy server => " +
                proxy_->Address() + "]")
                .size(),
            3u);
}

// A proxy address that carries its credentials ("user:password@host:port", as [PROXY] may give
// it) is used with them and logged with its user information masked: everything before the last
// "@", also when the password holds characters that end a URL's parts (libcurl can't use such an
// address, and the file comes without a proxy).
TEST_F(ProxyTransferTest, CredentialsInTheProxyAddressAreUsedAndMasked) {
  NginxPeer nginx({served_.string()});
  fs::path to = dir_ / "data.bin";
  // The settings hold no credentials here, so the ones in the address are the only ones there are.
  UseProxy("", "", "hidden");
  for (const std::string password :
       {"s3cret-pass", "s3cret/pass", "s3cret#pass", "s3cret?pass", "s3cret pass"}) {
    CSettings::GetInstance().SetProxyHttp("station:" + password + "@" + proxy_->Address());
    WriteFileBytes(to, "before");
    ASSERT_TRUE(internet().DownloadFile(nginx.Base() + "/data.bin", to.string(), false));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE}) << password;
    EXPECT_EQ(FileBytes(to), bytes_) << password;
  }
  for (const std::string& line : LogLines()) {
    // Two fragments are searched for because a mask could stop too early. With "s3cret/pass", a
    // parser that ends the host part at the slash might hide the first half and still log "pass@".
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("pass@"), std::string::npos) << line;
  }
  // One masked line for each of the five passwords.
  EXPECT_EQ(LogLinesStartingWith(
                "PROXY_INFO: [connection type => PROXY_AUTOCONFIGURL] [proxy server => ***@" +
                proxy_->Address() + "]")
                .size(),
            5u);
}

TEST_F(ProxyTransferTest, SeveralFilesThroughAProxyThatAsksForCredentials) {
  NginxPeer nginx({served_.string()});
  UseProxy("station", "s3cret-pass", "hidden");
  for (int i = 0; i < 3; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    // Each file has its own length (50000, 50001, 50002) and its own pattern, so a mixed-up answer
    // would be noticed.
    WriteFileBytes(served_ / name, PatternBytes(50000 + i, static_cast<unsigned>(i)));
    const std::string url = nginx.Base() + "/" + name;
    EXPECT_EQ(internet().GetRemoteFileSize(url), 50000 + i) << name;
    // Read after the size query, whose own requests must not count towards the download's two.
    int before = proxy_->Requests();
    ASSERT_TRUE(internet().DownloadFile(url, (dir_ / name).string(), false));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE}) << name;
    EXPECT_EQ(FileBytes(dir_ / name), FileBytes(served_ / name)) << name;
    EXPECT_EQ(proxy_->Requests() - before, 2) << "a 407, then the credentials: " << name;
  }
  // The credentials count for each request: once the settings' password is wrong, an earlier
  // connection does not let the next file through.
  CSettings::GetInstance().SetProxyPassword("wrong");
  fs::path to = dir_ / "after.bin";
  ASSERT_TRUE(internet().DownloadFile(nginx.Base() + "/data.bin", to.string(), false));
  EXPECT_EQ(Codes(Settle()), std::vector<std::int64_t>{ERROR_COPYFILE});
  // An empty destination is accepted, but no byte of the refused answer may be in it.
  EXPECT_FALSE(fs::exists(to) && fs::file_size(to) > 0);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
  }
}

TEST_F(ProxyTransferTest, AProxyThatKeepsAskingGetsFiveSends) {
  // A proxy that answers every request with 407, whatever credentials come.
  httplib::Server always407;
  // Atomic because the handler runs on the server's threads while the test reads the count.
  std::atomic<int> requests{0};
  // Answering before routing makes the path irrelevant: each request is counted and refused, also
  // one with the full address that a client sends to a proxy.
  always407.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 407;
    res.set_header("Proxy-Authenticate", "Basic realm=\"corp\"");
    res.set_content("proxy authentication required", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Binding comes first so that the port is known before the serving thread starts.
  int port = always407.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { always407.listen_after_bind(); });
  while (!always407.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  UseProxy("station", "s3cret-pass", "hidden");
  // Replaces the fixture's proxy, which UseProxy has just set.
  CSettings::GetInstance().SetProxyHttp("127.0.0.1:" + std::to_string(port));
  // Nothing needs to listen at the target address, as the proxy answers in its place.
  ASSERT_TRUE(internet().DownloadFile("http://127.0.0.1:9/data.bin", (dir_ / "x").string(), false));
  EXPECT_EQ(Codes(Settle()), std::vector<std::int64_t>{ERROR_COPYFILE});
  // The credentials never satisfy the proxy, so only the limit on sends ends the exchange.
  EXPECT_EQ(requests.load(), CHttpFileObject::kMaxSends);
  internet().Stop();  // lets go of the last answer's connection
  // Stopping makes listen_after_bind return; without it the join would wait for ever.
  always407.stop();
  serve.join();
}

TEST_F(ProxyTransferTest, TheDialogIsAskedOutsideHiddenMode) {
  NginxPeer nginx({served_.string(), true});
  // The test server has its own certificate authority, which the transfer must be told of before
  // it connects.
  internet().SetTrustedCaFile(nginx.CaFile());
  FakePromptWindow window("station", "s3cret-pass");
  internet().SetPromptTarget(window.ThreadId());
  // Empty credentials and a mode other than "hidden" are what make the transfer ask.
  UseProxy("", "", "full");
  fs::path to = dir_ / "data.bin";
  // HTTPS through the proxy: the 407 answers the tunnel's CONNECT. The transfer opens on a task's
  // thread, which waits for the window's answer.
  bool opened = false;
  {
    testing::WorkThread task(
        [&] { opened = internet().DownloadFile(nginx.Base() + "/data.bin", to.string(), false); });
  }  // ends once the work has run
  ASSERT_TRUE(opened);
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);
  // One question is enough: the credentials from the answer are used for the rest of the transfer.
  EXPECT_EQ(window.Asked(), 1);
  // The window ends with this test, so its thread must not remain the target for prompts.
  internet().SetPromptTarget(0);
}

TEST_F(ProxyTransferTest, TheSystemsProxyServesAutomaticDetection) {
  NginxPeer nginx({served_.string()});
  const std::string url = nginx.Base() + "/data.bin";
  CSettings::GetInstance().SetProxyUserName("station");
  CSettings::GetInstance().SetProxyPassword("s3cret-pass");
  ProxyInfo info;
  // The starting point: without http_proxy in the environment, the expected answer is a direct
  // connection.
  ASSERT_TRUE(CProxySettings::GetInstance().Resolve(url, &info));
  EXPECT_EQ(info.access_type, ACCESS_DIRECT);
  EXPECT_EQ(info.proxy_server, "");

  // The variable holds a URL, but the resolved server below is plain "host:port", since the "http"
  // scheme is dropped.
  setenv("http_proxy", ("http://" + proxy_->Address()).c_str(), 1);
  ASSERT_TRUE(CProxySettings::GetInstance().Resolve(url, &info));
  EXPECT_EQ(info.access_type, ACCESS_PROXY);
  EXPECT_EQ(info.proxy_server, proxy_->Address());
  fs::path to = dir_ / "data.bin";
  int before = proxy_->Requests();
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);
  EXPECT_EQ(proxy_->Requests() - before, 2);
  // The next file of the same server takes the same proxy, and its open logs it again.
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  // Still measured from the first `before`: two requests for each of the two files, a 407 and then
  // the send with credentials.
  EXPECT_EQ(proxy_->Requests() - before, 4);
  EXPECT_EQ(LogLinesStartingWith(
                "PROXY_INFO: [connection type => PROXY_AUTOCONFIGURL] [proxy server => " +
                proxy_->Address() + "]")
                .size(),
            2u);

  // A direct connection in the settings wins over the system's proxy.
  CSettings::GetInstance().SetProxyType("directconnection");
  // http_proxy is still set here, so a direct answer can only come from the settings.
  ASSERT_TRUE(CProxySettings::GetInstance().Resolve(url, &info));
  EXPECT_EQ(info.access_type, ACCESS_DIRECT);
  before = proxy_->Requests();
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  Finish();
  // Not a single request may reach the proxy, not even one that it would refuse.
  EXPECT_EQ(proxy_->Requests(), before);
}

}  // namespace
}  // namespace brelvo
