// The stages at the coarse scale codes 2 and 3.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

// Prepares the inputs the stages share. The analysis fills the state, the low-light gain is then
// built on that same state, and the corner map and detail gain follow. It owns raw blocks that its
// destructor frees, so pass it by reference.
struct CoarseSetup {
  NightToneState st;
  std::vector<u32> corner = std::vector<u32>(4098);
  u16* D = nullptr;
  // Index of the neutral position inside D: lookups go to D[c + n] with n of either sign, which is
  // why RunStage hands the stages D + c.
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
    // The luma buffer doubles as the chroma plane. Its w * h bytes exceed the w * h / 2 that NV21
    // chroma occupies.
    v.apPlane[1] = luma.data();
    // EXPECT, because gtest's ASSERT macros return from the enclosing function in a way a
    // constructor does not allow.
    EXPECT_EQ(NightTone_AnalyseScene(0, &v, &st, 1), 0);
    EXPECT_EQ(NightTone_BuildLowLightGain(0, &st), 0);
    NightTone_BuildCornerMap(0, static_cast<i32>(w), static_cast<i32>(h), 0, 0, corner.data(), 1, 0.7f, cornerRatio);
    st.pCornerMap = corner.data();
    EXPECT_EQ(NightTone_BuildDetailGain(0, &D, &c, 2.0), 0);
  }
  // The corner map is not freed here: pCornerMap points into the `corner` vector, which releases
  // its own storage.
  ~CoarseSetup() {
    MMemFree(0, st.pToneBlock);
    MMemFree(0, st.pLumaBlock);
    MMemFree(0, st.pLowLight);
    MMemFree(0, D);
  }
};

// Runs the stage of `layout` at `scale` on a copy of (y, chroma bytes).
struct Planes {
  // The packed layouts keep the whole image in y and leave a and b empty; the interleaved layouts
  // use a, and only the planar ones fill b.
  std::vector<u8> y, a, b;
};

// Works in place on p, so a caller that needs the input again must copy it first. Pitches are
// tight: 2 * w for packed rows, w / 2 for planar chroma.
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

// The same arguments give the same bytes, so a test can rebuild its input instead of saving it.
// Non-uniform luma is a ramp plus noise from 5 to at most 92; chroma lies in 90..169.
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
  // The sizes are exact only for even w and h, which the tests here use; 18 x 14 in planar 4:2:0
  // gives 63 bytes a plane.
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

// CoarseSetup reads a tight w * h luma plane, so packed images have their luma bytes picked out
// here.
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
      // Taken before the first run, which overwrites ref in place.
      std::vector<u8> l = Luma(layout, ref, w, h);
      CoarseSetup s(l, w, h, 0.0f, mode);
      ASSERT_EQ(RunStage(layout, 1, ref, w, h, s, nullptr), 0);
      // Guards the comparisons below: a stage that did nothing would otherwise agree with itself
      // at every scale.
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
  // Each width leaves 2 columns over for blocks of 4 and of 8 alike (130 = 32 * 4 + 2 = 16 * 8 +
  // 2), and 2 x 2 is smaller than a single block.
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
        // Only 34 x 30 and 130 x 70 reach 1000 pixels; the smaller frames are not required to
        // change.
        if (w * h >= 1000) EXPECT_NE(a.y, src.y) << w << "x" << h << " " << layout << " " << scale;
      }
    }
  }
  WorkerPool_Destroy(pool);
}

namespace {

// Rows of the 15.120 rules written out on plain ints.
std::vector<int> Widen(const std::vector<int>& in, int f) {
  // Samples land on multiples of f with truncated means between them. For f = 4, neighbours 10 and
  // 21 give 10, 12, 15, 18.
  const int n = static_cast<int>(in.size());
  std::vector<int> out(f * n);
  for (int i = 0; i < n; ++i) {
    out[f * i] = in[i];
    if (i + 1 < n) {
      const int a = in[i], b = in[i + 1], m = (a + b) >> 1;
      if (f == 2) {
        out[2 * i + 1] = m;
      } else {
        out[4 * i + 1] = (m + a) >> 1;
        out[4 * i + 2] = m;
        out[4 * i + 3] = (m + b) >> 1;
      }
    }
  }
  // The last sample has no right neighbour and is repeated f - 1 times, so a single-entry row
  // becomes constant.
  for (int k = 1; k < f; ++k) out[f * (n - 1) + k] = in[n - 1];
  return out;
}
std::vector<int> Mean(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> o(a.size());
  for (size_t i = 0; i < a.size(); ++i) o[i] = (a[i] + b[i]) >> 1;
  return o;
}

}  // namespace

// The two-plane stage at codes 2 and 3 against its rule: coarse planes
// widened and interpolated between rows, one multiplier per block from the
// top-left pixel, the low-light factor twice on chroma, the corner weight on
// the chroma factor.
TEST(NightToneCoarse, TwoPlaneFollowsTheCoarseRule) {
  const i64 w = 72, h = 56;
  for (i64 scale : {2, 3}) {
    Planes src = Make(NIGHT_TONE_NV21, w, h, 9, false);
    CoarseSetup s(src.y, w, h, 0.8f, 1);
    // bs is the block side in luma pixels, f the number of half-resolution samples per coarse
    // sample: 4 and 2 for code 2, 8 and 4 for code 3.
    const int bs = scale == 2 ? 4 : 8, f = bs / 2;
    const i64 pw = (w + bs - 1) / bs, ph = (h + bs - 1) / bs;
    std::vector<i16> L(pw * ph), E(pw * ph), Q(pw * ph), work(1024);
    // The coarse planes come from the library's own builders, so the reference below checks the
    // interpolation and the pixel rule, not the block values. E and Q are then smoothed in place
    // while L stays as built.
    ASSERT_EQ(NightTone_BuildBasePlanar(0, nullptr, src.y.data(), h, w, w, L.data(), E.data(), Q.data(), ph, pw,
                                        NightTone_LumaLog(&s.st), work.data(), 1024, 80, scale),
              0);
    ASSERT_EQ(NightTone_SmoothPlane(0, nullptr, E.data(), ph, pw, E.data(), ph, pw, 90, 90, work.data(), 1024, 80, 2), 0);
    ASSERT_EQ(NightTone_SmoothPlane(0, nullptr, Q.data(), ph, pw, Q.data(), ph, pw, 90, 90, work.data(), 1024, 70, 5), 0);
    auto row = [&](const std::vector<i16>& p, i64 j) {
      return Widen(std::vector<int>(p.begin() + j * pw, p.begin() + (j + 1) * pw), f);
    };
    // Rows are widened first and averaged vertically second. With f = 4, r = 6 lies halfway
    // between coarse rows 1 and 2; rows past the last coarse row's start repeat it.
    auto halfRow = [&](const std::vector<i16>& p, i64 r) {
      i64 j = r / f, ph_ = r % f;
      if (j >= ph) j = ph - 1, ph_ = 0;
      if (ph_ == 0 || j + 1 >= ph) return row(p, j);
      const std::vector<int> a = row(p, j), b = row(p, j + 1), m = Mean(a, b);
      if (f == 2) return m;
      return ph_ == 1 ? Mean(a, m) : ph_ == 2 ? m : Mean(m, b);
    };
    Planes ref = src;
    const NightToneState& st = s.st;
    const u8* T1 = NightTone_LumaTable(&st);
    const u8* T2 = NightTone_ChromaTable(&st);
    const i16* T3 = NightTone_LumaLog(&st);
    const i64* M = NightTone_ToneGain(&st);
    const i64* GT = st.pLowLight;
    // Halfway between the mean log and 1024 plus a table entry, whose index rounds to the nearest
    // hundred: 149 gives 1, 150 gives 2.
    const i64 ml = st.iMeanLog, g = ml + ((1024 - ml + NightToneLogTable[(st.iTargetLevel + 50) / 100]) >> 1);
    auto clamp = [](i64 v) { return static_cast<u8>(std::min<i64>(255, std::max<i64>(0, v))); };
    std::vector<i32> crow(w);
    bool low = false;
    for (i64 r = 0; r < h / 2; ++r) {
      const std::vector<int> Lr = halfRow(L, r), Er = halfRow(E, r), Qr = halfRow(Q, r);
      NightTone_CornerRow(crow.data(), s.corner.data(), 2 * r, w, h);
      for (i64 i = 0; i < w / 2; ++i) {
        // Read before the pixel loop below overwrites it, since all four pixels share the
        // multiplier derived from it.
        const i64 y00 = ref.y[2 * r * w + 2 * i];
        const i64 k = NightToneEdgeWeights[(3 * Er[i]) >> 3];
        // k blends pixel and neighbourhood: 0 leaves g - T3[y00], 1024 gives g - Lr[i]. The halved
        // difference can be negative, hence the offset by s.c.
        const i64 d = static_cast<i16>(s.D[s.c + ((g - T3[y00] + (((T3[y00] - Lr[i]) * k) >> 10)) >> 1)]);
        const i64 q = Qr[i];
        low |= q < 32;
        // Only the distance from 256 is scaled: with GT[q] = 512, d = 384 becomes 320, while d =
        // 256 stays put.
        const i64 gain = q < 32 ? ((GT[q] * (d - 256)) >> 10) + 256 : d;
        const i64 m = (gain * M[T1[y00]]) >> 14;
        for (i64 dy = 0; dy < 2; ++dy)
          for (i64 dx = 0; dx < 2; ++dx) {
            u8& Y = ref.y[(2 * r + dy) * w + 2 * i + dx];
            Y = clamp((m * T1[Y]) >> 8);
          }
        // The factor applies twice to the distance, so the same d = 384 ends at 288 here against
        // 320 for luma.
        const i64 gc = q < 32 ? ((GT[q] * ((GT[q] * (d - 256)) >> 10)) >> 10) + 256 : d;
        // A saturation of 32 and a corner weight of 1024 are both neutral; 512 rounds the final
        // shift.
        const i64 sc = ((((gc * st.iSaturation) >> 5) * crow[2 * i]) + 512) >> 10;
        for (int t = 0; t < 2; ++t) {
          u8& C = ref.a[r * w + 2 * i + t];
          // Scales the distance from 128 with rounding: a table value of 138 and sc = 360 give
          // 142.
          C = clamp(((((T2[C] - 128) * sc + 128)) >> 8) + 128);
        }
      }
    }
    // Without a block under the low-light threshold, the doubled chroma factor would go untested.
    EXPECT_TRUE(low);
    Planes p = src;
    ASSERT_EQ(RunStage(NIGHT_TONE_NV21, scale, p, w, h, s, nullptr), 0);
    EXPECT_EQ(p.y, ref.y) << scale;
    EXPECT_EQ(p.a, ref.a) << scale;
  }
}
