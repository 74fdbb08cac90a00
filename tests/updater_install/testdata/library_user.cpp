// A program of the application that has one of its libraries loaded:
//   install_test_library_user <library> <ready file> <stop file>
// It loads the library, writes the ready file, then calls into it every millisecond, reading all
// of its data, until the stop file appears. Exit 0 when every call gave the first call's
// answer; 2 when an answer changed (the mapped file was written in place); 1 when the library
// can't be loaded. A file cut short under it ends the program with SIGBUS.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 1;
  auto sum = reinterpret_cast<unsigned long (*)()>(dlsym(library, "ShopCoreSum"));
  if (sum == nullptr) return 1;
  const unsigned long first = sum();
  if (std::FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);
  while (access(argv[3], F_OK) != 0) {
    if (sum() != first) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sum() == first ? 0 : 2;
}
