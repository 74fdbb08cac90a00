/*
 * Starts copies of system programs under names that contain the test's own pid and checks that the
 * process table finds and signals those copies and no others. The fixture tests install a copy,
 * start it with fork and exec, wait until /proc shows it, call the functions under test and reap
 * children to learn which signal ended them. Start adds a pid to a shared list, Reap takes it out,
 * and TearDown kills and reaps what remains before it deletes the folder. The last test starts no
 * child and compares the plain listing with the owner of the /proc entries.
 */
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/login_session.h"
#include "platform/process_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Copies a system program under a name no other process uses and starts copies of it.
class ProcessTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("process_table_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // SIGKILL also ends a shell that ignores SIGTERM, so the blocking waitpid returns.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // `name` may contain a subfolder, which must exist already. The copy keeps the permission bits
  // of the source, so it can be executed; an existing target makes copy_file throw.
  std::string Install(const char* program, const std::string& name) {
    fs::path target = dir_ / name;
    fs::copy_file(program, target);
    return target.string();
  }

  // Starts `path`; with `session`, in a login session of that name.
  pid_t Start(const std::string& path, std::vector<std::string> args,
              const std::string& session = "") {
    // putenv stores the pointer and not a copy, so the string must live until execv has passed the
    // environment on. With an empty `session` the child inherits the parent's variable.
    std::string variable = "XDG_SESSION_ID=" + session;
    pid_t pid = fork();
    if (pid == 0) {
      if (!session.empty()) putenv(variable.data());
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // Reached only when execv fails. _exit ends the forked copy of the test program at once,
      // without running its exit handlers or going on with the tests.
      _exit(127);
    }
    children_.push_back(pid);
    // Wait until the child runs the new image and its environment is in place.
    const std::string proc = "/proc/" + std::to_string(pid);
    // Right after fork the child still shows the test program as its executable, so a lookup by
    // name would miss it. The sleeps add up to about 10 seconds (2000 times 5 ms); after that the
    // pid is returned anyway and the test's own expectations have to fail.
    for (int i = 0; i < 2000; ++i) {
      char buf[4096];
      // readlink adds no terminating zero, so the name is searched within the first `n` bytes.
      ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof(buf));
      std::ifstream env(proc + "/environ");
      if (n > 0 &&
          std::string_view(buf, n).find(fs::path(path).filename().string()) !=
              std::string_view::npos &&
          env.get() != std::char_traits<char>::eof()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }

  // Waits for `pid` and returns the signal that ended it, 0 when it still runs after a while.
  int Reap(pid_t pid, int tries = 4000) {
    // With the default the wait lasts about 20 seconds; 40 tries make 200 ms and 10 tries 50 ms,
    // for tests that expect the child to survive. A child that exits by itself gives -1, which
    // differs from both a signal number and "still running".
    for (int i = 0; i < tries; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the pid may be given to a new process, so TearDown must not signal it.
        std::erase(children_, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  fs::path dir_;
  std::vector<pid_t> children_;
};

TEST_F(ProcessTableTest, FindsByWholeNameWithOptionalCaseFolding) {
  std::string name = "PtSleeper" + std::to_string(getpid());
  std::string path = Install("/bin/sleep", name);
  pid_t a = Start(path, {"30"});
  pid_t b = Start(path, {"30"});

  auto found = FindProcessesByName(name);
  ASSERT_EQ(found.size(), 2u);
  // The list is in pid order, and the child started first need not have the lower pid.
  EXPECT_EQ(found[0].pid, std::min(a, b));
  EXPECT_EQ(found[0].image_name, name);

  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(FindProcessesByName(lower).empty());
  EXPECT_EQ(FindProcessesByName(lower, NameMatch::kIgnoreCase).size(), 2u);
  // A part of the name is no match: "Sleeper" must not end "PtSleeper...".
  EXPECT_FALSE(IsProcessRunning(name.substr(2)));
  EXPECT_FALSE(IsProcessRunning(name + "x"));
  EXPECT_FALSE(IsProcessRunning(""));
  EXPECT_FALSE(IsProcessRunning(path));  // a path is not an image name
}

TEST_F(ProcessTableTest, PoliteEndsEveryCopyAndAReplacedExecutableIsStillFound) {
  std::string name = "PtPolite" + std::to_string(getpid());
  std::string path = Install("/bin/sleep", name);
  pid_t a = Start(path, {"30"});
  pid_t b = Start(path, {"30"});
  // From here the /proc link of both copies ends in " (deleted)", which must be cut off for the
  // name to match.
  fs::remove(path);  // as when an update replaces the file under a running program

  EXPECT_TRUE(IsProcessRunning(name));
  EXPECT_EQ(EndProcessesByName(name, EndMode::kPolite), 2);
  // Reaping comes before the next lookup: a signalled process may take a moment to end and could
  // still be listed.
  EXPECT_EQ(Reap(a), SIGTERM);
  EXPECT_EQ(Reap(b), SIGTERM);
  EXPECT_FALSE(IsProcessRunning(name));
  EXPECT_EQ(EndProcessesByName(name, EndMode::kPolite), 0);
}

TEST_F(ProcessTableTest, ForceEndsAProcessThatIgnoresThePoliteRequest) {
  std::string name = "PtStubborn" + std::to_string(getpid());
  std::string path = Install("/bin/sh", name);
  // It waits in a read of a pipe that nobody writes: a loop that starts programs would show, for
  // the moment of each fork, a second process of the same name.
  const fs::path pipe = dir_ / "never_written";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening the pipe for reading and writing (3<>) doesn't wait for a writer, and since the shell
  // itself holds a write end, the read never gets an end of file.
  pid_t p = Start(path, {"-c", "trap '' TERM; exec 3<>" + pipe.string() + "; read line <&3"});
  // A SIGTERM sent before the trap is in place would end the shell and break the test.
  ASSERT_TRUE(WaitUntilIgnoringTerm(p));

  // The result counts signals that were delivered, not processes that ended, so an ignored SIGTERM
  // still counts as 1.
  EXPECT_EQ(EndProcessesByName(name, EndMode::kPolite), 1);
  EXPECT_EQ(Reap(p, 40), 0) << "a process that ignores SIGTERM keeps running";
  EXPECT_TRUE(IsProcessRunning(name));
  EXPECT_EQ(EndProcessesByName(name, EndMode::kForce), 1);
  EXPECT_EQ(Reap(p), SIGKILL);
}

TEST_F(ProcessTableTest, ByPathFindsAndEndsOnlyTheProgramAtThatPath) {
  std::string name = "PtPath" + std::to_string(getpid());
  std::string ours = Install("/bin/sleep", name);
  fs::create_directories(dir_ / "elsewhere");
  std::string other = Install("/bin/sleep", "elsewhere/" + name);
  pid_t mine = Start(ours, {"30"});
  pid_t stranger = Start(other, {"30"});

  EXPECT_EQ(FindProcessesByName(name).size(), 2u) << "the same name twice";
  auto found = FindProcessesByPath(ours);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, mine);
  // The folder "elsewhere" must exist for this path to lead back to `ours`; the raw text differs
  // from what /proc reports, so it matches only after it is resolved.
  std::string dotted = (dir_ / "elsewhere" / ".." / name).string();
  EXPECT_TRUE(IsProcessRunningAt(dotted)) << "a path with .. names the same file";
  EXPECT_FALSE(IsProcessRunningAt(name)) << "a relative path matches nothing";
  EXPECT_FALSE(IsProcessRunningAt(""));

  EXPECT_EQ(EndProcessesByPath(ours, EndMode::kForce), 1);
  EXPECT_EQ(Reap(mine), SIGKILL);
  EXPECT_FALSE(IsProcessRunningAt(ours));
  EXPECT_TRUE(IsProcessRunningAt(other));
  EXPECT_EQ(Reap(stranger, 10), 0) << "the program of the same name elsewhere still runs";
}

TEST_F(ProcessTableTest, ProgramsOfAnotherLoginSessionAreNeitherSeenNorEnded) {
  std::string name = "PtSession" + std::to_string(getpid());
  std::string path = Install("/bin/sleep", name);
  pid_t ours = Start(path, {"30"});
  std::string elsewhere = "elsewhere-" + std::to_string(getpid());
  // The same file and user as `ours`, so the login session is all that can tell the two apart.
  pid_t theirs = Start(path, {"30"}, elsewhere);

  EXPECT_EQ(LoginSessionOf(theirs), elsewhere);
  EXPECT_EQ(LoginSessionOf(ours), CurrentLoginSession());
  auto by_name = FindProcessesByName(name);
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_EQ(by_name[0].pid, ours);
  EXPECT_EQ(FindProcessesByPath(path).size(), 1u);
  EXPECT_EQ(EndProcessesByName(name, EndMode::kForce), 1);
  EXPECT_EQ(Reap(ours), SIGKILL);
  EXPECT_EQ(Reap(theirs, 10), 0) << "the other session's program still runs";
  // The other session's copy still runs from this very path, so 0 shows that the session filter
  // holds for paths too.
  EXPECT_EQ(EndProcessesByPath(path, EndMode::kForce), 0);
}

TEST(ProcessTable, ListsOnlyTheCurrentUsersProcesses) {
  auto all = ListUserProcesses();
  ASSERT_TRUE(all.has_value());
  // The listing includes the calling process; only the functions that end processes skip it.
  bool self_found = false;
  for (const auto& p : *all) self_found |= p.pid == getpid();
  EXPECT_TRUE(self_found);
  for (const auto& p : *all) {
    struct stat st;
    if (stat(("/proc/" + std::to_string(p.pid)).c_str(), &st) != 0) continue;  // ended meanwhile
    EXPECT_EQ(st.st_uid, getuid()) << p.pid;
  }
}

}  // namespace
}  // namespace platform
