// Chroma fusion thread with one-level blend stages: one-hot weights give the
// reference's chroma, the whole thread against a loop written from its
// rules, the weight thresholds, its status through the join, failures in
// turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "support/threads_alive.h"
#include "common/worker_pool.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "hdrpipe/hdr_chroma.h"
#include "hdrpipe/hdr_engine.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// One-level blend: the per-pixel weighted mean, times 16.
int g_blendCalls = 0;
// Raised only around the run in ThreadFollowsItsRules, whose Reference adds the same 3; elsewhere
// both level counts must give the same mean.
bool g_markLevels = false;
// A nonzero value makes MeanBlend return at once, before it writes any output, which stands in for
// a blend failing inside the thread.
i32 g_blendStatus = 0;
// Rewritten by each MeanBlend call that gets past the status check, so after a run they hold the
// weights of the last call, packed at the image width without pitch padding.
std::vector<u8> g_seenWA, g_seenWB;
// Test double for the blend stage. A comes as an image, but b, both weights and the output come as
// plane arrays with pitch arrays, of which only entry 0 is used. It counts the call first, so
// failed calls are counted as well.
i32 MeanBlend(MemHandle, ImageFrame* A, u8** b, i32* bp, u8** wa, i32* wap, u8** wb, i32* wbp, i16** out, i32* op,
              i32 levels) {
  ++g_blendCalls;
  if (g_blendStatus) return g_blendStatus;
  EXPECT_TRUE(levels == 0 || levels == 1);
  const int w = A->iWidth, h = A->iHeight;
  g_seenWA.assign(size_t(w) * h, 0);
  g_seenWB.assign(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = A->pu8Plane[0][y * A->iPitch[0] + x], bb = b[0][y * bp[0] + x];
      const int s1 = wa[0][y * wap[0] + x], s2 = wb[0][y * wbp[0] + x];
      g_seenWA[y * w + x] = u8(s1);
      g_seenWB[y * w + x] = u8(s2);
      const int s = s1 + s2;
      // Adding s / 2 rounds to nearest, and a zero weight sum falls back to b rather than dividing
      // by zero. With weights 64 and 191, a = 100 and bb = 200: (6400 + 38200 + 127) / 255 = 175.
      int v = s == 0 ? bb : (s1 * a + s2 * bb + s / 2) / s;
      // The many-level call is told apart: 3 brighter (the thread's Q blend
      // must take it where Q is high and the one-level mean elsewhere).
      if (levels == 0 && g_markLevels) v = std::min(255, v + 3);
      // The output pitch op counts bytes, so the row offset is added to a byte pointer before the
      // cast back to i16. The largest value, 16 * 255 = 4080, fits an i16.
      reinterpret_cast<i16*>(reinterpret_cast<u8*>(out[0]) + y * op[0])[x] = i16(16 * v);
    }
  return 0;
}
// Undoes the factor 16 of MeanBlend exactly: 175 is stored as 2800, and (2800 + 8) >> 4 is 175
// again. Unlike the blend's output pitch, sp counts i16 elements, because it indexes an i16
// pointer.
void ToU8(const i16* src, i32 w, i32 h, i32 sp, u8* dst, i32 dp) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = (src[y * sp + x] + 8) >> 4;
      dst[y * dp + x] = u8(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}
const HdrChromaStages kStages{MeanBlend, ToU8};

// A context with the images the chroma thread reads and writes, all allocated from one private
// memory manager so that Used() can show a leak. Index 1 is the bright reference frame (R in the
// tests) and index 0 the dark frame (K). The prefer masks start at zero, so weights follow luma
// alone until a test marks a region.
struct Scene {
  std::vector<u8> block;
  MemHandle mem;
  HdrContext* ctx = nullptr;
  int ws, hs;
  Scene(int w, int h, uint32_t seed) : block(size_t(32) << 20), ws(w), hs(h) {
    mem = MMemMgrCreate(block.data(), block.size());
    HdrEngine_Create(mem, &ctx);
    for (int i = 0; i < 2; ++i) {
      HdrImage_Create(&ctx->workImage[i], w, h, HDR_FMT_YUV444_3P, mem);
      HdrImage_Create(&ctx->diffImage[i], w, h, HDR_FMT_YUV444_3P, mem);
      HdrImage_Create(&ctx->fusionWeight[i], w, h, HDR_FMT_GRAY8, mem);
      Fill(ctx->workImage[i], seed + i);
      Fill(ctx->fusionWeight[i], seed + 7 + i);
      // The difference images start as random bytes, so a plane the thread fails to write cannot
      // match the expected values by luck of being zero.
      Fill(ctx->diffImage[i], seed + 9 + i);
    }
    HdrImage_Create(&ctx->toneOutput, w, h, HDR_FMT_YUV444_3P, mem);
    HdrImage_Create(&ctx->darkPreferMask, w, h, HDR_FMT_GRAY8, mem);
    HdrImage_Create(&ctx->brightPreferMask, w, h, HDR_FMT_GRAY8, mem);
    Fill(ctx->toneOutput, seed + 3);
    Zero(ctx->darkPreferMask);
    Zero(ctx->brightPreferMask);
    ctx->brightIndex = 1;
    ctx->darkIndex = 0;
  }
  // The images and the context go back to the manager before it is destroyed. The block under it
  // is a member, so it is released only after this body has finished.
  ~Scene() {
    for (int i = 0; i < 2; ++i) {
      HdrImage_Free(&ctx->workImage[i], mem);
      HdrImage_Free(&ctx->diffImage[i], mem);
      HdrImage_Free(&ctx->fusionWeight[i], mem);
    }
    HdrImage_Free(&ctx->toneOutput, mem);
    HdrImage_Free(&ctx->darkPreferMask, mem);
    HdrImage_Free(&ctx->brightPreferMask, mem);
    HdrEngine_Destroy(mem, ctx);
    MMemMgrDestroy(mem);
  }
  // Fills whole pitches, padding included. Multiplying the seed by 3 leaves room for three planes:
  // seed 5 uses 15, 16 and 17, and seed 6 starts at 18, so neighbouring images get different
  // random seeds.
  static void Fill(ImageFrame* f, uint32_t seed) {
    i32 ph[3], n;
    HdrImage_PlaneLayout(f, ph, &n);
    for (int p = 0; p < n; ++p) {
      const std::vector<u8> r = vltest::RandomBytes(size_t(f->iPitch[p]) * ph[p], seed * 3 + p);
      std::copy(r.begin(), r.end(), f->pu8Plane[p]);
    }
  }
  static void Zero(ImageFrame* f) { std::fill(f->pu8Plane[0], f->pu8Plane[0] + f->iPitch[0] * f->iHeight, 0); }
  size_t Used() const {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(mem, &u, &l);
    return u;
  }
  u8& At(ImageFrame* f, int p, int y, int x) { return f->pu8Plane[p][y * f->iPitch[p] + x]; }
  // Starts the thread, waits for it and returns the status it ended with. A refused start is
  // reported by the expectation, separately from that status.
  i32 Run() {
    EXPECT_EQ(HdrChroma_Start(mem, ctx, &kStages), HDR_OK);
    return HdrChroma_Join(mem, ctx);
  }
};

int Sat(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

TEST(HdrChroma, AlphaBlendRule) {
  const cv::Mat a = vltest::RandomPlane(20, 6, 1), b = vltest::RandomPlane(20, 6, 2);
  cv::Mat w = vltest::RandomPlane(20, 6, 3);
  w.at<u8>(0, 0) = 255;
  w.at<u8>(0, 1) = 0;
  cv::Mat out(6, 20, CV_8UC1);
  HdrPlane_AlphaBlend(a.ptr<u8>(), b.ptr<u8>(), out.ptr<u8>(), w.ptr<u8>(), 20, 6, 20);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) {
      const int ww = w.at<u8>(y, x);
      // Doubling before dividing by 510 gives v / 255 rounded to nearest in integers. For a = 100,
      // b = 200 and weight 64: v = 6400 + 38200 = 44600, and (89200 + 255) / 510 = 175. Weights
      // 255 and 0 must return a and b unchanged, which the two checks after the loop pin.
      EXPECT_EQ(out.at<u8>(y, x), std::min(255, ((a.at<u8>(y, x) * ww + b.at<u8>(y, x) * (255 - ww)) * 2 + 255) / 510));
    }
  EXPECT_EQ(out.at<u8>(0, 0), a.at<u8>(0, 0));
  EXPECT_EQ(out.at<u8>(0, 1), b.at<u8>(0, 1));
}

TEST(HdrChroma, OneHotWeightsGiveTheReferenceChroma) {
  Scene s(40, 32, 5);
  ImageFrame* R = s.ctx->workImage[1];
  ImageFrame* K = s.ctx->workImage[0];
  // With weights 0 and 255 the mean is R's chroma itself, at either level count. The difference to
  // R is then zero and stays zero through the final noise step, so diffImage[1] must read 128, the
  // code for no difference.
  for (int y = 0; y < s.hs; ++y)
    for (int x = 0; x < s.ws; ++x) s.At(R, 0, y, x) = u8(x % 64);  // luma below 64: WA 0, WB 255
  ASSERT_EQ(s.Run(), 0);
  for (int y = 0; y < s.hs; ++y)
    for (int x = 0; x < s.ws; ++x)
      for (int p = 1; p <= 2; ++p) {
        ASSERT_EQ(s.At(s.ctx->toneOutput, p, y, x), s.At(R, p, y, x)) << x << "," << y;
        ASSERT_EQ(s.At(s.ctx->diffImage[1], p, y, x), 128);
        ASSERT_EQ(s.At(s.ctx->diffImage[0], p, y, x), Sat(s.At(R, p, y, x) - s.At(K, p, y, x) + 128));
      }
  // The counter is not reset between tests, so only divisibility is checked: two chroma planes,
  // each blended at two level counts, add four calls a run.
  EXPECT_EQ(g_blendCalls % 4, 0);
}

// The thread from its rules, with the blends of the test stage.
struct RefOut {
  std::vector<u8> fu, fv, dru, drv, dku, dkv, wa, wb;
};
// Computes the expected planes from the scene's inputs without changing them. It must be called
// before the run, which overwrites the chroma of toneOutput and diffImage. Dilation and box blur
// are the library's own functions, so the test checks where they are applied, not their
// arithmetic.
RefOut Reference(Scene& s) {
  HdrContext* c = s.ctx;
  ImageFrame* R = c->workImage[1];
  ImageFrame* K = c->workImage[0];
  const int ws = s.ws, hs = s.hs, n = ws * hs;
  cv::Mat Q(hs, ws, CV_8UC1), WA(hs, ws, CV_8UC1), WB(hs, ws, CV_8UC1);
  for (int y = 0; y < hs; ++y)
    for (int x = 0; x < ws; ++x) {
      // The bright mask wins over the dark one and counts as 255 for any nonzero value, while the
      // dark mask keeps its own value. The weights below ask only whether q is nonzero; its size
      // matters later, in Q.
      const int q = s.At(c->brightPreferMask, 0, y, x) ? 255 : s.At(c->darkPreferMask, 0, y, x);
      Q.at<u8>(y, x) = u8(q);
      const int r = s.At(R, 0, y, x);
      int wa, wb;
      // In each branch wa + wb is 255. By luma, the dark frame's weight is 0 up to 64, rises by 1
      // a step to 127 at 191, then by 2 a step from 128 at 192 to 254 at 255, so the reference
      // keeps a weight of at least 1. Inside a prefer region the fusion weight replaces this
      // curve.
      if (q) {
        wb = s.At(c->fusionWeight[1], 0, y, x);
        wa = 255 - wb;
      } else if (r < 64) {
        wa = 0;
        wb = 255;
      } else if (r <= 191) {
        wa = r - 64;
        wb = 255 - (r - 64);
      } else {
        wa = 2 * r - 256;
        wb = 511 - 2 * r;
      }
      WA.at<u8>(y, x) = u8(wa);
      WB.at<u8>(y, x) = u8(wb);
    }
  // Q is widened and softened only after the weights were taken from its raw values. The weights
  // therefore switch at the region's edge, while the mix of the two blends fades across it.
  HdrMask_Dilate(Q.ptr<u8>(), ws, ws, hs, 16);
  HdrBoxBlur_U8(0, Q.ptr<u8>(), ws, hs, ws, 16, 1);
  RefOut o;
  o.wa.assign(WA.datastart, WA.dataend);
  o.wb.assign(WB.datastart, WB.dataend);
  std::vector<int> AU(n), AV(n);
  for (int y = 0; y < hs; ++y)
    for (int x = 0; x < ws; ++x) {
      const int m = s.At(K, 0, y, x), f = s.At(c->toneOutput, 0, y, x);
      int au = s.At(K, 1, y, x), av = s.At(K, 2, y, x);
      // A dark luma of 0 keeps its chroma as it is; the scaling below divides by m.
      if (m) {
        // The target luma t is held between a quarter of m and 2.5 times m. For m = 40 and f =
        // 200, t becomes 100; the middle branch gives sv = (40 * 60 + 100 * 68 + 64) >> 7 = 72,
        // and the gain is a / m = 56 / 40, which turns a chroma offset of 20 into 28.
        int t = 2 * f <= 5 * m ? f : (5 * m) >> 1, sv;
        if (64 * t < 16 * m) {
          t = (16 * m) >> 6;
          sv = (t * (m + 64 - t) + 32) >> 6;
        } else if (m <= t) {
          // For a brighter target, sv stays at m up to t = 31, then moves linearly towards t and
          // reaches it at t = 160.
          sv = t <= 31 ? m : (m * (128 - std::min(t - 32, 128)) + t * std::min(t - 32, 128) + 64) >> 7;
        } else {
          sv = t < 64 ? (t * (m + 64 - t) + 32) >> 6 : m;
        }
        const int a = (m + sv) >> 1, u = au - 128, v = av - 128;
        // Scales by a / m and rounds to nearest. Integer division truncates towards zero, so the
        // half is added or subtracted by sign; this keeps +20 and -20 symmetric at +28 and -28.
        auto sc = [&](int d) { return d >= 0 ? (2 * a * d + m) / (2 * m) : (2 * a * d - m) / (2 * m); };
        int u2 = sc(u), v2 = sc(v);
        // Near grey, a brightening gain is eased in so that faint colour noise is not amplified in
        // full. With m = 64 and a = 112 an offset of 2 scales to 4, and (2 * 6 + 4 * 2 + 4) >> 3 =
        // 3 lies between them. At an offset of 8 the full gain applies.
        if (std::abs(u) < 8 && std::abs(v) < 8 && m < a) {
          u2 = (u * (8 - std::abs(u)) + u2 * std::abs(u) + 4) >> 3;
          v2 = (v * (8 - std::abs(v)) + v2 * std::abs(v) + 4) >> 3;
        }
        au = Sat(u2 + 128);
        av = Sat(v2 + 128);
      }
      AU[y * ws + x] = au;
      AV[y * ws + x] = av;
    }
  std::vector<int> F[3];
  for (int p = 1; p <= 2; ++p) {
    F[p].resize(n);
    for (int i = 0; i < n; ++i) {
      const int y = i / ws, x = i % ws, a = p == 1 ? AU[i] : AV[i], b = s.At(R, p, y, x);
      const int w1 = WA.at<u8>(y, x), w2 = WB.at<u8>(y, x), sum = w1 + w2;
      const int mean = sum == 0 ? b : (w1 * a + w2 * b + sum / 2) / sum;
      const int many = std::min(255, mean + 3);
      const int q = Q.at<u8>(y, x);
      // Q chooses between the two blends with the rounding AlphaBlendRule checks: 0 takes the
      // one-level mean, 255 the marked one.
      F[p][i] = std::min(255, ((many * q + mean * (255 - q)) * 2 + 255) / 510);
    }
  }
  cv::Mat G(hs, ws, CV_8UC1);
  for (int y = 0; y < hs; ++y)
    for (int x = 0; x < ws; ++x) G.at<u8>(y, x) = s.At(c->fusionWeight[1], 0, y, x);
  HdrBoxBlur_U8(0, G.ptr<u8>(), ws, hs, ws, 8, 1);
  // Shrinks a difference towards zero by 4, times g; differences from -4 to 4 vanish. The result
  // is mixed with the plain difference by g out of 256: for d = 10 and g = 128, (768 + 1280 + 128)
  // >> 8 = 8, halfway between 10 and 6.
  auto k = [](int d, int g) { return d >= 5 ? g * (d - 4) : (d <= -4 ? g * (d + 4) : 0); };
  o.fu.resize(n); o.fv.resize(n); o.dru.resize(n); o.drv.resize(n); o.dku.resize(n); o.dkv.resize(n);
  for (int i = 0; i < n; ++i) {
    const int y = i / ws, x = i % ws, g = G.at<u8>(y, x);
    int fu = F[1][i], fv = F[2][i];
    int du = fu - s.At(R, 1, y, x), dv = fv - s.At(R, 2, y, x);
    if (g) {
      du = (k(du, g) + du * (256 - g) + 128) >> 8;
      dv = (k(dv, g) + dv * (256 - g) + 128) >> 8;
      fu = Sat(s.At(R, 1, y, x) + du);
      fv = Sat(s.At(R, 2, y, x) + dv);
    }
    o.fu[i] = u8(fu); o.fv[i] = u8(fv);
    o.dru[i] = u8(Sat(du + 128)); o.drv[i] = u8(Sat(dv + 128));
    o.dku[i] = u8(Sat(fu - s.At(K, 1, y, x) + 128)); o.dkv[i] = u8(Sat(fv - s.At(K, 2, y, x) + 128));
  }
  return o;
}

TEST(HdrChroma, ThreadFollowsItsRules) {
  Scene s(48, 40, 11);
  // Prefer regions, a dark frame with zero and near-grey pixels, weight thresholds.
  for (int y = 10; y < 20; ++y)
    for (int x = 5; x < 15; ++x) s.At(s.ctx->darkPreferMask, 0, y, x) = 200;
  for (int y = 25; y < 30; ++y)
    for (int x = 30; x < 40; ++x) s.At(s.ctx->brightPreferMask, 0, y, x) = 1;
  ImageFrame* K = s.ctx->workImage[0];
  ImageFrame* R = s.ctx->workImage[1];
  for (int x = 0; x < 48; ++x) {
    // Row 0 takes the zero-luma path; row 1 has chroma offsets within 7 of grey, which the
    // near-grey easing needs.
    s.At(K, 0, 0, x) = 0;
    s.At(K, 1, 1, x) = u8(128 + (x % 15) - 7);
    s.At(K, 2, 1, x) = u8(128 - (x % 13) + 6);
  }
  const int lumas[] = {63, 64, 191, 192, 255, 0, 128};
  // Row 35 lies outside both prefer regions, so these pixels get their weights from luma and test
  // both sides of each threshold.
  for (int i = 0; i < 7; ++i) s.At(R, 0, 35, 2 + i) = u8(lumas[i]);
  const RefOut want = Reference(s);
  g_markLevels = true;
  const i32 rc = s.Run();
  // Lowered before the first assertion, because a failed ASSERT leaves the test and would carry
  // the flag into later tests.
  g_markLevels = false;
  ASSERT_EQ(rc, 0);
  const int ws = s.ws;
  for (int i = 0; i < ws * s.hs; ++i) {
    const int y = i / ws, x = i % ws;
    ASSERT_EQ(s.At(s.ctx->toneOutput, 1, y, x), want.fu[i]) << x << "," << y;
    ASSERT_EQ(s.At(s.ctx->toneOutput, 2, y, x), want.fv[i]) << x << "," << y;
    ASSERT_EQ(s.At(s.ctx->diffImage[1], 1, y, x), want.dru[i]) << x << "," << y;
    ASSERT_EQ(s.At(s.ctx->diffImage[1], 2, y, x), want.drv[i]) << x << "," << y;
    ASSERT_EQ(s.At(s.ctx->diffImage[0], 1, y, x), want.dku[i]) << x << "," << y;
    ASSERT_EQ(s.At(s.ctx->diffImage[0], 2, y, x), want.dkv[i]) << x << "," << y;
  }
  // The weights the blend saw at the named lumas (no prefer region there).
  const int wantWA[] = {0, 0, 127, 128, 254, 0, 64}, wantWB[] = {255, 255, 128, 127, 1, 255, 191};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(g_seenWA[35 * ws + 2 + i], wantWA[i]) << lumas[i];
    EXPECT_EQ(g_seenWB[35 * ws + 2 + i], wantWB[i]) << lumas[i];
  }
  EXPECT_EQ(g_seenWA, want.wa);
}

TEST(HdrChroma, StatusAndFailuresInTurn) {
  Scene s(32, 24, 3);
  const size_t used = s.Used();
  g_blendStatus = 4;
  EXPECT_EQ(HdrChroma_Start(s.mem, s.ctx, &kStages), HDR_OK);
  // The start succeeds even though the blend will fail, since the failure happens on the thread
  // and surfaces only at the join.
  EXPECT_EQ(HdrChroma_Join(s.mem, s.ctx), 4) << "the thread's 4 reaches the process";
  g_blendStatus = 0;
  EXPECT_EQ(s.Used(), used);
  const int threads = vltest::ThreadsAlive();
  long nth = 1;
  // Fails the first allocation, then the second, and so on until a run gets through. The failure
  // may hit the start or the running thread, so either status may carry it, and both paths must
  // return all memory and end the thread.
  for (;; ++nth) {
    i32 rc, st = 0;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrChroma_Start(s.mem, s.ctx, &kStages);
      if (rc == HDR_OK) st = HdrChroma_Join(s.mem, s.ctx);
    }
    EXPECT_EQ(s.Used(), used) << nth;
    EXPECT_EQ(vltest::ThreadsAliveSettled(threads), threads);
    if (rc == HDR_OK && st == 0) break;
    EXPECT_TRUE(rc == HDR_ERR_NOMEM || st == HDR_ERR_NOMEM) << nth << " " << rc << " " << st;
    ASSERT_LT(nth, 100);
  }
  EXPECT_GE(nth, 10) << "block, manager, job, seven images, the thread's own image";
  // With memory available but thread creation refused, the start must undo its own work and leave
  // no job in the context.
  PoolThreadTest_FailCreate(1, 0);
  EXPECT_EQ(HdrChroma_Start(s.mem, s.ctx, &kStages), HDR_ERR_THREAD);
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_EQ(s.Used(), used);
  EXPECT_EQ(s.ctx->chromaJob, nullptr);
}

}  // namespace
