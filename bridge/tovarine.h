// The bridge engine: owns one desktop-runtime process and the link to it, and makes the
// windows, menus, trays and notifications that travel on that link.
//
// Lifecycle: New -> Start (provision, listen, start the runtime, wait for "app.event.ready")
// -> running -> Stop (cancels the worker context: the runtime's process group is ended, pending
// commands return) -> Wait returns once the process watch has ended. An engine is not restarted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/display.h"
#include "bridge/line_logger.h"
#include "bridge/link.h"
#include "bridge/menu.h"
#include "bridge/object.h"
#include "bridge/paths.h"
#include "bridge/provision.h"
#include "bridge/tray.h"
#include "bridge/window.h"
#include "pkg/base/channel.h"
#include "pkg/base/log/logger.h"

namespace bridge {

// How long the watchdog waits for the runtime's connection when `AcceptTCPTimeout` is 0.
inline std::chrono::milliseconds kDefaultAcceptTCPTimeout{30000};
// How long a stopped runtime's process group may take to end after SIGTERM before SIGKILL.
inline std::chrono::milliseconds kStopGrace{3000};
// How long a connected peer may take to send its greeting line.
inline std::chrono::milliseconds kGreetingTimeout{5000};

// How the engine runs its runtime; empty values take the defaults.
struct EngineOptions {
  std::chrono::milliseconds AcceptTCPTimeout{0};  // 0: kDefaultAcceptTCPTimeout
  std::vector<std::string> ElectronSwitches;
  bool SingleInstance = false;
  std::string AppTargetID;  // default "app"
  bool DisableElectron = false;
  bool SkipSetup = false;
  std::optional<int> TCPPort;
  std::string VersionTovarine;  // default "0.39.0"
  std::string VersionElectron;  // default "7.1.10"
};

// The engine's options: how it runs, and the program it serves (name, icons, folders).
struct Options : EngineOptions {
  std::string AppName;
  std::string AppIconDarwinPath;
  std::string AppIconDefaultPath;
  std::string BaseDirectoryPath;
  std::string DataDirectoryPath;
};

// The prepared command line of the runtime.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string Joined() const;
};

class Tovarine;
// Starts the prepared process; the error of the start.
using Executer = std::function<pos::Status(pos::log::Logger*, Tovarine&, const Command&)>;
// Starts the process with DefaultExecuter's rules (own process group, output logged) and
// watches it.
pos::Status DefaultExecuter(pos::log::Logger* l, Tovarine& t, const Command& cmd);

class Tovarine : public Listenable {
 public:
  // Builds an engine and registers it under its app target ID (replacing an earlier one).
  // On a paths failure the engine is returned with the error too, but it is not usable.
  static std::pair<std::unique_ptr<Tovarine>, std::optional<pos::Error>> New(pos::log::Logger* l,
                                                                             Options o);
  // Stops the worker, ends the runtime and joins every task. Never call from a listener.
  ~Tovarine() override;

  pos::Status Start();
  void Stop();
  void Wait();
  void Close();
  // Starts the counted signal task: termination signals stop the worker, then every signal
  // goes to the handlers in order.
  void HandleSignals(std::vector<std::function<void(int)>> handlers);
  pos::Status Quit();
  void On(const std::string& name, Listener l) override;
  Tovarine& SetProvisioner(std::unique_ptr<Provisioner> p);
  Tovarine& SetExecuter(Executer e);

  // Set once when the engine is made; valid as long as the engine.
  const bridge::Paths& Paths() const { return paths_; }
  std::shared_ptr<bridge::Dock> Dock() const;
  std::vector<std::shared_ptr<Display>> Displays() const { return displayPool_.all(); }
  std::shared_ptr<Display> PrimaryDisplay() const { return displayPool_.primary(); }
  // A window object with the engine's current writer; the options record stays shared.
  pos::Result<std::shared_ptr<Window>> NewWindow(const std::string& url,
                                                 std::shared_ptr<WindowOptions> o);
  pos::Result<std::shared_ptr<Window>> NewWindowInDisplay(const Display& d, const std::string& url,
                                                          std::shared_ptr<WindowOptions> o);
  std::shared_ptr<Menu> NewMenu(std::vector<MenuItemOptions> items);
  std::shared_ptr<Tray> NewTray(TrayOptions o);
  std::shared_ptr<Notification> NewNotification(NotificationOptions o);
  // "127.0.0.1:<port>", or empty without a listener.
  std::string GetListenAddr() const;
  pos::Status RunCommonCmd(const std::string& program, const std::vector<std::string>& args);

  // For the parts of the engine (accept task, executer) and for the objects made outside it.
  const pos::Context& WorkerContext() const { return worker_.Ctx(); }
  Dispatcher* dispatcher() { return dispatcher_.get(); }
  Identifier* identifier() { return &identifier_; }
  std::shared_ptr<Writer> writer() const;
  pos::log::Logger* logger() const { return l_; }
  const Options& options() const { return options_; }
  // Raises an event of the engine itself on its dispatcher.
  void Raise(const std::string& name);

 private:
  friend pos::Status DefaultExecuter(pos::log::Logger*, Tovarine&, const Command&);
  friend class Acceptor;

  class Worker {
   public:
    Worker();
    explicit Worker(std::pair<pos::Context, pos::Context::CancelFunc> c);
    const pos::Context& Ctx() const { return ctx_; }
    void Stop();
    void Add();
    void Done();
    void Wait();

   private:
    pos::Context ctx_;
    pos::Context::CancelFunc cancel_;
    std::once_flag stopOnce_;
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 1;  // guarded by mu_
  };

  Tovarine(pos::log::Logger* l, Options o);
  pos::Status provision();
  pos::Status listenTCP();
  void watchNoAccept(std::chrono::milliseconds timeout, std::shared_ptr<pos::Channel<bool>> notice);
  void acceptTCP(std::shared_ptr<pos::Channel<bool>> notice);
  pos::Status execute(const std::string& program, std::vector<std::string> args);
  pos::Status executeCmd(const Command& cmd);
  void watchCmd(int pid, int outFd, int errFd, std::string program);
  // Binds a greeted connection: the writer, the reader and its task.
  void bind(std::shared_ptr<Conn> conn, std::string pending);
  // The process whose descendants may connect: the started runtime, or this process.
  int runtimeRoot() const;

  std::unique_ptr<Dispatcher> dispatcher_ = std::make_unique<Dispatcher>();
  DisplayPool displayPool_;
  Executer executer_ = DefaultExecuter;
  Identifier identifier_;
  pos::log::Logger* l_;
  Options options_;
  bridge::Paths paths_;
  std::unique_ptr<Provisioner> provisioner_;
  Worker worker_;
  // Ends when the engine is being destroyed, so that its watchdog can be joined.
  std::pair<pos::Context, pos::Context::CancelFunc> closing_ =
      pos::WithCancel(pos::Context::Background());
  std::atomic<int> runtimePid_{0};

  mutable std::mutex mu_;
  std::shared_ptr<Writer> writer_;                           // guarded by mu_
  std::shared_ptr<Reader> reader_;                           // guarded by mu_
  std::shared_ptr<bridge::Dock> dock_;                       // guarded by mu_
  std::optional<Supported> supported_;                       // guarded by mu_
  std::shared_ptr<LineLogger> stdoutWriter_, stderrWriter_;  // guarded by mu_
  bool listening_ = false;                                   // guarded by mu_

  TaskSet tasks_;  // declared last: joined first
};

}  // namespace bridge
