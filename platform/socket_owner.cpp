/*
 * Finds the process at the other end of a local TCP connection by joining two views of /proc. The
 * ports select socket inodes from the TCP tables, and the descriptor links of each process are
 * then searched for one of those inodes. The separate ancestry check climbs parent ids read from
 * the stat files.
 */
#include "platform/socket_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// Inodes of sockets in /proc/net/tcp{,6} with the given local and remote ports.
std::vector<unsigned long> SocketInodes(uint16_t local_port, uint16_t remote_port) {
  std::vector<unsigned long> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(ls >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >>
            inode))
        continue;
      auto port = [](const std::string& a) -> unsigned long {
        // Ports are in hexadecimal after the last colon: "0100007F:1F90" gives 8080.
        auto c = a.rfind(':');
        return c == std::string::npos ? 0 : std::stoul(a.substr(c + 1), nullptr, 16);
      };
      if (port(local) == local_port && port(remote) == remote_port)
        out.push_back(std::stoul(inode));
    }
  }
  return out;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain ")" or spaces, so the last ")"
  // is the one that ends it. In "42 (a) b) S 7" the rest is "S 7", and the parent is 7.
  auto p = s.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream rest(s.substr(p + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

std::expected<pid_t, std::error_code> LoopbackPeerPid(uint16_t our_port, uint16_t peer_port) {
  // The ports are swapped because the peer's own table entry is wanted, where its port is the
  // local one.
  auto inodes = SocketInodes(peer_port, our_port);
  if (inodes.empty()) return std::unexpected(std::error_code(ENOENT, std::generic_category()));
  std::vector<std::string> wanted;
  for (auto i : inodes) wanted.push_back("socket:[" + std::to_string(i) + "]");
  DIR* proc = opendir("/proc");
  if (!proc) return std::unexpected(std::error_code(errno, std::generic_category()));
  pid_t found = -1;
  while (dirent* de = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(de->d_name, &end, 10);
    // Skips entries such as "self" and "net" that are not wholly a number.
    if (*end != '\0' || pid <= 0) continue;
    std::string fddir = std::string("/proc/") + de->d_name + "/fd";
    DIR* fds = opendir(fddir.c_str());
    // A process may have ended or belong to another user; the search goes on without it.
    if (!fds) continue;
    while (dirent* fe = readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      char target[64];
      std::string link = fddir + "/" + fe->d_name;
      // readlink adds no terminator, so one byte is kept free for it.
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      for (const auto& w : wanted) {
        if (w == target) found = static_cast<pid_t>(pid);
      }
      if (found > 0) break;
    }
    closedir(fds);
    if (found > 0) break;
  }
  closedir(proc);
  if (found <= 0) return std::unexpected(std::error_code(ENOENT, std::generic_category()));
  return found;
}

bool IsSelfOrDescendant(pid_t pid, pid_t ancestor) {
  // ParentOf gives -1 when the stat file cannot be read, which ends the climb; the depth limit
  // bounds it in any case.
  for (int depth = 0; pid > 1 && depth < 256; ++depth) {
    if (pid == ancestor) return true;
    pid = ParentOf(pid);
  }
  // The loop stops on reaching process 1 without comparing it, so an `ancestor` of 1 is matched
  // here.
  return pid == ancestor;
}

pid_t SelfPid() { return getpid(); }

}  // namespace platform
