// The stages at the coarse scale codes 2 and 3.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

struct CoarseSetup {
  NightToneState st;
  std::vector<u32> corner = std::vector<u32>(4098);
  u16* D = nullptr;
  i64 c = 0;
  CoarseSetup(std::vector<u8>& luma, i64 w, i64 h, float cornerRatio, i64 mode) {
    memset(&st, 0, sizeof(st));
    st.iBrightLevel = 128;
    st.iOffset = 128;
    st.iSaturation = 40;
    st.iBaseLevel = 80;
    st.iMode = mode;
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_NV21;
    v.aPitch[0] = v.aPitch[1] = w;
    v.apPlane[0] = luma.data();
    v.apPlane[1] = luma.data();
    EXPECT_EQ(NightTone_AnalyseScene(0, &v, &st, 1), 0);
    EXPECT_EQ(NightTone_BuildLowLightGain(0, &st), 0);
    NightTone_BuildCornerMap(0, static_cast<i32>(w), static_cast<i32>(h), 0, 0, corner.data(), 1, 0.7f, cornerRatio);
    st.pCornerMap = corner.data();
    EXPECT_EQ(NightTone_BuildDetailGain(0, &D, &c, 2.0), 0);
  }
  ~CoarseSetup() {
    MMemFree(0, st.pToneBlock);
    MMemFree(0, st.pLumaBlock);
    MMemFree(0, st.pLowLight);
    MMemFree(0, D);
  }
};

// Runs the stage of `layout` at `scale` on a copy of (y, chroma bytes).
struct Planes {
  std::vector<u8> y, a, b;
};

i32 RunStage(int layout, i64 scale, Planes& p, i64 w, i64 h, CoarseSetup& s, WorkerPool* pool) {
  const u16* D = s.D + s.c;
  switch (layout) {
    case NIGHT_TONE_NV21:
      return NightTone_StageTwoPlane(0, pool, p.y.data(), w, p.a.data(), w, h, w, &s.st, D, 0, 0, scale, 1, nullptr, 0);
    case NIGHT_TONE_FULL_HEIGHT:
      return NightTone_StageFullHeight(0, pool, p.y.data(), w, p.a.data(), w, h, w, &s.st, D, 0, 0, scale, nullptr, 0);
    case NIGHT_TONE_PLANAR_420:
      return NightTone_StagePlanar420(0, pool, p.y.data(), w, p.a.data(), w / 2, p.b.data(), w / 2, h, w, &s.st, D, 0,
                                      0, scale, nullptr, 0);
    case NIGHT_TONE_PLANAR_422:
      return NightTone_StagePlanar422(0, pool, p.y.data(), w, p.a.data(), w / 2, p.b.data(), w / 2, h, w, &s.st, D, 0,
                                      0, scale, nullptr, 0);
    case NIGHT_TONE_PACKED_CHROMA_FIRST:
      return NightTone_StagePackedChromaFirst(0, pool, p.y.data(), h, w, 2 * w, &s.st, D, 0, 0, scale, nullptr, 0);
    default:
      return NightTone_StagePackedLumaFirst(0, pool, p.y.data(), h, w, 2 * w, &s.st, D, 0, 0, scale, nullptr, 0);
  }
}

Planes Make(int layout, i64 w, i64 h, unsigned seed, bool uniform) {
  std::mt19937 rng(seed);
  auto val = [&](i64 x, i64 y) { return uniform ? u8(25) : static_cast<u8>(5 + 40 * x / w + 30 * y / h + rng() % 20); };
  Planes p;
  if (layout == NIGHT_TONE_PACKED_CHROMA_FIRST || layout == NIGHT_TONE_PACKED_LUMA_FIRST) {
    p.y.resize(static_cast<size_t>(2 * w * h));
    const int yo = layout == NIGHT_TONE_PACKED_CHROMA_FIRST ? 1 : 0;
    for (i64 yy = 0; yy < h; ++yy)
      for (i64 x = 0; x < w; ++x) {
        p.y[yy * 2 * w + 2 * x + yo] = val(x, yy);
        p.y[yy * 2 * w + 2 * x + 1 - yo] = static_cast<u8>(uniform ? 150 : 90 + rng() % 80);
      }
    return p;
  }
  p.y.resize(static_cast<size_t>(w * h));
  for (i64 yy = 0; yy < h; ++yy)
    for (i64 x = 0; x < w; ++x) p.y[yy * w + x] = val(x, yy);
  size_t ca = 0, cb = 0;
  if (layout == NIGHT_TONE_NV21) ca = w * h / 2;
  if (layout == NIGHT_TONE_FULL_HEIGHT) ca = w * h;
  if (layout == NIGHT_TONE_PLANAR_420) ca = cb = w * h / 4;
  if (layout == NIGHT_TONE_PLANAR_422) ca = cb = w * h / 2;
  p.a.resize(ca);
  p.b.resize(cb);
  for (auto& v : p.a) v = static_cast<u8>(uniform ? 150 : 90 + rng() % 80);
  for (auto& v : p.b) v = static_cast<u8>(uniform ? 100 : 90 + rng() % 80);
  return p;
}

std::vector<u8> Luma(int layout, const Planes& p, i64 w, i64 h) {
  if (layout != NIGHT_TONE_PACKED_CHROMA_FIRST && layout != NIGHT_TONE_PACKED_LUMA_FIRST) return p.y;
  std::vector<u8> y(static_cast<size_t>(w * h));
  for (i64 i = 0; i < w * h; ++i) y[i] = p.y[2 * i + (layout == NIGHT_TONE_PACKED_CHROMA_FIRST ? 1 : 0)];
  return y;
}

const int kLayouts[] = {NIGHT_TONE_NV21, NIGHT_TONE_FULL_HEIGHT, NIGHT_TONE_PLANAR_420, NIGHT_TONE_PLANAR_422,
                        NIGHT_TONE_PACKED_CHROMA_FIRST, NIGHT_TONE_PACKED_LUMA_FIRST};

}  // namespace

// (Block luma 25 takes the low-light rule in mode 1.)
// A uniform frame has uniform planes at every scale, so without corner
// attenuation the coarse codes give the bytes of the half-resolution one.
TEST(NightToneCoarse, UniformFramesAgreeAcrossScales) {
  const i64 w = 64, h = 48;
  for (int layout : kLayouts) {
    for (i64 mode : {0, 1}) {
      Planes ref = Make(layout, w, h, 1, true);
      std::vector<u8> l = Luma(layout, ref, w, h);
      CoarseSetup s(l, w, h, 0.0f, mode);
      ASSERT_EQ(RunStage(layout, 1, ref, w, h, s, nullptr), 0);
      EXPECT_NE(ref.y, Make(layout, w, h, 1, true).y) << layout;
      for (i64 scale : {2, 3}) {
        Planes p = Make(layout, w, h, 1, true);
        ASSERT_EQ(RunStage(layout, scale, p, w, h, s, nullptr), 0);
        EXPECT_EQ(p.y, ref.y) << layout << " scale " << scale << " mode " << mode;
        // The two-plane stage's coarse chroma takes the low-light factor twice,
        // its half-resolution chroma once: equal where the factor is 1.
        if (layout != NIGHT_TONE_NV21 || mode == 0) EXPECT_EQ(p.a, ref.a) << layout << " scale " << scale;
        EXPECT_EQ(p.b, ref.b) << layout << " scale " << scale;
      }
    }
  }
}

// Partial blocks at the right and bottom, tiny frames, the pool and the
// band threads: every coarse path stays inside its planes, repeats, and
// the pool does not change the bytes.
TEST(NightToneCoarse, OddSizesAndRepeats) {
  WorkerPool* pool = WorkerPool_Create(0, 4);
  for (auto wh : {std::pair<i64, i64>{2, 2}, {18, 14}, {34, 30}, {130, 70}}) {
    const i64 w = wh.first, h = wh.second;
    for (int layout : kLayouts) {
      for (i64 scale : {2, 3}) {
        const Planes src = Make(layout, w, h, 7, false);
        std::vector<u8> l = Luma(layout, src, w, h);
        CoarseSetup s(l, w, h, 0.8f, 2);
        Planes a = src, b = src;
        ASSERT_EQ(RunStage(layout, scale, a, w, h, s, nullptr), 0);
        ASSERT_EQ(RunStage(layout, scale, b, w, h, s, pool), 0);
        EXPECT_EQ(a.y, b.y) << w << "x" << h << " " << layout << " " << scale;
        EXPECT_EQ(a.a, b.a);
        if (w * h >= 1000) EXPECT_NE(a.y, src.y) << w << "x" << h << " " << layout << " " << scale;
      }
    }
  }
  WorkerPool_Destroy(pool);
}
