/*
 * Starts a desktop runtime as a child process and links it to this program over a loopback TCP
 * socket. Start provisions, listens, spawns the child and blocks until its ready event has come
 * back through the reader; listening comes before spawning because the address goes on the child's
 * command line. The accept task binds a connection to the engine its greeting names, found in a
 * process-wide map. Worker ties the ends together: its context tells tasks to stop, and its count
 * tells Wait when the counted ones have ended.
 */
#include "bridge/tovarine.h"

#include <fmt/format.h>

#include <map>

#include "bridge/child_watch.h"
#include "bridge/greeting.h"
#include "bridge/listener.h"
#include "pkg/base/asio/asio.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/socket_owner.h"

namespace bridge {

namespace {

std::mutex gMapMu;
// Holds plain pointers and owns no engine. New adds an entry; Close and the destructor take it out
// again if it still points at their engine.
std::map<std::string, Tovarine*> gTovarineMap;  // guarded by gMapMu

const char* kOS = "windows";
const char* kArch = "amd64";

}  // namespace

// The lock ends with the call, so the result is usable only while its owner keeps the engine
// alive.
Tovarine* LookupTovarine(const std::string& id) {
  std::lock_guard lk(gMapMu);
  auto it = gTovarineMap.find(id);
  return it == gTovarineMap.end() ? nullptr : it->second;
}

// Text for logs and errors only, without quoting: program "run" with the arguments "a b" and "c"
// gives "run a b c". The spawn gets the argument list itself.
std::string Command::Joined() const {
  std::string s = program;
  for (const auto& a : args) s += " " + a;
  return s;
}

Tovarine::Worker::Worker() : Worker(pos::WithCancel(pos::Context::Background())) {}
Tovarine::Worker::Worker(std::pair<pos::Context, pos::Context::CancelFunc> c)
    : ctx_(std::move(c.first)), cancel_(std::move(c.second)) {}
// The count starts at 1 for the run itself, and Stop gives that one back. With one watched process
// it is 2: Stop makes it 1, the end of the watch makes it 0. Stop is reached from several places,
// so without call_once a second call would take away a count that belongs to a running task.
void Tovarine::Worker::Stop() {
  std::call_once(stopOnce_, [&] {
    cancel_();
    Done();
  });
}
// Call this before starting the task it counts, and match it with one Done. Added inside the task,
// it could come after Wait had already seen 0.
void Tovarine::Worker::Add() {
  std::lock_guard lk(mu_);
  ++count_;
}
void Tovarine::Worker::Done() {
  std::lock_guard lk(mu_);
  if (--count_ == 0) cv_.notify_all();
}
void Tovarine::Worker::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ == 0; });
}

Tovarine::Tovarine(pos::log::Logger* l, Options o) : l_(l), options_(std::move(o)) {}

std::pair<std::unique_ptr<Tovarine>, std::optional<pos::Error>> Tovarine::New(pos::log::Logger* l,
                                                                              Options o) {
  if (o.AppTargetID.empty()) o.AppTargetID = "app";
  if (o.VersionTovarine.empty()) o.VersionTovarine = "0.39.0";
  if (o.VersionElectron.empty()) o.VersionElectron = "7.1.10";
  std::unique_ptr<Tovarine> t(new Tovarine(l, std::move(o)));
  t->provisioner_ = newDefaultProvisioner(l);
  auto p = newPaths(kOS, kArch, t->options_);
  // A paths failure leaves before the listeners and the map entry are made, so LookupTovarine
  // cannot find the unusable engine.
  if (!p) return {std::move(t), pos::Wrap("creating new paths failed", p.error())};
  t->paths_ = *p;
  Tovarine* self = t.get();
  // Raise("app.cmd.stop") from a task ends up here. The result false keeps the listener
  // registered; true would remove it.
  t->On("app.cmd.stop", [self](Event) {
    self->Stop();
    return false;
  });
  for (const char* name :
       {"display.event.added", "display.event.metrics.changed", "display.event.removed"}) {
    t->On(name, [self](Event e) {
      if (e.displays) self->displayPool_.update(*e.displays);
      return false;
    });
  }
  std::lock_guard lk(gMapMu);
  gTovarineMap[t->options_.AppTargetID] = t.get();
  return {std::move(t), std::nullopt};
}

// The order matters. Each blocked task is woken first: the watchdog by closing_, the accept and
// child watch tasks by the worker's context, the reader by shutting down its socket. Tasks raise
// events, so they are joined before the dispatcher.
Tovarine::~Tovarine() {
  closing_.second();
  worker_.Stop();
  {
    std::lock_guard lk(mu_);
    if (reader_) reader_->conn()->ShutdownRead();
  }
  worker_.Wait();
  tasks_.Join();
  dispatcher_->Join();
  // Joined again for tasks that a listener may have started while the dispatcher was finishing.
  tasks_.Join();
  std::lock_guard lk(gMapMu);
  auto it = gTovarineMap.find(options_.AppTargetID);
  // A later engine with the same target ID may have taken over the entry, which must then stay.
  if (it != gTovarineMap.end() && it->second == this) gTovarineMap.erase(it);
}

void Tovarine::On(const std::string& name, Listener l) {
  dispatcher_->addListener(options_.AppTargetID, name, std::move(l));
}

// Stays inside this process: the event goes to the dispatcher under the same target ID that On
// registers with, and nothing is written to the link.
void Tovarine::Raise(const std::string& name) {
  Event e;
  e.name = name;
  e.targetID = options_.AppTargetID;
  dispatcher_->dispatch(e);
}

Tovarine& Tovarine::SetProvisioner(std::unique_ptr<Provisioner> p) {
  provisioner_ = std::move(p);
  return *this;
}
// Call the two setters before Start, which uses both members without a lock.
Tovarine& Tovarine::SetExecuter(Executer e) {
  executer_ = std::move(e);
  return *this;
}

std::shared_ptr<Writer> Tovarine::writer() const {
  std::lock_guard lk(mu_);
  return writer_;
}
// Null until executeCmd has received the ready event. Start with SkipSetup does not go through
// executeCmd.
std::shared_ptr<Dock> Tovarine::Dock() const {
  std::lock_guard lk(mu_);
  return dock_;
}

pos::Status Tovarine::Start() {
  l_->Debug("Starting...");
  if (!options_.SkipSetup) {
    if (auto st = provision(); !st) return pos::Fail(pos::Wrap("provisioning failed", st.error()));
  }
  if (auto st = listenTCP(); !st) return pos::Fail(pos::Wrap("listening failed", st.error()));
  // Here the runtime is started by someone else, so there is no start function to pass, just the
  // ready event to wait for. The result is dropped: Start also succeeds when the wait ends without
  // the event.
  if (options_.SkipSetup) {
    (void)synchronousFunc(worker_.Ctx(), *this, nullptr, "app.event.ready");
    return {};
  }
  if (auto st = execute(paths_.AppExecutable(), {}); !st) {
    return pos::Fail(pos::Wrap("executing failed", st.error()));
  }
  return {};
}

pos::Status Tovarine::provision() {
  l_->Debug("Provisioning...");
  return provisioner_->Provision(worker_.Ctx(), options_.AppName, kOS, kArch,
                                 options_.VersionTovarine, options_.VersionElectron, paths_);
}

pos::Status Tovarine::listenTCP() {
  l_->Debug("Listening...");
  std::string addr =
      "127.0.0.1:" + (options_.TCPPort ? std::to_string(*options_.TCPPort) : std::string());
  auto lst = SharedListener::Get(options_.TCPPort.value_or(0));
  if (!lst) return pos::Fail(pos::Wrap("tcp net.Listen failed", pos::Error(lst.error().message())));
  {
    // Must be set before execute runs, since GetListenAddr gives an empty string until then and
    // the runtime is told where to connect through it.
    std::lock_guard lk(mu_);
    listening_ = true;
  }
  // Room for one value lets the accept task leave its notice even if the watchdog is not receiving
  // yet. It is shared because either task may end first.
  auto notice = std::make_shared<pos::Channel<bool>>(1);
  auto timeout = options_.AcceptTCPTimeout;
  tasks_.Go([this, timeout, notice] { watchNoAccept(timeout, notice); });
  tasks_.Go([this, notice] { acceptTCP(notice); });
  return {};
}

std::string Tovarine::GetListenAddr() const {
  {
    std::lock_guard lk(mu_);
    if (!listening_) return "";
  }
  // The port comes from the listener and not from the options, so the address is also right when
  // no port was asked for.
  auto lst = SharedListener::Get(0);
  if (!lst) return "";
  return "127.0.0.1:" + std::to_string((*lst)->Port());
}

void Tovarine::watchNoAccept(std::chrono::milliseconds timeout,
                             std::shared_ptr<pos::Channel<bool>> notice) {
  if (timeout.count() == 0) timeout = kDefaultAcceptTCPTimeout;
  // Wakes early only when the engine is being destroyed, so the task can be joined.
  auto [wait, cancel] = pos::WithTimeout(closing_.first, timeout);
  bool noticed = notice->Recv(wait).has_value();
  cancel();
  // Recv gives no value both on timeout and on destruction, so the context has to be asked as
  // well. Only a real timeout is reported and stops the engine.
  if (noticed || closing_.first.Done()) return;
  l_->Errorf("No TCP connection has been accepted in the past {}", FormatDuration(timeout));
  Raise("app.no.accept");
  Raise("app.cmd.stop");
}

// The pid is 0 until DefaultExecuter stores it. Until then, or with another executer, children of
// this process are the ones let in.
int Tovarine::runtimeRoot() const {
  int pid = runtimePid_.load();
  return pid > 0 ? pid : static_cast<int>(platform::SelfPid());
}

// Runs until one connection has been bound, the wait is stopped or accepting fails. A peer that
// fails a check is answered and closed, and the loop takes the next one. The listener is shared,
// so the greeting may name an engine other than this one.
void Tovarine::acceptTCP(std::shared_ptr<pos::Channel<bool>> notice) {
  auto lst = SharedListener::Get(0);
  if (!lst) return;
  bool noticed = false;
  while (true) {
    auto conn = (*lst)->Accept(worker_.Ctx());
    if (!conn) {
      if (conn.error().value() == 0) return;  // stopped while waiting
      l_->Errorf("{} while TCP accepting", conn.error().message());
      Raise("app.error.accept");
      Raise("app.cmd.stop");
      return;
    }
    // Sent before the greeting is checked: it tells the watchdog that something connected, not
    // that it was bound.
    if (!noticed) {
      (void)notice->TrySend(true);  // one notice is enough
      noticed = true;
    }
    std::shared_ptr<Conn> c = *conn;
    // A read can take in more than the greeting line. The surplus in pending goes to the reader,
    // or the first events would be lost.
    auto [line, pending] = ReadGreeting(*c, kGreetingTimeout);
    if (!line.starts_with(greeting::kPrefix)) {
      c->WriteAll(greeting::kRejected);
      c->Close();
      continue;
    }
    // If "app" and a newline follow the prefix, the id is "app". With nothing after the prefix the
    // id is empty and the peer gets kBadId.
    std::string id = line.substr(greeting::kPrefix.size());
    if (!id.empty() && id.back() == '\n') id.pop_back();
    Tovarine* e = id.empty() ? nullptr : LookupTovarine(id);
    if (!e) {
      c->WriteAll(greeting::kBadId);
      c->Close();
      continue;
    }
    int root = e->runtimeRoot();
    auto peer = PeerPid(*c);
    // The root is that of the named engine. Descendants count too, because the runtime may connect
    // from a child process; a peer whose pid cannot be read is turned away.
    if (!peer || !platform::IsSelfOrDescendant(*peer, root)) {
      l_->Warnf(
          "Rejected a connection greeting {}: its process {} is not the runtime {} or one of its "
          "children",
          id, peer ? std::to_string(*peer) : "unknown", root);
      c->WriteAll(greeting::kRejected);
      c->Close();
      continue;
    }
    // Goes out before bind publishes the writer, so no event can get ahead of it on the socket.
    c->WriteAll(greeting::kAck);
    e->bind(c, std::move(pending));
    return;
  }
}

void Tovarine::bind(std::shared_ptr<Conn> conn, std::string pending) {
  auto w = std::make_shared<Writer>(l_, conn);
  auto r = std::make_shared<Reader>(worker_.Ctx(), dispatcher_.get(), l_, conn, std::move(pending));
  {
    // Published before the reader task starts: executeCmd asks for the writer as soon as the ready
    // event is in and must find it set.
    std::lock_guard lk(mu_);
    writer_ = w;
    reader_ = r;
  }
  // Cancelling the context does not by itself end a blocking socket read; shutting down the read
  // side does. The hook keeps its own reference to the connection.
  worker_.Ctx().OnDone([conn] { conn->ShutdownRead(); });
  tasks_.Go([r] { r->read(); });
}

pos::Status Tovarine::execute(const std::string& program, std::vector<std::string> extra) {
  l_->Debug("Executing...");
  Command cmd;
  // The runtime's own executable without extra arguments gets the full command line: application
  // path, listen address, "true" or "false" for single instance, then the switches. Anything else
  // is run as given.
  if (extra.empty() && program == paths_.AppExecutable()) {
    l_->Debug(paths_.TovarineApplication());
    l_->Debug(paths_.AppExecutable());
    cmd.program = paths_.AppExecutable();
    cmd.args = {paths_.TovarineApplication(), GetListenAddr(),
                options_.SingleInstance ? "true" : "false"};
    for (const auto& s : options_.ElectronSwitches) cmd.args.push_back(s);
  } else {
    cmd.program = program;
    cmd.args = std::move(extra);
  }
  {
    // Each start gets new loggers, set before executeCmd because watchCmd picks them up from here.
    std::lock_guard lk(mu_);
    stderrWriter_ = std::make_shared<LineLogger>(l_, "Stderr");
    stdoutWriter_ = std::make_shared<LineLogger>(l_, "Stdout");
  }
  if (auto st = executeCmd(cmd); !st)
    return pos::Fail(pos::Wrap("executing cmd failed", st.error()));
  return {};
}

pos::Status Tovarine::executeCmd(const Command& cmd) {
  auto ev = synchronousFunc(
      worker_.Ctx(), *this,
      [&]() -> pos::Status {
        if (auto st = executer_(l_, *this, cmd); !st)
          return pos::Fail(pos::Wrap("executer failed", st.error()));
        return {};
      },
      "app.event.ready");
  if (!ev) return pos::Fail(ev.error());
  if (ev->displays) displayPool_.update(*ev->displays);
  // Fetched before the lock is taken, because writer() locks mu_ itself and a std::mutex must not
  // be locked twice by one thread.
  auto w = writer();
  std::lock_guard lk(mu_);
  dock_ = std::make_shared<bridge::Dock>(worker_.Ctx(), dispatcher_.get(), &identifier_, w);
  supported_ = ev->supported;
  return {};
}

pos::Status DefaultExecuter(pos::log::Logger* l, Tovarine& t, const Command& cmd) {
  l->Debugf("Starting cmd {}", cmd.Joined());
  platform::SpawnOptions so;
  so.program = cmd.program;
  so.args = cmd.args;
  so.in = platform::Stdio::kNull;
  so.out = platform::Stdio::kPipe;
  so.err = platform::Stdio::kPipe;
  // A stop ends the whole process group, so the child must not share the group of this process.
  so.new_group = true;
  auto child = platform::Spawn(so);
  if (!child)
    return pos::Fail(
        fmt::format("starting cmd {} failed: {}", cmd.Joined(), child.error().message()));
  // The child may connect before this line has run. runtimeRoot then still gives this process, and
  // the child, being its descendant, passes the check.
  t.runtimePid_ = child->pid;
  t.watchCmd(child->pid, child->stdout_fd, child->stderr_fd, cmd.program);
  return {};
}

void Tovarine::watchCmd(int pid, int outFd, int errFd, std::string program) {
  worker_.Add();
  std::shared_ptr<LineLogger> out, err;
  {
    std::lock_guard lk(mu_);
    out = stdoutWriter_;
    err = stderrWriter_;
  }
  tasks_.Go([this, pid, outFd, errFd, program, out, err] {
    auto status = WatchChild(worker_.Ctx(), pid, outFd, errFd, *out, *err, kStopGrace);
    // An exit with 3 is logged as 3, while death by a signal or a failed wait is logged as -1.
    // Exit code 0 logs nothing here.
    if (!status || status->signaled || status->code != 0) {
      int code = status && !status->signaled ? status->code : -1;
      l_->Errorf("'{}' exited with code: {}", program, code);
    }
    // The context, not the exit code, decides between the two: an exit nobody asked for through
    // Stop counts as a crash, even with code 0.
    if (worker_.Ctx().Done()) {
      l_->Debug("App has closed");
      Raise("app.close");
    } else {
      l_->Debug("App has crashed");
      Raise("app.crash");
    }
    // After a crash this is what makes Stop give back the first count; without it Wait would go on
    // blocking. Done comes last, so the events are raised before the watch stops counting.
    Raise("app.cmd.stop");
    worker_.Done();
  });
}

void Tovarine::Stop() {
  l_->Debug("Stopping...");
  worker_.Stop();
}

// Returns after Stop has been called and the counted tasks have ended. The accept, reader and
// watchdog tasks are not counted; the destructor joins them.
void Tovarine::Wait() { worker_.Wait(); }

void Tovarine::Close() {
  l_->Debug("Closing...");
  worker_.Stop();
  {
    std::lock_guard lk(gMapMu);
    auto it = gTovarineMap.find(options_.AppTargetID);
    if (it != gTovarineMap.end() && it->second == this) gTovarineMap.erase(it);
  }
  // Taken after gMapMu has been released, so the two locks are not nested. A member is null if its
  // step was not reached. Reader and writer share one connection, so its Close has to bear a
  // second call.
  std::lock_guard lk(mu_);
  if (reader_) reader_->conn()->Close();
  if (stderrWriter_) stderrWriter_->Close();
  if (stdoutWriter_) stdoutWriter_->Close();
  if (writer_) writer_->conn()->Close();
}

void Tovarine::HandleSignals(std::vector<std::function<void(int)>> handlers) {
  worker_.Add();
  tasks_.Go([this, handlers = std::move(handlers)] {
    auto made = platform::StopSignalWaiter::Create();
    if (!made) {
      l_->Error("signals cannot be received");
      worker_.Done();
      return;
    }
    // Shared with the hook below, which may still run Wake while this task is finishing.
    auto waiter = std::make_shared<platform::StopSignalWaiter>(std::move(*made));
    // Sleeps until a signal arrives; the end of the worker wakes it.
    uint64_t hook = worker_.Ctx().OnDone([waiter] { waiter->Wake(); });
    auto sig = waiter->Wait();
    worker_.Ctx().RemoveOnDone(hook);
    // Empty when the end of the worker woke the wait; the handlers are then skipped. Otherwise
    // Done follows the last handler, so Wait does not return before they have run.
    if (sig) {
      // Every signal the platform layer delivers here ends the program: stop first.
      worker_.Stop();
      for (auto& h : handlers) h(*sig);
    }
    worker_.Done();
  });
}

pos::Status Tovarine::Quit() {
  Event e;
  e.name = "app.cmd.quit";
  auto w = writer();
  if (!w) return pos::Fail(ErrNotConnected);
  return w->write(e);
}

pos::Result<std::shared_ptr<Window>> Tovarine::NewWindow(const std::string& url,
                                                         std::shared_ptr<WindowOptions> o) {
  return Window::newWindow(worker_.Ctx(), l_, options_, paths_, url, std::move(o),
                           dispatcher_.get(), &identifier_, writer());
}

// For a display at (1920, 0), an x of 100 and no y give (2020, 0). The sums are written into the
// caller's record, so passing it again would add the origin twice.
pos::Result<std::shared_ptr<Window>> Tovarine::NewWindowInDisplay(
    const Display& d, const std::string& url, std::shared_ptr<WindowOptions> o) {
  if (!o) o = std::make_shared<WindowOptions>();
  auto b = d.Bounds();
  o->x = b.Position.X + o->x.value_or(0);
  o->y = b.Position.Y + o->y.value_or(0);
  return NewWindow(url, std::move(o));
}

std::shared_ptr<Menu> Tovarine::NewMenu(std::vector<MenuItemOptions> items) {
  return newMenu(worker_.Ctx(), options_.AppTargetID, std::move(items), dispatcher_.get(),
                 &identifier_, writer());
}

std::shared_ptr<Tray> Tovarine::NewTray(TrayOptions o) {
  return Tray::newTray(worker_.Ctx(), std::move(o), dispatcher_.get(), &identifier_, writer());
}

std::shared_ptr<Notification> Tovarine::NewNotification(NotificationOptions o) {
  bool supported;
  {
    // Support is unknown, and taken as false, until the ready event has reported it. The lock must
    // end before the return statement, where writer() takes it again.
    std::lock_guard lk(mu_);
    supported = supported_ && supported_->notification.value_or(false);
  }
  return std::make_shared<Notification>(worker_.Ctx(), std::move(o), supported, dispatcher_.get(),
                                        &identifier_, writer());
}

// Follows the same path as Start, so it also blocks until "app.event.ready" arrives.
pos::Status Tovarine::RunCommonCmd(const std::string& program,
                                   const std::vector<std::string>& args) {
  if (auto st = execute(program, args); !st) return pos::Fail(st.error());
  return {};
}

}  // namespace bridge
