// HDR engine entry layer: curve tables against the sRGB rules in double
// precision, context lifecycle, the process entry's checks, the mask AND.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_engine.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// The sRGB curve to linear light: a straight segment near black, a power curve above it. Code 1 of
// 255 falls on the straight part: 4095 * (1 / 255) / 12.92 = 1.24, which rounds to the 1 pinned
// below.
double Decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
// The inverse of Decode, with its threshold on the linear side.
double Encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }
// Rounds halves up, which is enough here because the curve values are not negative.
int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

TEST(HdrEngineTables, CurvesFollowTheSrgbRules) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(srgbDecode8[i], Round(4095 * Decode(i / 255.0))) << i;
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(srgbDecode10[i], Round(4095 * Decode(i / 1023.0))) << i;
  for (int i = 0; i < 4096; ++i) EXPECT_EQ(srgbEncode12[i], Round(255 * Encode(i / 4095.0))) << i;
  EXPECT_EQ(srgbDecode8[1], 1);
  EXPECT_EQ(srgbDecode8[64], 210);
  EXPECT_EQ(srgbDecode8[128], 884);
  EXPECT_EQ(srgbDecode8[255], 4095);
  EXPECT_EQ(srgbDecode10[2], 1);
  EXPECT_EQ(srgbDecode10[512], 878);
  EXPECT_EQ(srgbEncode12[1024], 137);
  EXPECT_EQ(srgbEncode12[2048], 188);
  // Each 8-bit code must survive the trip through 12-bit linear light, so no two codes may share a
  // decoded value, even in the darks where the steps are smallest.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(srgbEncode12[srgbDecode8[v]], v) << v;
}

struct Arena : vltest::MemArena {
  Arena() : MemArena(1 << 20) {}
};

TEST(HdrEngine, CreateCheckSetFacesDestroy) {
  Arena arena;
  HdrContext* ctx = nullptr;
  ASSERT_EQ(HdrEngine_Create(arena.h(), &ctx), HDR_OK);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->magic, 2333u);
  // These compare addresses: the context refers to the shared tables instead of holding its own
  // copies.
  EXPECT_EQ(ctx->srgbDecode8, srgbDecode8);
  EXPECT_EQ(ctx->srgbDecode10, srgbDecode10);
  EXPECT_EQ(ctx->srgbEncode12, srgbEncode12);
  EXPECT_EQ(ctx->faces.count, 0);
  EXPECT_EQ(ctx->workImage[0], nullptr);
  EXPECT_EQ(HdrEngine_CheckHandle(ctx), HDR_OK);

  IntRect boxes[2] = {{1, 2, 30, 40}, {5, 6, 7, 8}};
  i32 codes[2] = {1, 4};
  HdrFaceList list{2, boxes, codes};
  EXPECT_EQ(HdrEngine_SetFaces(ctx, &list), HDR_OK);
  EXPECT_EQ(ctx->faces.count, 2);
  // The context keeps the caller's pointers, not copies of the arrays, so both arrays must outlive
  // any use of the face list.
  EXPECT_EQ(ctx->faces.rects, boxes);
  EXPECT_EQ(ctx->faces.orientations, codes);
  EXPECT_EQ(HdrEngine_SetFaces(ctx, nullptr), HDR_OK);  // keeps the stored list
  EXPECT_EQ(ctx->faces.count, 2);
  EXPECT_EQ(ctx->faces.rects, boxes);

  // One wrong digit in the magic must make each entry point refuse the context. Destroy refuses
  // too and frees nothing, so the value is restored before the real release.
  ctx->magic = 2332;
  EXPECT_EQ(HdrEngine_CheckHandle(ctx), HDR_ERR_MAGIC);
  EXPECT_EQ(HdrEngine_SetFaces(ctx, &list), HDR_ERR_MAGIC);
  const size_t used = arena.Used();
  EXPECT_EQ(HdrEngine_Destroy(arena.h(), ctx), HDR_ERR_MAGIC);
  EXPECT_EQ(arena.Used(), used) << "a context with a bad magic is not freed";
  ctx->magic = 2333;
  EXPECT_EQ(HdrEngine_Destroy(arena.h(), ctx), HDR_OK);
  EXPECT_EQ(arena.Used(), 0u);
  EXPECT_EQ(HdrEngine_CheckHandle(nullptr), HDR_ERR_MAGIC);

  // A marker address that is only compared, not dereferenced. It shows that a failed create leaves
  // the caller's pointer alone.
  HdrContext* untouched = reinterpret_cast<HdrContext*>(16);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrEngine_Create(arena.h(), &untouched), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(untouched, reinterpret_cast<HdrContext*>(16));
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(HdrEngine, VersionRecord) {
  const VersionInfo* v = HdrEngine_GetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->iMajor, 2);
  EXPECT_EQ(v->iMinor, 3);
  EXPECT_EQ(v->iBuild, 12523);
  EXPECT_EQ(v->iRevision, 11);
  // The string repeats the four numbers checked above, so the fields and the string have to change
  // together.
  EXPECT_STREQ(v->pszVersion, "Qentrix_Tonalis_2.3.12523.11");
  EXPECT_STREQ(v->pszBuildDate, "06/27/2019");
  EXPECT_NE(v->pszCopyright, nullptr);
}

// Frames whose format stops the two-frame process at its first check (22)
// show that a call got past the entry layer.
struct Frames {
  ImageFrame f[2]{};
  ImageFrame out{};
  explicit Frames(u32 fmt0, u32 fmt1 = 0x802, int w0 = 160, int h0 = 160, int w1 = 160, int h1 = 160,
                  u32 outFmt = 0x802, int wo = 160, int ho = 160) {
    f[0].uPixFmt = fmt0; f[0].iWidth = w0; f[0].iHeight = h0;
    f[1].uPixFmt = fmt1; f[1].iWidth = w1; f[1].iHeight = h1;
    out.uPixFmt = outFmt; out.iWidth = wo; out.iHeight = ho;
  }
};

TEST(HdrEngine, ProcessChecksTheModeWordThenTheCount) {
  Arena arena;
  HdrContext* ctx = nullptr;
  ASSERT_EQ(HdrEngine_Create(arena.h(), &ctx), HDR_OK);
  Frames fr(0x803);
  HdrProcParam p{20, -10, 0, 0, 0, 0, 30, 6, 0};
  struct {
    i64 mode;
    u32 count;
    i64 want;
  } cases[] = {
      {0x000, 2, 22}, {0x100, 2, 22}, {0x200, 2, 22}, {0x400, 2, 22}, {0x600, 2, 22},
      {0x300, 2, 2},  {0x500, 2, 2},  {0x700, 2, 2},  {0x800, 2, 2},  {0x001, 2, 2},  {-0x100, 2, 2},
      {0x000, 1, 2},  {0x600, 3, 2},  {0x100, 0, 2},  {0x300, 1, 2},
  };
  // A want of 22 means the mode word and count were accepted and the frame format stopped the
  // call; 2 means the entry layer refused it. Of the bits tried, 0x200 and 0x400 combine, but
  // 0x100 goes with neither, and a low bit or a negative word is refused.
  for (const auto& c : cases) {
    p.lGhostLevel = c.mode;
    EXPECT_EQ(HdrEngine_Process(arena.h(), ctx, fr.f, c.count, &fr.out, &p, 7, 9), c.want)
        << std::hex << c.mode << " count " << c.count;
  }
  ctx->magic = 1;
  p.lGhostLevel = 0;
  // Mode and count are valid here and the format would give 22, so the magic must be checked
  // before the frames.
  EXPECT_EQ(HdrEngine_Process(arena.h(), ctx, fr.f, 2, &fr.out, &p, 7, 9), HDR_ERR_MAGIC);
  ctx->magic = 2333;
  EXPECT_EQ(HdrEngine_Destroy(arena.h(), ctx), HDR_OK);
}

// Entry checks of the two-frame process: every later stage sizes its buffers
// from frame 0, so frame 1 must match it; the size must be even and 144 or more.
TEST(HdrEngine, TwoFrameEntryChecks) {
  Arena arena;
  HdrContext* ctx = nullptr;
  ASSERT_EQ(HdrEngine_Create(arena.h(), &ctx), HDR_OK);
  HdrProcParam p{20, -10, 0, 0, 0, 0, 30, 6, 0x100};
  struct {
    Frames fr;
    bool passes;
    i64 want;
  } cases[] = {
      {Frames(0x803), false, 22},
      {Frames(0x601), false, 22},
      {Frames(0x802, 0x801), false, 2},
      {Frames(0x801, 0x801, 160, 160, 162, 160, 0x801), false, 2},
      {Frames(0x802, 0x802, 160, 160, 160, 158), false, 2},
      {Frames(0x802, 0x802, 160, 160, 160, 160, 0x801), false, 2},
      {Frames(0x802, 0x802, 144, 144, 144, 144), true, 0},
      {Frames(0x801, 0x801, 144, 146, 144, 146, 0x801), true, 0},
      {Frames(0x802, 0x802, 142, 144, 142, 144), false, 3},
      {Frames(0x802, 0x802, 144, 142, 144, 142), false, 3},
      {Frames(0x802, 0x802, 145, 144, 145, 144), false, 3},
      {Frames(0x802, 0x802, 144, 147, 144, 147), false, 3},
  };
  // A pair in an unsupported format gives 22, a frame or output that does not match gives 2, and
  // an odd size or one below 144 gives 3. The rows with 144 sit exactly on the limit, and 142 is
  // the next even size below it.
  for (auto& c : cases) {
    const i64 rc = HdrEngine_Process(arena.h(), ctx, c.fr.f, 2, &c.fr.out, &p, 0x55, 0);
    // A passing case has no pixels to work on, so its final status is left open; it only must not
    // be one of the entry codes. The stored word, parameters and frame pointer prove that the call
    // got past the checks.
    if (c.passes) {
      EXPECT_NE(rc, 2) << c.fr.f[0].iWidth << "x" << c.fr.f[0].iHeight;
      EXPECT_NE(rc, 3) << c.fr.f[0].iWidth << "x" << c.fr.f[0].iHeight;
      EXPECT_NE(rc, 22);
      EXPECT_EQ(ctx->callerWord, 0x55u);
      EXPECT_EQ(ctx->param.lGhostLevel, 0x100);
      EXPECT_EQ(ctx->frames, c.fr.f);
      // Cleared so that the next passing case cannot succeed on the word left by this one.
      ctx->callerWord = 0;
    } else {
      EXPECT_EQ(rc, c.want) << std::hex << c.fr.f[0].uPixFmt << std::dec << " " << c.fr.f[0].iWidth << "x"
                            << c.fr.f[0].iHeight;
    }
  }
  EXPECT_EQ(HdrEngine_Destroy(arena.h(), ctx), HDR_OK);
}

TEST(HdrMask, AndMatchesOpenCv) {
  for (const cv::Size s : {cv::Size(1, 1), cv::Size(13, 7), cv::Size(64, 3)}) {
    const cv::Mat a = vltest::RandomSparsePlane(s.height, s.width, 5, 1, 255, 40);
    const cv::Mat b = vltest::RandomSparsePlane(s.height, s.width, 6, 1, 255, 40);
    // Three extra columns of 77 show whether the function writes past the width. The second mask
    // gets a different pitch, so mixing up the two pitches would show as well.
    cv::Mat got(s.height, s.width + 3, CV_8UC1, cv::Scalar(77));
    a.copyTo(got(cv::Rect(0, 0, s.width, s.height)));
    cv::Mat bp(s.height, s.width + 5, CV_8UC1, cv::Scalar(0));
    b.copyTo(bp(cv::Rect(0, 0, s.width, s.height)));
    ASSERT_EQ(HdrMask_And(got.ptr<u8>(), s.width, s.height, int(got.step), bp.ptr<u8>(), int(bp.step)), 0);
    cv::Mat want;
    // The masks combine as true or false, not bit by bit, and the result is 0 or 255. Below, 200
    // and 1 share no bits, yet both are nonzero and must give 255.
    cv::bitwise_and(a != 0, b != 0, want);
    EXPECT_EQ(cv::norm(got(cv::Rect(0, 0, s.width, s.height)), want, cv::NORM_INF), 0) << s;
    EXPECT_EQ(cv::countNonZero(got(cv::Rect(s.width, 0, 3, s.height)) != 77), 0);
  }
  u8 m[4] = {0, 9, 200, 1}, o[4] = {5, 0, 1, 255};
  const u8 keep[4] = {0, 9, 200, 1};
  // An empty width or height is a success that leaves the mask as it was.
  EXPECT_EQ(HdrMask_And(m, 0, 1, 4, o, 4), 0);
  EXPECT_EQ(HdrMask_And(m, 4, 0, 4, o, 4), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m[i], keep[i]);
  EXPECT_EQ(HdrMask_And(m, 4, 1, 4, o, 4), 0);
  const u8 want[4] = {0, 0, 255, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m[i], want[i]) << i;
}

}  // namespace
