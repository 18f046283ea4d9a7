// Frame allocation and copies by layout, the job buffer's growth, and bands
// that run when the pool refuses them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/video_ctx.h"
#include "video/vimg_frame.h"
#include "video/vimg_sample.h"

namespace {

using vltest::VideoCtx;

// Chroma sizes round down: the 9 x 7 PIXFMT_YV12 case has 9 * 7 = 63 luma bytes and then chroma
// planes of 4 x 3, so plane 2 starts at 63 + 12. In the two-plane layouts the chroma rows hold
// pairs and keep the luma pitch.
TEST(VideoFrameAlloc, PlanesOfEachLayoutInOneBlock) {
  struct Case {
    u32 fmt;
    int w, h;
    size_t p1, p2;  // plane offsets from plane 0 (0: no plane)
    int pitch0, pitch1;
  } cases[] = {{PIXFMT_NV21, 9, 7, 63, 0, 9, 9},
               {PIXFMT_NV12, 8, 6, 48, 0, 8, 8},
               {PIXFMT_YV12, 9, 7, 63, 63 + 3 * 4, 9, 4},
               {PIXFMT_I420, 8, 6, 48, 48 + 12, 8, 4},
               {PIXFMT_GRAY8, 5, 3, 0, 0, 5, 0}};
  for (const Case& c : cases) {
    ImageFrame f{};
    ASSERT_EQ(VideoImg_FrameAlloc(0, c.w, c.h, c.fmt, &f), VL_OK);
    EXPECT_EQ(f.uPixFmt, c.fmt);
    EXPECT_EQ(f.iWidth, c.w);
    EXPECT_EQ(f.iHeight, c.h);
    EXPECT_EQ(f.iPitch[0], c.pitch0);
    if (c.p1) {
      EXPECT_EQ((size_t)(f.pu8Plane[1] - f.pu8Plane[0]), c.p1);
      EXPECT_EQ(f.iPitch[1], c.pitch1);
    }
    if (c.p2) {
      EXPECT_EQ((size_t)(f.pu8Plane[2] - f.pu8Plane[0]), c.p2);
      EXPECT_EQ(f.iPitch[2], c.pitch1);
    }
    VideoImg_FrameFree(0, &f);
    EXPECT_EQ(f.pu8Plane[0], nullptr);
  }
  // Another format records its size only.
  uint8_t marker = 0;
  // A local's address sits in plane 0, so a call that allocated or cleared planes for this format
  // would show as a changed pointer.
  ImageFrame f{};
  f.pu8Plane[0] = &marker;
  ASSERT_EQ(VideoImg_FrameAlloc(0, 4, 4, PIXFMT_BGR24, &f), VL_OK);
  EXPECT_EQ(f.pu8Plane[0], &marker);
  EXPECT_EQ(f.uPixFmt, (u32)PIXFMT_BGR24);
  EXPECT_EQ(f.iWidth, 4);
  vltest::AllocFailure fail(1);
  ImageFrame g{};
  EXPECT_EQ(VideoImg_FrameAlloc(0, 4, 4, PIXFMT_NV21, &g), VL_NO_MEMORY);
  EXPECT_EQ(g.pu8Plane[0], nullptr);
}

// Frames with their own padded pitches.
struct Frame {
  // These vectors own the bytes and f only points into them, so a copied Frame would still point
  // at the planes of the one it was copied from.
  std::vector<uint8_t> p[3];
  ImageFrame f{};
  Frame(u32 fmt, int w, int h, uint32_t seed, int pad) {
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    const bool three = fmt == PIXFMT_YV12 || fmt == PIXFMT_I420;
    const int rows[3] = {h, h / 2, h / 2};
    // Bytes per row, not samples: at width 10 the three-plane layouts give 10, 5, 5 and the
    // two-plane ones 10, 10, 0. A zero leaves that plane's pointer null and its pitch 0.
    const int bytes[3] = {w, fmt == PIXFMT_GRAY8 ? 0 : (three ? w / 2 : w), three ? w / 2 : 0};
    for (int i = 0; i < 3; ++i) {
      if (!bytes[i]) continue;
      f.iPitch[i] = bytes[i] + pad;
      // The last row ends at its last sample, without padding: 10 x 6 with pad 3 takes 13 * 5 + 10
      // = 75 bytes, not 78. Code that touches the padding after the last row leaves the vector.
      p[i] = vltest::RandomBytes((size_t)f.iPitch[i] * (rows[i] - 1) + bytes[i], seed + i);
      f.pu8Plane[i] = p[i].data();
    }
  }
  // x counts bytes, so callers double it for interleaved chroma. There is no check for a plane the
  // layout lacks.
  uint8_t At(int plane, int y, int x) const { return f.pu8Plane[plane][(size_t)f.iPitch[plane] * y + x]; }
};

// V and U of chroma sample (y, x) of any of the layouts.
void Chroma(const Frame& fr, int y, int x, int* v, int* u) {
  switch (fr.f.uPixFmt) {
    case PIXFMT_NV21:
      *v = fr.At(1, y, 2 * x), *u = fr.At(1, y, 2 * x + 1);
      break;
    case PIXFMT_NV12:
      *u = fr.At(1, y, 2 * x), *v = fr.At(1, y, 2 * x + 1);
      break;
    case PIXFMT_YV12:
      *v = fr.At(1, y, x), *u = fr.At(2, y, x);
      break;
    case PIXFMT_I420:
      *u = fr.At(1, y, x), *v = fr.At(2, y, x);
      break;
    // A source without chroma counts as neutral, so copying PIXFMT_GRAY8 into a layout with chroma
    // must fill both channels with 128.
    default:
      *u = *v = 128;
  }
}

TEST(VideoFrameCopy, LumaAndChromaByBothLayouts) {
  const u32 fmts[] = {PIXFMT_NV21, PIXFMT_NV12, PIXFMT_YV12, PIXFMT_I420, PIXFMT_GRAY8};
  for (u32 sf : fmts)
    for (u32 df : fmts)
      for (int pad : {0, 3}) {
        SCOPED_TRACE(::testing::Message() << std::hex << sf << " -> " << df << " pad " << pad);
        const Frame src(sf, 10, 6, 1, pad);
        // The padding is the reverse of the source's, so the pitches differ in both rounds: 10
        // against 15, then 13 against 10 for luma. A copy that used one pitch for both sides would
        // put rows in the wrong place. The other seed keeps the old contents from passing for a
        // copy.
        Frame dst(df, 10, 6, 9, pad == 0 ? 5 : 0);
        ASSERT_EQ(VideoImg_FrameCopy(&dst.f, &src.f), VL_OK);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 10; ++x) ASSERT_EQ(dst.At(0, y, x), src.At(0, y, x));
        // A grey destination has no chroma to compare, and Chroma would answer 128 for it whatever
        // the source holds.
        if (df == PIXFMT_GRAY8) continue;
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 5; ++x) {
            int sv, su, dv, du;
            Chroma(src, y, x, &sv, &su);
            Chroma(dst, y, x, &dv, &du);
            ASSERT_EQ(dv, sv) << y << "," << x;
            ASSERT_EQ(du, su) << y << "," << x;
          }
      }
}

TEST(VideoFrameCopy, RefusesOtherSizesAndSkipsSharedPlanes) {
  Frame a(PIXFMT_NV21, 8, 4, 1, 0), b(PIXFMT_NV21, 8, 6, 2, 0);
  const std::vector<uint8_t> before = b.p[0];
  EXPECT_EQ(VideoImg_FrameCopy(&b.f, &a.f), VL_BAD_ARG);
  EXPECT_EQ(b.p[0], before);
  Frame c(PIXFMT_NV21, 8, 4, 3, 0);
  c.f.pu8Plane[0] = a.f.pu8Plane[0];  // same luma: left alone, chroma copied
  ASSERT_EQ(VideoImg_FrameCopy(&c.f, &a.f), VL_OK);
  EXPECT_EQ(c.p[1], a.p[1]);
  Frame d(PIXFMT_NV21, 8, 4, 3, 0);
  // The sizes agree here, so only the destination's format can cause the refusal.
  d.f.uPixFmt = PIXFMT_BGR24;
  EXPECT_EQ(VideoImg_FrameCopy(&d.f, &a.f), VL_UNSUPPORTED);
}

TEST(VideoJobBuffer, GrowsOnDemandAndNeverShrinks) {
  VideoCtx vc;
  VideoRefocusCtx* c = vc.get();
  EXPECT_EQ(c->iJobBufferSize, 32768);
  void* first = c->pu32JobBuffer;
  EXPECT_EQ(VideoImg_JobBufferReserve(c, 1000), first);
  // The buffer grows to the size asked for, without rounding up, and a later smaller request gets
  // the same pointer back.
  void* grown = VideoImg_JobBufferReserve(c, 40000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(c->iJobBufferSize, 40000);
  EXPECT_EQ(VideoImg_JobBufferReserve(c, 100), grown);
  EXPECT_EQ(c->iJobBufferSize, 40000);
  vltest::AllocFailure fail(1);
  // A failed growth does not keep the old buffer: pointer and size are both cleared, so a caller
  // cannot fall back on the 40000 it had before.
  EXPECT_EQ(VideoImg_JobBufferReserve(c, 50000), nullptr);
  EXPECT_EQ(c->pu32JobBuffer, nullptr);
  EXPECT_EQ(c->iJobBufferSize, 0);
}

void Block(void* arg) {
  // Holds a pool slot until the flag turns nonzero. The flag belongs to the caller and must
  // outlive every task posted with it.
  auto* go = static_cast<std::atomic<int>*>(arg);
  while (!go->load()) std::this_thread::yield();
}

// With every slot of the kernel pool taken, the bands run on the calling
// thread and the result is complete.
TEST(VideoBands, RefusedBandsRunOnTheCallingThread) {
  VideoCtx vc;
  WorkerPool* pool = vc.OwnPool();
  std::atomic<int> go{0};
  std::vector<i32> ids;
  for (int i = 0; i < WORKER_POOL_SLOTS; ++i) ids.push_back(WorkerPool_Post(pool, Block, &go));
  // One post beyond the slots must be refused, which shows the pool is full before the halvings
  // start.
  ASSERT_EQ(WorkerPool_Post(pool, Block, &go), WORKER_POOL_ERR_FULL);
  const std::vector<uint8_t> src = vltest::RandomBytes(64 * 40, 3);
  std::vector<uint8_t> dst(32 * 20, 0), uv(32 * 20, 0);
  // The flag is still 0, so no slot comes free during these two calls. If either waited for one,
  // the test would hang here.
  EXPECT_EQ(VideoImg_Downsample2x(vc.get(), 8, src.data(), 64, 40, 64, dst.data(), 32, 20, 32), VL_OK);
  VideoImg_Downsample2xUv(pool, 8, src.data(), 32, 40, 64, uv.data(), 16, 20, 32);
  // The flag has to be set before the waits, or they would never end. The waits in turn must
  // finish before go leaves scope, because the tasks read it.
  go = 1;
  for (i32 id : ids) WorkerPool_Wait(pool, id);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* s = &src[(size_t)2 * y * 64 + 2 * x];
      ASSERT_EQ(dst[(size_t)y * 32 + x], (s[0] + s[1] + s[64] + s[65] + 2) >> 2);
      // The same bytes read as pairs: for x = 5 the offset is 4 * 2 + 1 = 9, the second channel of
      // source pair 4, and t[2] is that channel in pair 5.
      const uint8_t* t = &src[(size_t)2 * y * 64 + 4 * (x / 2) + x % 2];
      ASSERT_EQ(uv[(size_t)y * 32 + x], (t[0] + t[2] + t[64] + t[66] + 2) >> 2);
    }
}

}  // namespace

namespace {

// Below VIDEO_MIN_POOL_SAMPLES output samples a call keeps to the calling
// thread (no band records, so no job buffer); from there on it takes the pool.
TEST(VideoBands, SmallPlanesStayOnTheCallingThread) {
  VideoCtx vc;
  VideoImg_SetMinPoolSamples(VIDEO_MIN_POOL_SAMPLES);
  // One output row of n samples, first one short of the threshold and then exactly on it, which
  // pins the comparison to strictly below.
  for (int n : {VIDEO_MIN_POOL_SAMPLES - 1, VIDEO_MIN_POOL_SAMPLES}) {
    const std::vector<uint8_t> src = vltest::RandomBytes((size_t)4 * n, 1);
    std::vector<uint8_t> dst(n, 0);
    // Without a job buffer, a call that needs band records must allocate, and that allocation
    // fails. The return value therefore tells which way the call went.
    MMemFree(0, vc->pu32JobBuffer);
    vc->pu32JobBuffer = nullptr;
    vc->iJobBufferSize = 0;
    vltest::AllocFailure fail(1);
    const i32 r = VideoImg_Downsample2x(vc.get(), 8, src.data(), 2 * n, 2, 2 * n, dst.data(), n, 1, n);
    EXPECT_EQ(r, n < VIDEO_MIN_POOL_SAMPLES ? VL_OK : VL_NO_MEMORY) << n;
    // The last sample comes from the last two columns of both source rows. On the pool side it
    // must still be 0, since the failed call may write nothing.
    EXPECT_EQ(dst[n - 1], n < VIDEO_MIN_POOL_SAMPLES
                              ? (src[2 * n - 2] + src[2 * n - 1] + src[4 * n - 2] + src[4 * n - 1] + 2) >> 2
                              : 0);
  }
}

}  // namespace
