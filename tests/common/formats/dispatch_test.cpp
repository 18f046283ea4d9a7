/*
 * Checks that three ways of converting an image agree: the kernel called directly, the dispatcher
 * ImgPrim_ConvertFormat and the converter object, which runs only pairs that have a slot. kPairs
 * is the reference: one test compares it with the pairs and slots the library lists, and the
 * parameterised test takes each row and compares statuses and bytes. Further tests cover refused
 * calls, conversions there and back, and a Create whose allocations fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/imgprim_convert.h"
#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_dispatch.h"
#include "format_model.h"
#include "support/cpu_tree.h"
#include "support/fixtures.h"

namespace {

typedef i32 (*AnyKernel)(const ImageFrame*, ImageFrame*, u8);
// Gives a kernel without an alpha argument the AnyKernel signature and drops the alpha byte. The
// kernel is a template argument, so each instance is a plain function that the table can point to.
template <i32 (*K)(const ImageFrame*, ImageFrame*)>
i32 A(const ImageFrame* s, ImageFrame* d, u8) {
  return K(s, d);
}

struct Pair {
  u32 src, dst;
  AnyKernel direct;
  bool slot;  // has a task body
};

// D(201, 501, true) becomes {0x201, 0x501, A<ImgPrim_Cvt201To501>, true}. The arguments must be
// bare digits, because they are pasted into both the hex codes and the kernel name. The pair 0x501
// to 0x802 is written out in the table, as its kernel's name does not follow that pattern.
#define D(s, d, t) {0x##s, 0x##d, A<ImgPrim_Cvt##s##To##d>, t}
// For kernels that take the alpha byte themselves; in the table these are the conversions from YUV
// to 0x302 and 0x305.
#define DA(s, d, t) {0x##s, 0x##d, ImgPrim_Cvt##s##To##d, t}
// The 82 served pairs with their kernels; true where the pair has a slot.
const Pair kPairs[] = {
    D(201, 101, false), D(201, 105, false), D(201, 304, false), D(201, 501, true), D(201, 502, false),
    D(201, 503, false), D(201, 504, false), D(201, 601, true), D(201, 603, false), D(201, 801, true),
    D(201, 802, true),
    D(204, 101, false), D(204, 105, false), D(204, 201, false), D(204, 304, false), D(204, 501, false),
    D(204, 502, false), D(204, 503, false), D(204, 504, false), D(204, 601, true), D(204, 603, false),
    D(204, 608, false), D(204, 801, false), D(204, 802, false),
    D(302, 601, true), D(302, 801, true), D(302, 802, true), D(302, 803, true),
    D(305, 201, false), D(305, 501, false), D(305, 601, true), D(305, 801, true), D(305, 802, true),
    D(305, 803, true),
    D(401, 802, false),
    D(501, 201, true), D(501, 204, false), DA(501, 305, false), D(501, 601, false), D(501, 801, false),
    {0x501, 0x802, A<ImgPrim_Packed422ToSemiPlanar420>, false},
    D(601, 201, true), D(601, 204, true), DA(601, 302, true), DA(601, 305, true), D(601, 501, true),
    D(601, 802, true),
    D(602, 501, true), D(602, 601, true), D(602, 801, true), D(602, 802, true), D(602, 803, true),
    D(603, 501, true), D(603, 601, true), D(603, 801, true), D(603, 802, true), D(603, 803, true),
    D(604, 501, true), D(604, 601, true), D(604, 801, true), D(604, 802, true), D(604, 803, true),
    D(605, 201, false), D(605, 204, false), D(605, 802, false),
    D(801, 201, true), DA(801, 302, true), DA(801, 305, true), D(801, 501, false), D(801, 601, true),
    D(801, 802, false),
    D(802, 201, true), D(802, 204, true), DA(802, 302, true), DA(802, 305, true), D(802, 401, false),
    D(802, 501, false), D(802, 601, true), D(802, 805, false),
    DA(803, 302, true), DA(803, 305, true),
    D(805, 802, false),
};
#undef D
#undef DA

constexpr u8 kAlpha = 0x77;

// Compares the full storage of the four planes, sizes and any row padding included, so a write
// beside the image shows up as well.
bool SameImage(const vltest::OwnedFrame& a, const vltest::OwnedFrame& b) {
  for (int p = 0; p < 4; ++p)
    if (a.storage[p] != b.storage[p]) return false;
  return true;
}

TEST(Dispatch, ServesExactlyTheListedPairs) {
  // The count is checked apart from the sets below, where a pair listed twice would vanish.
  ASSERT_EQ(sizeof(kPairs) / sizeof(kPairs[0]), static_cast<size_t>(IMGCVT_DISPATCH_PAIRS));
  std::set<std::pair<u32, u32>> listed, served, slotted;
  for (const Pair& p : kPairs) {
    listed.insert({p.src, p.dst});
    if (p.slot) slotted.insert({p.src, p.dst});
  }
  for (int i = 0; i < IMGCVT_DISPATCH_PAIRS; ++i) {
    u32 s, d;
    ImgPrim_CvtDispatchPair(i, &s, &d);
    served.insert({s, d});
  }
  EXPECT_EQ(served, listed);
  std::set<std::pair<u32, u32>> slots;
  for (int i = 0; i < IMGCVT_SLOTS; ++i) {
    u32 s, d;
    ImgPrim_CvtSlotPair(i, &s, &d);
    slots.insert({s, d});
    // Only the formats are filled in; sizes are zero and planes null. The lookup must work from
    // the two codes alone and return the index the pair came from.
    ImageFrame a{}, b{};
    a.uPixFmt = s;
    b.uPixFmt = d;
    EXPECT_EQ(ImgPrim_CvtTaskIndex(&a, &b), i);
  }
  EXPECT_EQ(slots, slotted);
  // Two slots with the same pair would collapse into one entry and fail here.
  EXPECT_EQ(slots.size(), static_cast<size_t>(IMGCVT_SLOTS));
  // First and last slots in their fixed order.
  u32 s, d;
  ImgPrim_CvtSlotPair(0, &s, &d);
  EXPECT_TRUE(s == 0x802 && d == 0x305);
  ImgPrim_CvtSlotPair(45, &s, &d);
  EXPECT_TRUE(s == 0x201 && d == 0x501);
}

class DispatchPair : public ::testing::TestWithParam<Pair> {
 protected:
  // One converter serves the whole suite, created before its first test and destroyed after its
  // last, so each run also shows that earlier conversions and refusals left it usable.
  static ImgCvtConverter* conv_;
  static void SetUpTestSuite() { conv_ = ImgCvtConverter_Create(0); }
  static void TearDownTestSuite() {
    ImgCvtConverter_Destroy(0, conv_);
    conv_ = nullptr;
  }
};
ImgCvtConverter* DispatchPair::conv_ = nullptr;

// The dispatcher and the converter object give the direct kernel's bytes,
// with odd and even sizes (bands of whole row pairs, the last taking an odd
// row); pairs without a slot are refused by the converter, untouched.
TEST_P(DispatchPair, DispatcherAndConverterEqualTheDirectKernel) {
  const Pair& p = GetParam();
  ASSERT_NE(conv_, nullptr);
  for (auto size : {std::pair<int, int>{36, 12}, {37, 7}, {20, 2}, {64, 40}}) {
    const int w = size.first, h = size.second;
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    vltest::OwnedFrame src = vltest::MakeFrame(p.src, w, h, w * 7 + h, 3);
    // All three destinations start with the same bytes, so whatever a kernel leaves alone compares
    // equal.
    const vltest::OwnedFrame blank = vltest::MakeFrame(p.dst, w, h, 5, 2);
    vltest::OwnedFrame direct = blank, viaDispatch = blank, viaConverter = blank;
    // Each copy must point into its own storage; with blank's pointers the three runs would write
    // to the same memory. Null planes stay null.
    for (vltest::OwnedFrame* f : {&direct, &viaDispatch, &viaConverter})
      for (int k = 0; k < 4; ++k)
        if (f->frame.pu8Plane[k]) f->frame.pu8Plane[k] = f->storage[k].data();
    // The kernel's own status is the yardstick: a size it refuses has to be refused with the same
    // code by the other two.
    const i32 want = p.direct(&src.frame, &direct.frame, kAlpha);
    EXPECT_EQ(ImgPrim_ConvertFormat(&src.frame, &viaDispatch.frame, kAlpha), want);
    EXPECT_TRUE(SameImage(direct, viaDispatch));
    const u8 alpha = kAlpha;
    const i32 run = ImgCvtConverter_Run(conv_, &src.frame, &viaConverter.frame, &alpha);
    if (p.slot) {
      EXPECT_EQ(run, want);
      EXPECT_TRUE(SameImage(direct, viaConverter));
    } else {
      EXPECT_EQ(run, IMGPRIM_ERR_UNSUPPORTED);
      EXPECT_TRUE(SameImage(blank, viaConverter));
    }
  }
}

// Test names may hold only letters, digits and underscores and must be unique; 0x201 to 0x501
// gives x201_to_x501.
std::string PairName(const ::testing::TestParamInfo<Pair>& i) {
  char b[32];
  std::snprintf(b, sizeof b, "x%03X_to_x%03X", i.param.src, i.param.dst);
  return b;
}

INSTANTIATE_TEST_SUITE_P(All82, DispatchPair, ::testing::ValuesIn(kPairs), PairName);

TEST(Converter, RefusalsAndDefaultAlpha) {
  ImgCvtConverter* c = ImgCvtConverter_Create(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ownsPool, 1);
  EXPECT_EQ(c->bandCount, 4 * static_cast<i32>(WorkerPool_GetThreadCount(c->pool)));
  // A pair that is not served: -2 from both, destination untouched.
  vltest::OwnedFrame s = vltest::MakeFrame(0x201, 16, 8, 1), d = vltest::MakeFrame(0x201, 16, 8, 2);
  const std::vector<u8> before = d.storage[0];
  // A format converted to itself is not in the table, so the call is refused rather than treated
  // as a copy.
  EXPECT_EQ(ImgPrim_ConvertFormat(&s.frame, &d.frame, 0), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgCvtConverter_Run(c, &s.frame, &d.frame, nullptr), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(d.storage[0], before);
  EXPECT_EQ(ImgPrim_ConvertFormat(nullptr, &d.frame, 0), IMGPRIM_ERR_NULL);
  EXPECT_EQ(ImgCvtConverter_Run(nullptr, &s.frame, &d.frame, nullptr), IMGPRIM_ERR_NULL);
  EXPECT_EQ(ImgCvtConverter_Run(c, &s.frame, nullptr, nullptr), IMGPRIM_ERR_NULL);
  // Null alpha: the default alpha byte.
  vltest::OwnedFrame nv = vltest::MakeFrame(0x802, 16, 8, 3), rgba = vltest::MakeFrame(0x305, 16, 8, 4);
  ASSERT_EQ(ImgCvtConverter_Run(c, &nv.frame, &rgba.frame, nullptr), 0);
  EXPECT_EQ(fmtmodel::ReadRgb(rgba.frame, 5, 3).a, IMGCVT_DEFAULT_ALPHA);
  // A conversion the kernel refuses in every band (width 1) is reported and
  // writes nothing.
  ImageFrame thin = rgba.frame;
  // thin has its own width but shares the plane pointers, so a stray write would land in
  // rgba.storage, which is compared below.
  thin.iWidth = 1;
  const std::vector<u8> kept = rgba.storage[0];
  EXPECT_EQ(ImgCvtConverter_Run(c, &nv.frame, &thin, nullptr), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(rgba.storage[0], kept);
  EXPECT_EQ(ImgCvtConverter_Destroy(0, c), 0);
  EXPECT_EQ(ImgCvtConverter_Destroy(0, nullptr), IMGPRIM_ERR_NULL);
}

// Round trips through the converter: 0x601 <-> 0x802 and 0x801 <-> 0x802
// (via 0x601) give the bytes back; 0x802 -> 0x805 -> 0x802 keeps uniform chroma.
TEST(Converter, RoundTrips) {
  ImgCvtConverter* c = ImgCvtConverter_Create(0);
  ASSERT_NE(c, nullptr);
  const int w = 48, h = 20;
  vltest::OwnedFrame i420 = vltest::MakeFrame(0x601, w, h, 1, 0), nv21 = vltest::MakeFrame(0x802, w, h, 2, 0);
  // The seeds differ, so back can match i420 only if the conversions wrote it.
  vltest::OwnedFrame back = vltest::MakeFrame(0x601, w, h, 3, 0);
  ASSERT_EQ(ImgCvtConverter_Run(c, &i420.frame, &nv21.frame, nullptr), 0);
  ASSERT_EQ(ImgCvtConverter_Run(c, &nv21.frame, &back.frame, nullptr), 0);
  for (int p = 0; p < 3; ++p) {
    const size_t bytes = static_cast<size_t>(i420.frame.iPitch[p]) * (p ? h / 2 : h);
    EXPECT_EQ(0, std::memcmp(i420.storage[p].data(), back.storage[p].data(), bytes)) << p;
  }
  vltest::OwnedFrame nv12 = vltest::MakeFrame(0x801, w, h, 4, 0), mid = vltest::MakeFrame(0x601, w, h, 5, 0);
  vltest::OwnedFrame nv21b = vltest::MakeFrame(0x802, w, h, 6, 0), nv12b = vltest::MakeFrame(0x601, w, h, 7, 0);
  ASSERT_EQ(ImgCvtConverter_Run(c, &nv12.frame, &mid.frame, nullptr), 0);       // 801 -> 601
  ASSERT_EQ(ImgCvtConverter_Run(c, &mid.frame, &nv21b.frame, nullptr), 0);      // 601 -> 802
  ASSERT_EQ(ImgCvtConverter_Run(c, &nv21b.frame, &nv12b.frame, nullptr), 0);    // 802 -> 601
  // nv12b is a 0x601 frame despite its name, so its bytes cannot be compared directly with the
  // 0x801 source. ReadYuv brings both layouts down to the samples of one pixel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const fmtmodel::Yuv a = fmtmodel::ReadYuv(nv12.frame, x, y), b = fmtmodel::ReadYuv(nv12b.frame, x, y);
      ASSERT_TRUE(a.y == b.y && a.u == b.u && a.v == b.v) << x << "," << y;
    }
  // 802 -> 805 -> 802 through the dispatcher (no slot) on uniform chroma.
  vltest::OwnedFrame u = vltest::MakeFrame(0x802, w, h, 8, 0), q = vltest::MakeFrame(0x805, w, h, 9, 0);
  vltest::OwnedFrame r = vltest::MakeFrame(0x802, w, h, 10, 0);
  // 0x802 stores V first, so 201 is V and 47 is U. 0x805 keeps one pair per 4x4 pixels where 0x802
  // has one per 2x2, so chroma that varies inside a 4x4 block could not come back intact.
  for (size_t k = 0; k + 1 < u.storage[1].size(); k += 2) u.storage[1][k] = 201, u.storage[1][k + 1] = 47;
  ASSERT_EQ(ImgPrim_ConvertFormat(&u.frame, &q.frame, 0), 0);
  ASSERT_EQ(ImgPrim_ConvertFormat(&q.frame, &r.frame, 0), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const fmtmodel::Yuv a = fmtmodel::ReadYuv(u.frame, x, y), b = fmtmodel::ReadYuv(r.frame, x, y);
      ASSERT_TRUE(a.y == b.y && b.u == 47 && b.v == 201) << x << "," << y;
    }
  EXPECT_EQ(ImgCvtConverter_Destroy(0, c), 0);
}

// Create that cannot allocate the converter leaves nothing behind: the pool
// is destroyed (AddressSanitizer's leak check sees it) and the processors it
// switched on are switched off again.
TEST(Converter, FailedCreateRestoresTheProcessors) {
  vltest::FakeCpuTree tree("1010");
  ASSERT_TRUE(tree.ok());
  CpuControl_SetWriteEnabled(1);
  int failures = 0;
  // Each round moves the failing allocation one further, until Create gets through; every failure
  // before that must leave the processors as they were.
  for (long n = 1;; ++n) {
    ImgCvtConverter* c;
    {
      // The inner block ends the forced failure before States and Destroy run, so that it can hit
      // nothing but Create.
      vltest::AllocFailure fail(n);
      c = ImgCvtConverter_Create(0);
    }
    if (c) {
      EXPECT_EQ(tree.States(), "1111");
      EXPECT_EQ(ImgCvtConverter_Destroy(0, c), 0);
      // Destroy has to bring back the state Create found, with the first and third processors
      // still on.
      EXPECT_EQ(tree.States(), "1010");
      break;
    }
    ++failures;
    EXPECT_EQ(tree.States(), "1010") << n;
  }
  // At least two rounds must have failed, or the clean-up after a later allocation would have gone
  // untested.
  EXPECT_GE(failures, 2);
}

}  // namespace
