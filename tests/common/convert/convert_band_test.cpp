// Task bodies: bands of rows run on the worker pool (or the calling thread)
// give exactly the bytes of one direct kernel call on the whole image.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/imgprim_convert.h"
#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

using vltest::MakeFrame;
using vltest::OwnedFrame;

// Alpha is passed to every direct kernel through one signature, so kernels that have no alpha
// parameter need an adapter to fit this field.
struct TaskCase {
  const char* name;
  u32 sf, df;
  PoolTaskFn task;
  i32 (*direct)(const ImageFrame*, ImageFrame*, u8);
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TaskCase& k, std::ostream* os) { *os << k.name; }

// Taking the kernel as a template argument yields a separate plain function for each one, whose
// address fits TaskCase::direct; the alpha argument is dropped.
template <i32 (*F)(const ImageFrame*, ImageFrame*)>
i32 NoAlpha(const ImageFrame* s, ImageFrame* d, u8) {
  return F(s, d);
}

// Rows whose destination is 0x302 or 0x305 use the kernel directly, because it takes an alpha; the
// other rows go through NoAlpha.
const TaskCase kTasks[] = {
    {"801To201", 0x801, 0x201, ImgPrim_Cvt801To201Task, NoAlpha<ImgPrim_Cvt801To201>},
    {"802To201", 0x802, 0x201, ImgPrim_Cvt802To201Task, NoAlpha<ImgPrim_Cvt802To201>},
    {"802To302", 0x802, 0x302, ImgPrim_Cvt802To302Task, ImgPrim_Cvt802To302},
    {"802To305", 0x802, 0x305, ImgPrim_Cvt802To305Task, ImgPrim_Cvt802To305},
    {"801To305", 0x801, 0x305, ImgPrim_Cvt801To305Task, ImgPrim_Cvt801To305},
    {"801To302", 0x801, 0x302, ImgPrim_Cvt801To302Task, ImgPrim_Cvt801To302},
    {"601To302", 0x601, 0x302, ImgPrim_Cvt601To302Task, ImgPrim_Cvt601To302},
    {"601To305", 0x601, 0x305, ImgPrim_Cvt601To305Task, ImgPrim_Cvt601To305},
    {"802To204", 0x802, 0x204, ImgPrim_Cvt802To204Task, NoAlpha<ImgPrim_Cvt802To204>},
    {"803To302", 0x803, 0x302, ImgPrim_Cvt803To302Task, ImgPrim_Cvt803To302},
    {"803To305", 0x803, 0x305, ImgPrim_Cvt803To305Task, ImgPrim_Cvt803To305},
    {"201To802", 0x201, 0x802, ImgPrim_Cvt201To802Task, NoAlpha<ImgPrim_Cvt201To802>},
    {"302To803", 0x302, 0x803, ImgPrim_Cvt302To803Task, NoAlpha<ImgPrim_Cvt302To803>},
    {"305To803", 0x305, 0x803, ImgPrim_Cvt305To803Task, NoAlpha<ImgPrim_Cvt305To803>},
    {"201To501", 0x201, 0x501, ImgPrim_Cvt201To501Task, NoAlpha<ImgPrim_Cvt201To501>},
};

std::vector<std::vector<u8>> Planes(const OwnedFrame& f) {
  return {f.storage[0], f.storage[1], f.storage[2], f.storage[3]};
}

// Points each non-empty plane at the copy's own storage, so that a kernel writing to the copy does
// not write into f.
OwnedFrame Copy(const OwnedFrame& f) {
  OwnedFrame c = f;
  for (int p = 0; p < 4; ++p)
    if (!c.storage[p].empty()) c.frame.pu8Plane[p] = c.storage[p].data();
  return c;
}

class ConvertTask : public ::testing::TestWithParam<TaskCase> {};

// Band limits are half-open row ranges. The inner limits are even, so two rows that share a 4:2:0
// chroma row stay in one band.
TEST_P(ConvertTask, BandsEqualOneDirectCall) {
  const TaskCase& k = GetParam();
  const u8 alpha = 0x3D;
  struct Layout {
    int w, h;
    std::vector<std::pair<int, int>> bands;
  };
  // The first band of the 7-row layout is empty, the last takes the odd row.
  const Layout layouts[] = {{37, 7, {{0, 0}, {0, 2}, {2, 4}, {4, 7}}}, {50, 14, {{0, 4}, {4, 8}, {8, 14}}}};
  vltest::ScopedPool pool(4);
  // With a null pool the second pass below would just repeat the run without a pool and prove
  // nothing about the workers.
  ASSERT_NE(pool.get(), nullptr);
  for (const Layout& l : layouts) {
    OwnedFrame src = MakeFrame(k.sf, l.w, l.h, 7 + l.h);
    OwnedFrame dst = MakeFrame(k.df, l.w, l.h, 8);
    // Both outputs start from the bytes of dst, so padding and any pixel the kernel leaves alone
    // are compared as well.
    OwnedFrame direct = Copy(dst);
    ASSERT_EQ(k.direct(&src.frame, &direct.frame, alpha), 0);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      // A fresh copy for each run keeps the result of the first from hiding rows that the second
      // failed to write.
      OwnedFrame banded = Copy(dst);
      std::vector<ImgCvtBand> recs;
      // The records hold only pointers, so src, banded and alpha must stay alive until VlBand_Run
      // is done with them.
      for (const auto& b : l.bands) recs.push_back({&src.frame, &banded.frame, b.first, b.second, &alpha});
      VlBand_Run(p, k.task, recs.data(), static_cast<i32>(recs.size()));
      EXPECT_EQ(Planes(banded), Planes(direct)) << l.w << "x" << l.h << (p ? " pool" : " no pool");
    }
  }
}

// A range that leaves the 6-row image is refused whole, not clipped: 4 to 8 must not even convert
// rows 4 and 5. Reversed ranges, null frames and a null record must be ignored too.
TEST_P(ConvertTask, BandOutsideTheImageConvertsNothing) {
  const TaskCase& k = GetParam();
  OwnedFrame src = MakeFrame(k.sf, 20, 6, 1);
  OwnedFrame dst = MakeFrame(k.df, 20, 6, 2);
  const auto before = Planes(dst);
  const u8 alpha = 1;
  ImgCvtBand bands[] = {{&src.frame, &dst.frame, 4, 8, &alpha},
                        {&src.frame, &dst.frame, -2, 2, &alpha},
                        {&src.frame, &dst.frame, 4, 2, &alpha},
                        {nullptr, &dst.frame, 0, 6, &alpha},
                        {&src.frame, nullptr, 0, 6, &alpha}};
  for (ImgCvtBand& b : bands) k.task(&b);
  k.task(nullptr);
  EXPECT_EQ(Planes(dst), before);
}

// GoogleTest needs unique suffixes made of letters, digits and underscores; the first row gives
// Cvt801To201.
std::string TaskName(const ::testing::TestParamInfo<TaskCase>& i) { return std::string("Cvt") + i.param.name; }
INSTANTIATE_TEST_SUITE_P(AllTasks, ConvertTask, ::testing::ValuesIn(kTasks), TaskName);

// A null alpha pointer in the record must act like alpha 255 in the direct call. The copy is taken
// before the task runs, so both start equal.
TEST(ConvertTaskAlpha, NullAlphaGivesOpaque) {
  OwnedFrame src = MakeFrame(0x801, 18, 4, 1);
  OwnedFrame a = MakeFrame(0x305, 18, 4, 2), b = Copy(a);
  ImgCvtBand band = {&src.frame, &a.frame, 0, 4, nullptr};
  ImgPrim_Cvt801To305Task(&band);
  ASSERT_EQ(ImgPrim_Cvt801To305(&src.frame, &b.frame, 255), 0);
  EXPECT_EQ(a.storage[0], b.storage[0]);
}

TEST(ConvertTaskRows, BandOfRowsFourToSixLeavesRowSix) {
  // Rows 4..6 of a 7-row 0x801 image: rows 4 and 5 converted, row 6 untouched.
  OwnedFrame src = MakeFrame(0x801, 21, 7, 3);
  OwnedFrame dst = MakeFrame(0x201, 21, 7, 4);
  OwnedFrame whole = Copy(dst);
  ASSERT_EQ(ImgPrim_Cvt801To201(&src.frame, &whole.frame), 0);
  ImgCvtBand band = {&src.frame, &dst.frame, 4, 7, nullptr};
  ImgPrim_Cvt801To201Task(&band);
  const int pitch = dst.frame.iPitch[0];
  const OwnedFrame fresh = MakeFrame(0x201, 21, 7, 4);  // the bytes dst started with
  for (int r = 0; r < 7; ++r) {
    // Rows 0 to 3 and row 6 must still hold their starting bytes. The comparison spans the full
    // pitch, so padding counts too.
    const std::vector<u8>& ref = (r == 4 || r == 5) ? whole.storage[0] : fresh.storage[0];
    EXPECT_TRUE(std::equal(dst.storage[0].begin() + r * pitch, dst.storage[0].begin() + (r + 1) * pitch,
                           ref.begin() + r * pitch))
        << "row " << r;
  }
}

}  // namespace
