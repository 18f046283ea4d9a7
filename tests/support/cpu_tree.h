// A fake tree of processor control files (<root>/cpu<i>/online) for tests of
// the processor hot-plug paths: the platform layer's root points at it for
// the guard's lifetime; counts and writing are restored afterwards.
#ifndef VORLUNE_TESTS_SUPPORT_CPU_TREE_H
#define VORLUNE_TESTS_SUPPORT_CPU_TREE_H

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cpu_control.h"

namespace vltest {

class FakeCpuTree {
 public:
  // states: one character per processor, '1' on line, '0' off line.
  explicit FakeCpuTree(const std::string& states) : n_(states.size()) {
    char tmpl[] = "/tmp/vl_cpu_XXXXXX";
    if (mkdtemp(tmpl)) root_ = tmpl;
    for (size_t i = 0; i < states.size(); ++i) {
      const std::string dir = root_ + "/cpu" + std::to_string(i);
      mkdir(dir.c_str(), 0755);
      std::ofstream(dir + "/online") << states[i];
    }
    int online = 0;
    for (char c : states) online += c == '1';
    CpuControl_SetRoot(root_.c_str());
    CpuControl_SetCountOverride(static_cast<int>(states.size()), online);
  }
  ~FakeCpuTree() {
    CpuControl_SetRoot(nullptr);
    CpuControl_SetWriteEnabled(0);
    CpuControl_SetCountOverride(-1, -1);
    if (!root_.empty()) {
      const std::string cmd = "rm -rf '" + root_ + "'";
      (void)std::system(cmd.c_str());
    }
  }
  FakeCpuTree(const FakeCpuTree&) = delete;
  FakeCpuTree& operator=(const FakeCpuTree&) = delete;
  bool ok() const { return !root_.empty(); }
  std::string States() const {
    std::string s;
    for (size_t i = 0; i < n_; ++i) {
      std::ifstream f(root_ + "/cpu" + std::to_string(i) + "/online");
      std::stringstream ss;
      ss << f.rdbuf();
      s += ss.str();
    }
    return s;
  }

 private:
  size_t n_;
  std::string root_;
};

}  // namespace vltest

#endif
