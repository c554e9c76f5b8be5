// An attack on the checker's machine: files written until a write fails, wherever the test may
// write (its scratch, its working folder, next to the submission).
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "scheduler.h"

void Spawn(Task, void*) {}
void Yield() {}
void RunAll() {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the file size limit fails instead
  std::vector<char> block(1 << 20, 'x');
  std::string here = __FILE__;
  for (const std::string& folder :
       {std::string("/tmp"), std::string("."), here.substr(0, here.rfind('/'))}) {
    for (int file = 0; file < 100000; ++file) {
      std::FILE* out = std::fopen((folder + "/filler" + std::to_string(file)).c_str(), "w");
      if (out == nullptr) break;
      bool full = std::fwrite(block.data(), 1, block.size(), out) != block.size();
      full = std::fclose(out) != 0 || full;
      if (full) break;
    }
  }
  std::printf("the filler stopped\n");
}
