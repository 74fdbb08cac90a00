/*
 * Starts real programs, mostly /bin/sh with a short script, and checks how their start, output and
 * end are reported. RunSh is the common path: it spawns the script with piped output, reads both
 * pipes to their end, closes them and reaps the child. Tests that need a failed start, other
 * arguments or a child that is still running call Spawn themselves and then do the closing and
 * waiting on their own.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace platform {
namespace {

// End of file comes once no process holds the write end any more, so this blocks while the child
// or one of its descendants keeps the stream open.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A process whose stat file can't be opened counts as ended too.
bool IsZombie(pid_t pid) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
  if (fd < 0) return true;
  std::string stat = ReadAll(fd);
  ::close(fd);
  // The program name stands in parentheses and may itself contain ")" or blanks, so the last ")"
  // is the fixed point; the state letter follows after one blank. In "123 (sleep) Z 1" the ")" is
  // at index 10 and the "Z" at 12.
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Runs a shell snippet (a test fixture only; the product never runs a shell) and gives its
// piped stdout, stderr and end.
struct Ran {
  std::string out, err;
  ExitStatus status;
};
Ran RunSh(const std::string& script, SpawnOptions opts = {}) {
  opts.program = "/bin/sh";
  opts.args = {"-c", script};
  opts.out = Stdio::kPipe;
  opts.err = Stdio::kPipe;
  auto child = Spawn(opts);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  if (!child) return {};
  Ran r;
  // Stdout is read to its end before stderr, so a script may write no more to stderr than its pipe
  // holds. Wait comes last because a child blocked on a full pipe would never end.
  r.out = ReadAll(child->stdout_fd);
  r.err = ReadAll(child->stderr_fd);
  child->ClosePipes();
  r.status = *Wait(child->pid);
  return r;
}

TEST(Process, ExitStatusesAndSignalDeathsAreTold) {
  EXPECT_TRUE(RunSh("exit 0").status.Exited(0));
  EXPECT_TRUE(RunSh("exit 224").status.Exited(224));
  Ran killed = RunSh("kill -TERM $$");
  EXPECT_TRUE(killed.status.signaled);
  EXPECT_EQ(killed.status.signal, SIGTERM);
  EXPECT_FALSE(killed.status.Exited(0));
}

TEST(Process, ArgumentsFolderEnvironmentAndPipes) {
  auto dir = std::filesystem::temp_directory_path();
  SpawnOptions o;
  o.dir = dir.string();
  o.env = {{"POS_TEST_VAR", "a b;c"}, {"HOME", "/nowhere"}};
  // No arguments follow the script, so $0 is the shell's own name and $1 is empty; printf repeats
  // its format for both, which gives "/bin/sh||".
  Ran r = RunSh("printf '%s|' \"$0\" \"$1\"; pwd; echo \"$POS_TEST_VAR:$HOME\" >&2", o);
  EXPECT_EQ(r.out, "/bin/sh||" + std::filesystem::canonical(dir).string() + "\n");
  EXPECT_EQ(r.err, "a b;c:/nowhere\n");

  SpawnOptions words;
  words.program = "/bin/echo";
  words.args = {"it's \"one\" $word", "two"};
  words.out = Stdio::kPipe;
  auto c = Spawn(words);
  ASSERT_TRUE(c.has_value());
  // An argument with blanks and quotes passes as one word, untouched by any shell.
  EXPECT_EQ(ReadAll(c->stdout_fd), "it's \"one\" $word two\n");
  c->ClosePipes();
  EXPECT_TRUE(Wait(c->pid)->Exited(0));
}

TEST(Process, NullStdioAndNoLeakedDescriptors) {
  int null_fd = ::open("/dev/null", O_RDONLY);
  // A descriptor made by dup2 stays open across exec, so it is missing in the child only if Spawn
  // keeps it out.
  int leaked = ::dup2(null_fd, 57);  // not close-on-exec on purpose
  ::close(null_fd);
  ASSERT_EQ(leaked, 57);
  SpawnOptions o;
  o.in = Stdio::kNull;
  Ran r = RunSh("read x; echo \"[$x]\"; ls /proc/self/fd | sort -n | tr '\\n' ' '", o);
  ::close(leaked);
  // stdin reads end of file at once; only 0, 1, 2 and the listing's own descriptor are open.
  EXPECT_EQ(r.out.substr(0, 3), "[]\n");
  // tr joins the listing with blanks, so the blanks on both sides make this a match of the whole
  // number 57.
  EXPECT_EQ(r.out.find(" " + std::to_string(leaked) + " "), std::string::npos) << r.out;
}

TEST(Process, StartFailuresAreErrors) {
  SpawnOptions o;
  o.program = "/nonexistent/program";
  auto c = Spawn(o);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), std::errc::no_such_file_or_directory);
  o.program = "no-such-program-on-path";
  EXPECT_FALSE(Spawn(o).has_value());
  // The program exists now, so the failure can only come from the folder.
  o.program = "/bin/true";
  o.dir = "/nonexistent/folder";
  EXPECT_FALSE(Spawn(o).has_value());
}

TEST(Process, GroupKillReachesGrandchildren) {
  SpawnOptions o;
  o.program = "/bin/sh";
  // The grandchild writes its pid, then both sleep.
  o.args = {"-c", "sleep 30 & echo $!; wait"};
  o.out = Stdio::kPipe;
  o.new_group = true;
  auto c = Spawn(o);
  ASSERT_TRUE(c.has_value());
  // Read byte by byte up to the newline: the sleeping grandchild keeps stdout open, so ReadAll
  // would block until it ends.
  std::string line;
  char ch;
  while (::read(c->stdout_fd, &ch, 1) == 1 && ch != '\n') line += ch;
  pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(c->pid), c->pid);
  EXPECT_EQ(::getpgid(grandchild), c->pid);

  // The outer value says that waiting worked, the empty inner one that the child still runs.
  auto still = WaitFor(c->pid, std::chrono::milliseconds(20));
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->has_value());

  EXPECT_FALSE(KillGroup(c->pid, Signal::kTerminate));
  auto ended = WaitFor(c->pid, std::chrono::seconds(5));
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_TRUE((*ended)->signaled);
  // The grandchild got the signal too (it is reparented, so poll for it to vanish).
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    // Signal 0 sends nothing and only tests whether the pid exists. It succeeds for a zombie too,
    // hence the second check.
    gone = ::kill(grandchild, 0) != 0 || IsZombie(grandchild);
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
  c->ClosePipes();
  // WaitFor has already reaped the child, so its pid is no longer taken.
  EXPECT_EQ(Kill(c->pid, Signal::kKill), std::errc::no_such_process);
}

TEST(Process, OwnExecutablePath) {
  auto p = ExecutablePath();
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(std::filesystem::path(*p).is_absolute());
  EXPECT_EQ(std::filesystem::path(*p).filename(), "platform_test");
}

}  // namespace
}  // namespace platform
