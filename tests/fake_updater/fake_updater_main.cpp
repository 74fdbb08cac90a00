// A stand-in for the updater in tests: notes how it was started in "started.txt" of its working
// folder, then waits to be ended (at most 30 s).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char**) {
  {
    std::ofstream out("started.txt", std::ios::app);
    out << "args=" << (argc - 1) << " cwd=" << std::filesystem::current_path().string() << "\n";
  }
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 0;
}
