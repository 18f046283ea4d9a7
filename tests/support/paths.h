// The kernel path parameter: vector tests run once per CPU path.
#ifndef VORLUNE_TESTS_SUPPORT_PATHS_H
#define VORLUNE_TESTS_SUPPORT_PATHS_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "common/simd_switch.h"

namespace vltest {

// Forces one CPU path for its lifetime, then restores the previous choice.
class PathGuard {
 public:
  explicit PathGuard(VlPath p) : prev_(VlSimd_ForcedPath()) { VlSimd_ForcePath(p); }
  ~PathGuard() { VlSimd_ForcePath(prev_); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  VlPath prev_;
};

inline constexpr VlPath kCpuPaths[] = {VL_PATH_C, VL_PATH_NEON};

inline const char* PathName(VlPath p) { return p == VL_PATH_NEON ? "NEON" : p == VL_PATH_C ? "C" : "Default"; }

inline std::string PathParamName(const ::testing::TestParamInfo<VlPath>& info) { return PathName(info.param); }

// Each test of a suite derived from PathTest runs once per path, with that
// path forced; instantiate with VL_INSTANTIATE_PATHS(Suite).
class PathTest : public ::testing::TestWithParam<VlPath> {
 protected:
  void SetUp() override { guard_.emplace(GetParam()); }
  void TearDown() override { guard_.reset(); }
  VlPath Path() const { return GetParam(); }

 private:
  std::optional<PathGuard> guard_;
};

// The same with a second parameter: TestWithParam<std::tuple<VlPath, T>>.
template <typename T>
class PathAndParamTest : public ::testing::TestWithParam<std::tuple<VlPath, T>> {
 protected:
  void SetUp() override { guard_.emplace(std::get<0>(this->GetParam())); }
  void TearDown() override { guard_.reset(); }
  VlPath Path() const { return std::get<0>(this->GetParam()); }
  const T& Param() const { return std::get<1>(this->GetParam()); }

 private:
  std::optional<PathGuard> guard_;
};

// Runs fn once with each CPU path forced, for tests that compare the two.
template <typename Fn>
void ForEachPath(Fn fn) {
  for (VlPath p : kCpuPaths) {
    PathGuard g(p);
    SCOPED_TRACE(PathName(p));
    fn(p);
  }
}

}  // namespace vltest

#define VL_INSTANTIATE_PATHS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::ValuesIn(vltest::kCpuPaths), vltest::PathParamName)

#endif
