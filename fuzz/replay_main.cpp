// Replays fuzz inputs through one target without libFuzzer: every file named
// on the command line, or found in a folder named there, is fed once to
// LLVMFuzzerTestOneInput in an exact-size heap copy. Built with the project's
// usual compiler and sanitizers, it lets CI rerun each corpus in seconds.
//
// A folder may hold a file "pending.txt": names of crash inputs, one a line,
// whose mend has not landed yet; they are skipped (and counted) until the
// line is removed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::set<std::string> Pending(const std::string& dir) {
  std::set<std::string> names;
  std::ifstream in(dir + "/pending.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') names.insert(line);
  }
  return names;
}

int RunFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact-size copy, never a pointer into a larger buffer.
  std::vector<uint8_t>* copy = new std::vector<uint8_t>(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy->empty() ? nullptr : copy->data(), copy->size());
  delete copy;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0, skipped = 0, errors = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!IsDir(arg)) {
      errors += RunFile(arg);
      ++files;
      continue;
    }
    const std::set<std::string> pending = Pending(arg);
    std::vector<std::string> names;
    if (DIR* d = opendir(arg.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || n == "pending.txt" || n == "README") continue;
        names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (pending.count(n)) {
        ++skipped;
        continue;
      }
      errors += RunFile(arg + "/" + n);
      ++files;
    }
  }
  std::printf("replayed %d inputs, %d pending skipped\n", files, skipped);
  return errors == 0 ? 0 : 1;
}
