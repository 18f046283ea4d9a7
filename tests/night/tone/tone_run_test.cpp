// The tone stage end to end: driver checks, scene analysis, layouts compared
// with each other and with the pixel rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

// An NV21/NV12 image in exact-size buffers.
struct Nv {
  i64 w, h;
  std::vector<u8> y, c;
  // NV21 and NV12 chroma has half the rows, each w bytes wide with the two components alternating.
  // The exact sizes leave no slack behind the last row.
  Nv(i64 w_, i64 h_) : w(w_), h(h_), y(static_cast<size_t>(w_ * h_)), c(static_cast<size_t>(w_ * (h_ / 2))) {}
  // The view points into this object's vectors and owns nothing. A copied Nv has its own pixels,
  // so it needs a view taken from the copy.
  NightToneView View(i64 layout) {
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w;
    v.iHeight = h;
    v.iLayout = layout;
    v.aPitch[0] = v.aPitch[1] = w;
    v.apPlane[0] = y.data();
    v.apPlane[1] = c.data();
    return v;
  }
};

// A dark scene with texture: a gradient, a bright window and noise.
Nv DarkScene(i64 w, i64 h, unsigned seed) {
  Nv im(w, h);
  std::mt19937 rng(seed);
  for (i64 yy = 0; yy < h; ++yy)
    for (i64 x = 0; x < w; ++x) {
      // The dark part stays between 8 and 8 + 49 + 19 + 8 = 84. The window at 200 to 239 covers
      // about 1/24 of the area, enough for a second peak while the mean remains dark.
      int v = static_cast<int>(8 + 50 * x / w + 20 * yy / h) + static_cast<int>(rng() % 9);
      if (x > w / 3 && x < w / 2 && yy > h / 4 && yy < h / 2) v = 200 + static_cast<int>(rng() % 40);
      im.y[yy * w + x] = static_cast<u8>(v);
    }
  // Values from 100 to 156 lie on both sides of the neutral 128.
  for (auto& v : im.c) v = static_cast<u8>(100 + rng() % 57);
  return im;
}

// The reset comes first and supplies the fields that are not set here, such as the base level and
// the bright level. Saturation 32 and offset 0 are the neutral settings.
NightToneParams Params(i64 strength, i64 sat = 32, i64 offset = 0, i64 corner = 80, i64 mode = 1) {
  NightToneParams p;
  NightTone_ResetParams(&p);
  p.iStrength = strength;
  p.iSaturation = sat;
  p.iContrastOffset = offset;
  p.iCornerRatio = corner;
  p.iMode = mode;
  return p;
}

struct PoolHolder {
  WorkerPool* pool = WorkerPool_Create(0, 4);
  ~PoolHolder() { WorkerPool_Destroy(pool); }
};

// Owns the three blocks that the analysis and the low-light build attach to the state. The corner
// map is not freed here: the tests let it point at a vector of their own.
struct Scene {
  NightToneState st;
  Scene() { memset(&st, 0, sizeof(st)); }
  ~Scene() {
    MMemFree(0, st.pToneBlock);
    MMemFree(0, st.pLumaBlock);
    MMemFree(0, st.pLowLight);
  }
};

// Works on a state the caller may have prepared, as the region test does, and sets just the bright
// level and the offset. In the state the neutral offset is 128, while in NightToneParams it is 0.
i32 Analyse(Nv& im, Scene& s, i64 brightLevel = 128, i64 offset = 128) {
  NightToneView v = im.View(NIGHT_TONE_NV21);
  s.st.iBrightLevel = brightLevel;
  s.st.iOffset = offset;
  return NightTone_AnalyseScene(0, &v, &s.st, 1);
}

// The user value carries the percentage to stop at. The comparison is for equality, so the run is
// cancelled when exactly that percentage is reported.
u64 CancelAt(u64 percent, u64, u64 user) { return percent == user ? 1 : 0; }

}  // namespace

TEST(NightToneRun, DefaultsChangeNothing) {
  Nv im = DarkScene(64, 48, 1);
  const Nv orig = im;
  NightToneParams p;
  ASSERT_EQ(NightTone_ResetParams(&p), 0);
  EXPECT_EQ(p.iStrength, 0);
  EXPECT_EQ(p.iBaseLevel, 80);
  EXPECT_EQ(p.iSaturation, 32);
  EXPECT_EQ(p.iCornerRatio, 80);
  EXPECT_EQ(p.iBrightLevel, 128);
  EXPECT_EQ(p.iMode, 1);
  EXPECT_EQ(NightTone_ResetParams(nullptr), 2);
  NightToneView v = im.View(NIGHT_TONE_NV21);
  // Strength 0, saturation 32 and offset 0 leave nothing to do, and the run says so with its own
  // code instead of 0.
  EXPECT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), NIGHT_TONE_NOTHING);
  EXPECT_EQ(im.y, orig.y);
  EXPECT_EQ(im.c, orig.c);
}

TEST(NightToneRun, ViewChecks) {
  Nv im = DarkScene(64, 48, 2);
  NightToneParams p = Params(40);
  for (i64 layout : {0, 2, 3, 13}) {
    NightToneView v = im.View(layout);
    EXPECT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), 2) << layout;
  }
  NightToneView odd = im.View(NIGHT_TONE_NV21);
  odd.iWidth = 63;
  EXPECT_EQ(NightTone_Run(0, nullptr, &odd, &p, nullptr, nullptr, 0), 2);
  NightToneView noChroma = im.View(NIGHT_TONE_NV21);
  noChroma.apPlane[1] = nullptr;
  EXPECT_EQ(NightTone_Run(0, nullptr, &noChroma, &p, nullptr, nullptr, 0), 2);
  EXPECT_EQ(NightTone_Run(0, nullptr, nullptr, &p, nullptr, nullptr, 0), 2);
  // Layouts without a stage: 3 when there is work, -99 when there is none.
  std::vector<u8> packed(64 * 48 * 2, 40);
  for (i64 layout : {NIGHT_TONE_PACKED_SINGLE, NIGHT_TONE_PACKED}) {
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = 64;
    v.iHeight = 48;
    v.iLayout = layout;
    v.aPitch[0] = 128;
    // For the packed layouts the data address travels as an integer in aPitch[1], not in apPlane.
    // NightToneView_Data turns it back into a pointer.
    v.aPitch[1] = static_cast<i64>(reinterpret_cast<uintptr_t>(packed.data()));
    EXPECT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), 3) << layout;
    // The same views with default parameters give the nothing-to-do code, so that question is
    // settled before the lack of a stage for the layout is reported.
    NightToneParams d;
    NightTone_ResetParams(&d);
    EXPECT_EQ(NightTone_Run(0, nullptr, &v, &d, nullptr, nullptr, 0), NIGHT_TONE_NOTHING) << layout;
  }
  // out of another height.
  Nv other(64, 46);
  NightToneView v = im.View(NIGHT_TONE_NV21), o = other.View(NIGHT_TONE_NV21);
  EXPECT_EQ(NightTone_Run(0, nullptr, &v, &p, &o, nullptr, 0), 2);
}

TEST(NightToneRun, CallbackCancels) {
  for (u64 at : {10u, 20u, 30u, 100u}) {
    Nv im = DarkScene(64, 48, 3);
    const Nv orig = im;
    NightToneParams p = Params(60);
    NightToneView v = im.View(NIGHT_TONE_NV21);
    EXPECT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, CancelAt, at), NIGHT_TONE_CANCELLED) << at;
    // Cancelling at 10, 20 or 30 must find the luma unwritten. At 100 the image may already have
    // been processed, so just the return code is checked.
    if (at < 100) EXPECT_EQ(im.y, orig.y) << at;
  }
}

TEST(NightToneRun, OutGetsTheResultAndTheViewStays) {
  PoolHolder ph;
  Nv a = DarkScene(96, 64, 4);
  // The copy is made before either run: a goes through the pool into out, b is processed in place
  // on the calling thread. The same input on both routes lets the outputs be compared byte for
  // byte.
  Nv b = a, out(96, 64);
  const Nv orig = a;
  NightToneParams p = Params(80);
  NightToneView va = a.View(NIGHT_TONE_NV21), vb = b.View(NIGHT_TONE_NV21), vo = out.View(NIGHT_TONE_NV21);
  ASSERT_EQ(NightTone_Run(0, ph.pool, &va, &p, &vo, nullptr, 0), 0);
  ASSERT_EQ(NightTone_Run(0, nullptr, &vb, &p, nullptr, nullptr, 0), 0);
  EXPECT_EQ(a.y, orig.y);
  EXPECT_EQ(out.y, b.y);  // the pool gives the bytes of the calling thread
  EXPECT_EQ(out.c, b.c);
  EXPECT_NE(b.y, orig.y);
  // Dark regions are lifted.
  long sumIn = 0, sumOut = 0;
  for (size_t i = 0; i < a.y.size(); ++i) sumIn += a.y[i], sumOut += b.y[i];
  // Asks for an average rise of more than 3 levels: 96 * 64 = 6144 pixels, so the sum has to grow
  // by over 18432.
  EXPECT_GT(sumOut, sumIn + static_cast<long>(a.y.size()) * 3);
}

// NV21 and NV12 give equal luma, and chroma that is the same pair swapped;
// three planes at corner ratio 0 and mode 0 give the same bytes again.
TEST(NightToneRun, LayoutsAgree) {
  Nv n21 = DarkScene(128, 96, 5);
  Nv n12 = n21;
  // Swapping the two bytes of each pair turns the NV21 chroma into the NV12 form of the same
  // colours.
  for (size_t i = 0; i < n12.c.size(); i += 2) std::swap(n12.c[i], n12.c[i + 1]);
  NightToneParams p = Params(90, 40, 0, 0, 0);
  std::vector<u8> Y = n21.y, U(64 * 48), V(64 * 48);
  // The planes have to be split off before the runs, because those work in place on n21 and n12.
  // The first byte of an NV12 pair goes to U, the second to V.
  for (i64 i = 0; i < 64 * 48; ++i) U[i] = n12.c[2 * i], V[i] = n12.c[2 * i + 1];
  NightToneView v21 = n21.View(NIGHT_TONE_NV21), v12 = n12.View(NIGHT_TONE_NV12);
  ASSERT_EQ(NightTone_Run(0, nullptr, &v21, &p, nullptr, nullptr, 0), 0);
  ASSERT_EQ(NightTone_Run(0, nullptr, &v12, &p, nullptr, nullptr, 0), 0);
  EXPECT_EQ(n21.y, n12.y);
  for (size_t i = 0; i < n12.c.size(); i += 2) {
    ASSERT_EQ(n12.c[i], n21.c[i + 1]);
    ASSERT_EQ(n12.c[i + 1], n21.c[i]);
  }
  NightToneView vp;
  memset(&vp, 0, sizeof(vp));
  vp.iWidth = 128;
  vp.iHeight = 96;
  vp.iLayout = NIGHT_TONE_PLANAR_420;
  vp.aPitch[0] = 128;
  vp.aPitch[1] = vp.aPitch[2] = 64;
  vp.apPlane[0] = Y.data();
  vp.apPlane[1] = U.data();
  vp.apPlane[2] = V.data();
  ASSERT_EQ(NightTone_Run(0, nullptr, &vp, &p, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Y, n12.y);
  for (i64 i = 0; i < 64 * 48; ++i) {
    ASSERT_EQ(U[i], n12.c[2 * i]);
    ASSERT_EQ(V[i], n12.c[2 * i + 1]);
  }
}

// Saturation 48 alone on a bright scene: luma stays, chroma moves 1.5 x from 128.
TEST(NightToneRun, SaturationAloneScalesChroma) {
  // At 32 the formula below gives the input back and the run reports nothing to do. At 48 a chroma
  // of 200 becomes ((72 * 384 + 128) >> 8) + 128 = 236, and at 16 the distance from 128 is halved.
  for (i64 sat : {48, 32, 16}) {
    Nv im(64, 48);
    std::mt19937 rng(6);
    // Lumas of 170 to 229 put the mean above the bright level of 128, so the detail and tone gains
    // stay at 1 and the chroma change is due to saturation alone.
    for (auto& v : im.y) v = static_cast<u8>(170 + rng() % 60);
    for (auto& v : im.c) v = static_cast<u8>(rng() & 255);
    const Nv orig = im;
    NightToneParams p = Params(0, sat);
    NightToneView v = im.View(NIGHT_TONE_NV21);
    ASSERT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), sat == 32 ? NIGHT_TONE_NOTHING : 0);
    EXPECT_EQ(im.y, orig.y);
    for (size_t i = 0; i < im.c.size(); ++i) {
      const int want = std::min(255, std::max(0, ((((orig.c[i] - 128) * 256 * static_cast<int>(sat) / 32) + 128) >> 8) + 128));
      ASSERT_EQ(im.c[i], want) << sat << " " << i;
    }
  }
}

// At every strength, with every low-light mode: no pixel is turned dark and
// no chroma crosses 128, also where the gains pass 32,767.
TEST(NightToneRun, NoPixelInvertedAtAnyStrength) {
  PoolHolder ph;
  const Nv base = DarkScene(160, 120, 7);
  for (i64 mode : {0, 1, 2}) {
    for (i64 strength : {1, 20, 91, 92, 150, 200}) {
      Nv im = base;
      NightToneParams p = Params(strength, 32, 0, 80, mode);
      NightToneView v = im.View(NIGHT_TONE_NV21);
      ASSERT_EQ(NightTone_Run(0, ph.pool, &v, &p, nullptr, nullptr, 0), 0);
      // A lower bound that leaves room for the corner weights and for rounding down: an input of
      // 100 gives (230 * 100) >> 8 = 89, so the output must be 88 or more. A gain that wrapped to
      // a negative number would end at 0 and fail here for any but the darkest pixels.
      for (size_t i = 0; i < im.y.size(); ++i)
        ASSERT_GE(im.y[i] + 1, (230 * base.y[i]) >> 8) << mode << " " << strength << " " << i;
      for (size_t i = 0; i < im.c.size(); ++i) {
        // Compares the side of 128 and not the amount. Clipping at 0 or 255 passes; a changed
        // sign, or a neutral value that moved, does not.
        const int a = base.c[i] - 128, b = im.c[i] - 128;
        ASSERT_TRUE((a > 0 && b > 0) || (a < 0 && b < 0) || (a == 0 && b == 0)) << i;
      }
    }
  }
}

// Gain 32,767 and 32,768 at the top of the table give the same bytes.
TEST(NightToneRun, GainLimitBothSides) {
  Scene s;
  Nv im = DarkScene(64, 64, 8);
  ASSERT_EQ(Analyse(im, s), 0);
  // The analysis leaves these to the caller. They have to be set before the low-light build and
  // the stage call, which learn them from the state alone.
  s.st.iSaturation = 32;
  s.st.iBaseLevel = 80;
  s.st.iMode = 0;
  ASSERT_EQ(NightTone_BuildLowLightGain(0, &s.st), 0);
  std::vector<u32> corner(4098);
  NightTone_BuildCornerMap(0, 64, 64, 0, 0, corner.data(), 1, 0.7f, 0.0f);
  s.st.pCornerMap = corner.data();
  std::vector<u8> outs[2];
  int k = 0;
  for (double top : {32767.5, 32768.5}) {
    u16* t = nullptr;
    i64 c = 0;
    // Inverts top = 256 * exp(1.33 * s) to find the strength whose highest gain lands half a unit
    // above 32767 or 32768. The last table entry must read 32767 in both cases, the largest value
    // that stays positive when read as i16.
    ASSERT_EQ(NightTone_BuildDetailGain(0, &t, &c, std::log(top / 256.0) / 1.33), 0);
    EXPECT_EQ(t[65535], 32767);
    // The stage overwrites its planes, so each strength starts from a fresh copy of the scene.
    Nv w = im;
    ASSERT_EQ(NightTone_StageTwoPlane(0, nullptr, w.y.data(), 64, w.c.data(), 64, 64, 64, &s.st, t + c, 0, 0, 1, 1,
                                      nullptr, 0),
              0);
    outs[k++] = w.y;
    MMemFree(0, t);
  }
  // corner is declared after s and is therefore destroyed first; clearing the pointer keeps the
  // state from holding a dead address until its own destructor runs.
  s.st.pCornerMap = nullptr;
  EXPECT_EQ(outs[0], outs[1]);
}

TEST(NightToneScene, UniformFrames) {
  {
    Nv im(64, 64);
    std::fill(im.y.begin(), im.y.end(), 30);
    Scene s;
    ASSERT_EQ(Analyse(im, s), 0);
    EXPECT_EQ(s.st.iMeanLuma, 30);
    EXPECT_EQ(s.st.iStrengthPercent, 50);
    EXPECT_EQ(s.st.iCurvePercent, 110);
    EXPECT_EQ(s.st.iTargetLevel, 17408);
    // ((count * log[30]) >> 10) / count * 1024, rounded
    const u64 count = 16 * 16;
    // The expected value copies the integer steps. The sum is shifted before the division, so with
    // 256 samples the result is the table entry rounded down to a multiple of 4; comparing with
    // the entry itself could miss by up to 3.
    EXPECT_EQ(s.st.iMeanLog, static_cast<i64>(static_cast<double>((count * NightToneLogTable[30]) >> 10) / count * 1024 + 0.5));
    const i64* M = NightTone_ToneGain(&s.st);
    for (int i = 1; i < 256; ++i) {
      const double x = i / 255.0;
      // A logarithmic curve divided by its input, in 1/16384. With the base 1.1, matching the
      // curve percentage of 110, it runs from nearly 1.049 for the darkest values to exactly 1 at
      // 255.
      ASSERT_EQ(M[i], static_cast<i64>(std::log(1 + 0.1 * x) / std::log(1.1) * 16384.0 / x + 0.5)) << i;
    }
    // For i = 0 the quotient would be 0 / 0, so the table repeats its neighbour there. This is why
    // the loop starts at 1.
    EXPECT_EQ(M[0], M[1]);
  }
  {
    Nv im(64, 64);
    std::fill(im.y.begin(), im.y.end(), 200);
    Scene s;
    ASSERT_EQ(Analyse(im, s), 0);
    EXPECT_EQ(s.st.iStrengthPercent, 0);
    // Traced for 200: (6000 - 3840) / 127 = 17 in integers, so the target is 17408 - 4352 = 13056.
    // At 255 the quotient is 30 and gives 9728; at 128 it is 0, where the level stays at 17408.
    EXPECT_EQ(s.st.iTargetLevel, 17408 - 256 * ((30 * 200 - 3840) / 127));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(NightTone_ToneGain(&s.st)[i], 16384);
    NightToneParams p = Params(100);
    NightToneView v = im.View(NIGHT_TONE_NV21);
    // Even a requested strength of 100 has no effect here, because the scene's own percentage is 0
    // for a bright frame.
    EXPECT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), NIGHT_TONE_NOTHING);
  }
  {
    Nv im(64, 64);
    std::fill(im.y.begin(), im.y.end(), 255);
    Scene s;
    ASSERT_EQ(Analyse(im, s), 0);
    EXPECT_EQ(s.st.iTargetLevel, 9728);
  }
  {
    Nv im(64, 64);
    std::fill(im.y.begin(), im.y.end(), 128);
    Scene s;
    ASSERT_EQ(Analyse(im, s), 0);
    EXPECT_EQ(s.st.iTargetLevel, 17408);
  }
}

// The bright-scene level: a mean at the level gives no local gain, one
// below it does; two peaks 128 bins apart keep the strength at 100, 129 apart
// lift it past 100, and the bright rule no longer holds.
TEST(NightToneScene, BrightLevelAndPeakRatioBothSides) {
  // The upper 32 rows get one value and the lower 32 the other. That gives two equal histogram
  // peaks and a mean midway between them, so the mean and the distance can be set separately.
  auto halves = [](int lo, int hi) {
    Nv im(64, 64);
    for (i64 i = 0; i < 64 * 64; ++i) im.y[i] = static_cast<u8>(i < 64 * 32 ? lo : hi);
    return im;
  };
  {
    Nv im = halves(40, 160);  // mean 100, peaks 120 apart
    Scene a, b;
    ASSERT_EQ(Analyse(im, a, 100), 0);
    EXPECT_EQ(a.st.iStrengthPercent, 0);
    ASSERT_EQ(Analyse(im, b, 101), 0);
    // One step over the mean gives 50 * 1 / 37 = 1 in integer division, the smallest strength that
    // is not 0.
    EXPECT_EQ(b.st.iStrengthPercent, 50 * (101 - 100) / (101 - 64));
  }
  {
    Nv near = halves(20, 148), far = halves(20, 149);  // means 84 and 84
    Scene a, b;
    ASSERT_EQ(Analyse(near, a, 84), 0);
    EXPECT_EQ(a.st.iStrengthPercent, 0);
    // Mean and bright level are 84 here as in the call before, since (20 + 149) / 2 is cut to 84.
    // The change from 0 to 50 is thus due to the peaks being 129 apart instead of 128.
    ASSERT_EQ(Analyse(far, b, 84), 0);
    EXPECT_EQ(b.st.iStrengthPercent, 50);
  }
}

TEST(NightToneScene, ContrastCurve) {
  Nv im(64, 64);
  // Columns rise from 150 to 248, a bright scene.
  for (i64 i = 0; i < 64 * 64; ++i) im.y[i] = static_cast<u8>(150 + (i % 64) * 100 / 64);  // mean near 200
  Scene s;
  ASSERT_EQ(Analyse(im, s, 128, 128 + 64), 0);
  const u8* T1 = NightTone_LumaTable(&s.st);
  // The line about the pivot 128 with slope 192 / 128, then the two Bezier arcs.
  int ref[256];
  // The shift rounds towards minus infinity, which decides where the line reaches 0: index 43
  // gives 128 - 128 = 0 and index 44 gives 128 - 126 = 2.
  for (int i = 0; i < 256; ++i) ref[i] = std::min(255, std::max(0, 128 + ((192 * (i - 128)) >> 7)));
  int z = 0;
  for (int i = 0; i < 256; ++i)
    if (ref[i] != 0) {
      z = i > 0 ? i - 1 : 0;
      break;
    }
  // Read before the arc is drawn, because the loop writes into the same table and may replace the
  // entry at z.
  const float zy = static_cast<float>(ref[z]);
  for (int k = 0; k < 256; ++k) {
    const float t = k / 256.0f;
    // A quadratic Bezier arc from (0, 0) to (128, 128) with (z, zy) as its control point. Points
    // are rounded to table positions, and where several fall on one index the last one stays.
    const float x = 2.0f * (1.0f - t) * t * z + t * t * 128.0f, y = 2.0f * (1.0f - t) * t * zy + t * t * 128.0f;
    ref[std::min(255, static_cast<int>(x + 0.5f))] = std::min(255, static_cast<int>(y + 0.5f));
  }
  // Finds the start of the closing run of 255, looking at the table after the toe has been
  // written. The cap at 255 covers a curve that does not reach 255 before its last entry.
  int w = 0;
  for (int i = 0; i < 256; ++i)
    if (ref[i] < 255) w = i + 1;
  w = std::min(w, 255);
  const float wy = static_cast<float>(ref[w]);
  for (int k = 0; k < 256; ++k) {
    const float t = k / 256.0f, u = 1.0f - t;
    // The shoulder mirrors the toe: from (128, 128) to (255, 255) with the control point at (w,
    // wy), so both arcs meet the pivot.
    const float x = u * u * 128.0f + 2.0f * u * t * w + t * t * 255.0f, y = u * u * 128.0f + 2.0f * u * t * wy + t * t * 255.0f;
    ref[std::min(255, static_cast<int>(x + 0.5f))] = std::min(255, static_cast<int>(y + 0.5f));
  }
  for (int i = 0; i < 256; ++i) ASSERT_EQ(T1[i], ref[i]) << i;
  EXPECT_EQ(z, 43);  // the line leaves 0 at 44
  EXPECT_EQ(w, 213);  // 128 + 1.5 (i - 128) reaches 255 at 213
  // The offset bends luma alone; the chroma table stays the identity.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(NightTone_ChromaTable(&s.st)[i], i);
  // The log table of the state already contains the contrast curve. A stage looks it up with the
  // raw luma and must not apply the curve a second time.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(NightTone_LumaLog(&s.st)[i], NightToneLogTable[T1[i]]);
  // Toe and shoulder: ends pinned and the curve rising through them.
  EXPECT_EQ(T1[0], 0);
  EXPECT_EQ(T1[255], 255);
  EXPECT_GT(T1[200], T1[180]);
  EXPECT_GT(T1[60], T1[30]);
}

// Region means from a centred box, clipped where it leaves the image.
TEST(NightToneScene, RegionsClippedToTheImage) {
  Nv im(64, 64);
  // Luma depends on the column alone, so a region's mean reveals which columns were read, whatever
  // its rows are.
  for (i64 y = 0; y < 64; ++y)
    for (i64 x = 0; x < 64; ++x) im.y[y * 64 + x] = static_cast<u8>(x * 4);
  Scene s;
  // Count and regions have to be in the state before Analyse, which leaves them as they are.
  s.st.iRegionCount = 3;
  s.st.aRegions[0] = {0, 0, 32, 32};         // box x 4 .. 28 at even columns
  s.st.aRegions[1] = {48, 40, 48 + 64, 104};  // reaches past the right and bottom edges
  s.st.aRegions[2] = {-100000, -100000, -90000, -90000};  // wholly outside
  ASSERT_EQ(Analyse(im, s), 0);
  // Region 0: 3w/8 = 12, start 0 + 12/4 = 3 -> 4, 24 columns: x 4, 6, .. 26.
  long sum0 = 0;
  for (int x = 4; x < 28; x += 2) sum0 += 4 * x;
  const long mean0 = sum0 / 12;
  // Region 1: start 48 + 6 = 54, clipped at 64: x 54 .. 62.
  long sum1 = 0, n1 = 0;
  for (int x = 54; x < 64; x += 2) sum1 += 4 * x, ++n1;
  // Region 0 averages columns 4 to 26, giving 60, and region 1 columns 54 to 62, giving 232. The
  // region outside adds 0 but still counts in the divisor: 292 / 3 = 97.
  EXPECT_EQ(s.st.iRegionLevel, (mean0 + sum1 / n1 + 0) / 3);
}

// The pixel rules on one block, with a detail table fixed at 1.5.
TEST(NightToneRules, BlockFormulas) {
  Scene s;
  Nv im(4, 4);
  std::fill(im.y.begin(), im.y.end(), 100);
  ASSERT_EQ(Analyse(im, s), 0);
  s.st.iMode = 1;
  s.st.iSaturation = 32;
  ASSERT_EQ(NightTone_BuildLowLightGain(0, &s.st), 0);
  i64* M = NightTone_ToneGain(&s.st);
  // A tone gain of 16384 and identity curves drop out of the pixel rule, so the results below
  // depend on the detail gain, the corner weight and the low-light factor.
  for (int i = 0; i < 256; ++i) M[i] = 16384;
  u8* T1 = NightTone_LumaTable(&s.st);
  for (int i = 0; i < 256; ++i) T1[i] = static_cast<u8>(i), NightTone_ChromaTable(&s.st)[i] = static_cast<u8>(i);
  // With the same entry everywhere the index does not matter, whatever level and edge value go in.
  // 384 is 1.5 in 1/256, and the centre at 32768 gives room for any signed 16-bit index.
  std::vector<u16> D(65536, 384);
  const u16* Dc = D.data() + 32768;
  // Two-plane rule, Q = 10 in mode 1: luma gain 318, chroma gain 318.
  u8 r0[2] = {100, 200}, r1[2] = {100, 200}, ch[2] = {100, 160};
  // The level sits in the lower 16 bits and the edge value in the upper 16, the same 1000 and 256
  // that the reduced rule takes separately further down.
  const u32 packed = 1000u | (256u << 16);
  i16 q = 10;
  i32 corner[2] = {1024, 1024};
  NightTone_ApplyRowPair(r0, r1, ch, &packed, &q, 2, Dc, &s.st, 0, corner);
  // At Q = 10 the excess of 128 shrinks to 62, giving 318. The results are 124 and 248, below 255,
  // so clamping cannot hide a wrong gain.
  EXPECT_EQ(r0[0], (318 * 100) >> 8);
  EXPECT_EQ(r0[1], (318 * 200) >> 8);
  // The shift rounds downwards for negative distances: (-28 * 318 + 128) >> 8 is -35, which gives
  // 93. The positive side gives 40 and so 168.
  EXPECT_EQ(ch[0], ((((100 - 128) * 318) + 128) >> 8) + 128);
  EXPECT_EQ(ch[1], ((((160 - 128) * 318) + 128) >> 8) + 128);
  // Corner weight 512 halves the excess: 256 + 64 = 320, then mode 1 at Q 40 keeps it.
  u8 a0[2] = {100, 100}, a1[2] = {100, 100}, c2[2] = {128, 128};
  // 40 is above the low-light limit of 31, which leaves the corner weight as the one change to the
  // gain. A weight of 1024 would keep the excess whole.
  q = 40;
  corner[0] = 512;
  NightTone_ApplyRowPair(a0, a1, c2, &packed, &q, 2, Dc, &s.st, 0, corner);
  EXPECT_EQ(a0[0], (320 * 100) >> 8);
  EXPECT_EQ(c2[0], 128);
  // Reduced rule: one multiplier from the top-left pixel for all four.
  u8 y2[4] = {100, 200, 100, 200}, cc[4] = {100, 150, 128, 0};
  const i16 L = 1000, E = 256, Q = 40;
  NightTone_ApplyRowPairSimple(y2, cc, 2, 2, 2, &L, &E, &Q, 0, Dc, &s.st, 32, s.st.pLowLight);
  EXPECT_EQ(y2[0], 150);
  // 200 * 1.5 = 300 is clamped to 255. The chroma of 0 likewise falls to -64 before the clamp and
  // comes out as 0.
  EXPECT_EQ(y2[1], 255);
  EXPECT_EQ(y2[2], 150);
  EXPECT_EQ(y2[3], 255);
  EXPECT_EQ(cc[0], ((((100 - 128) * 384) + 128) >> 8) + 128);
  EXPECT_EQ(cc[2], 128);
  EXPECT_EQ(cc[3], 0);
}

// Allocation failures at every step: 4 (or success), no leak, the image untouched on 4.
TEST(NightToneRun, AllocationFailures) {
  const Nv base = DarkScene(96, 64, 9);
  NightToneParams p = Params(80);
  // Fails the n-th allocation of the run. Once n is larger than the number of allocations the run
  // succeeds, so 0 is accepted beside 4; any other code would mean that a failure was passed on
  // wrongly.
  for (long n = 1; n < 40; ++n) {
    Nv im = base;
    NightToneView v = im.View(NIGHT_TONE_NV21);
    MMemTest_FailAllocation(n, 0);
    const i32 r = NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0);
    MMemTest_FailAllocation(0, 0);
    ASSERT_TRUE(r == 0 || r == 4) << n << " " << r;
    if (r == 4) {
      // This holds only if the allocations that can fail come before the first write to the image.
      EXPECT_EQ(im.y, base.y) << n;
      EXPECT_EQ(im.c, base.c) << n;
    }
  }
}

// Every stage runs on its layout and keeps neutral chroma neutral.
TEST(NightToneRun, OtherLayoutsRun) {
  PoolHolder ph;
  const i64 w = 64, h = 48;
  const Nv src = DarkScene(w, h, 10);
  NightToneParams p = Params(80, 32, 0, 80, 1);
  // Full-height chroma.
  {
    std::vector<u8> y = src.y, c(static_cast<size_t>(w * h), 128);
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_FULL_HEIGHT;
    v.aPitch[0] = v.aPitch[1] = w;
    v.apPlane[0] = y.data();
    v.apPlane[1] = c.data();
    // Neutral chroma of 128 has distance 0, and (0 * gain + 128) >> 8 is 0 for any gain. The
    // chroma check thus tests the centring, while the luma has to change.
    ASSERT_EQ(NightTone_Run(0, ph.pool, &v, &p, nullptr, nullptr, 0), 0);
    EXPECT_NE(y, src.y);
    EXPECT_EQ(c, std::vector<u8>(c.size(), 128));
  }
  // Packed 4:2:2, both byte orders, give the same luma.
  std::vector<u8> outs[2];
  for (int order = 0; order < 2; ++order) {
    std::vector<u8> d(static_cast<size_t>(w * h * 2));
    for (i64 yy = 0; yy < h; ++yy)
      for (i64 x = 0; x < w; ++x) {
        // Both byte orders carry the same luma and neutral chroma, so after the run the extracted
        // lumas can be compared with each other.
        d[yy * 2 * w + 2 * x + (order == 0 ? 1 : 0)] = src.y[yy * w + x];
        d[yy * 2 * w + 2 * x + (order == 0 ? 0 : 1)] = 128;
      }
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h;
    v.iLayout = order == 0 ? NIGHT_TONE_PACKED_CHROMA_FIRST : NIGHT_TONE_PACKED_LUMA_FIRST;
    v.aPitch[0] = 2 * w;
    v.aPitch[1] = static_cast<i64>(reinterpret_cast<uintptr_t>(d.data()));
    ASSERT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), 0);
    std::vector<u8> y(static_cast<size_t>(w * h));
    for (i64 i = 0; i < w * h; ++i) {
      y[i] = d[2 * i + (order == 0 ? 1 : 0)];
      ASSERT_EQ(d[2 * i + (order == 0 ? 0 : 1)], 128);
    }
    outs[order] = y;
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_NE(outs[0], src.y);
  // Three planes 4:2:2 and 24-bit colour.
  {
    std::vector<u8> y = src.y, u(static_cast<size_t>(w / 2 * h), 128), vv(static_cast<size_t>(w / 2 * h), 128);
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_PLANAR_422;
    v.aPitch[0] = w;
    v.aPitch[1] = v.aPitch[2] = w / 2;
    v.apPlane[0] = y.data();
    v.apPlane[1] = u.data();
    v.apPlane[2] = vv.data();
    ASSERT_EQ(NightTone_Run(0, ph.pool, &v, &p, nullptr, nullptr, 0), 0);
    EXPECT_NE(y, src.y);
    EXPECT_EQ(u, std::vector<u8>(u.size(), 128));
  }
  {
    std::vector<u8> rgb(static_cast<size_t>(w * h * 3));
    // Grey pixels must stay grey, since one gain serves all three bytes.
    for (i64 i = 0; i < w * h; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = src.y[i];
    const std::vector<u8> orig = rgb;
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_RGB24;
    v.aPitch[0] = 3 * w;
    v.aPitch[1] = static_cast<i64>(reinterpret_cast<uintptr_t>(rgb.data()));
    ASSERT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), 0);
    EXPECT_NE(rgb, orig);
    for (i64 i = 0; i < w * h; ++i) {
      ASSERT_EQ(rgb[3 * i], rgb[3 * i + 1]);
      ASSERT_EQ(rgb[3 * i], rgb[3 * i + 2]);
    }
  }
}

namespace {

// A stage's result rebuilt from its parts: block planes, E smoothed with
// (90, 90, 80, 2), Q with the stage's own percentages, then the row rule.
struct Rebuilt {
  std::vector<i16> L, E, Q, work;
  i64 hw, hh;
  // Expects even sizes and leaves y unchanged, so it can run on the image before the stage does.
  // The log table and the last two percentages of the Q smoothing are parameters because the
  // stages differ there. L stays as the builder wrote it; just E and Q are smoothed further.
  Rebuilt(const std::vector<u8>& y, i64 w, i64 h, const i16* logTable, i64 qMin, i64 qStep) {
    hw = w / 2, hh = h / 2;
    const i64 n = hw * hh;
    L.resize(n), E.resize(n), Q.resize(n);
    // Half the block count from 2048 blocks on, otherwise 1024, which leaves room for all the
    // reduced levels. The three calls can share the area, as it carries nothing from one to the
    // next.
    const u32 cap = static_cast<u32>(n >= 2048 ? n / 2 : 1024);
    work.resize(cap);
    EXPECT_EQ(NightTone_BuildBasePlanar(0, nullptr, y.data(), h, w, w, L.data(), E.data(), Q.data(), hh, hw, logTable,
                                        work.data(), cap, 80, 1),
              0);
    EXPECT_EQ(NightTone_SmoothPlane(0, nullptr, E.data(), hh, hw, E.data(), hh, hw, 90, 90, work.data(), cap, 80, 2), 0);
    EXPECT_EQ(NightTone_SmoothPlane(0, nullptr, Q.data(), hh, hw, Q.data(), hh, hw, 90, 90, work.data(), cap, qMin, qStep), 0);
  }
};

// Prepares the state the way a stage call needs it, outside the driver. Analysis comes first, then
// the settings, then the low-light table, which takes its mode from the state.
struct StageSetup {
  Scene s;
  std::vector<u32> corner = std::vector<u32>(4098);
  u16* D = nullptr;
  i64 c = 0;
  i64 g = 0;
  StageSetup(Nv& im, i64 mode, float cornerRatio, double strength) {
    EXPECT_EQ(Analyse(im, s), 0);
    s.st.iSaturation = 40;
    s.st.iBaseLevel = 80;
    s.st.iMode = mode;
    EXPECT_EQ(NightTone_BuildLowLightGain(0, &s.st), 0);
    NightTone_BuildCornerMap(0, static_cast<i32>(im.w), static_cast<i32>(im.h), 0, 0, corner.data(), 1, 0.7f, cornerRatio);
    s.st.pCornerMap = corner.data();
    EXPECT_EQ(NightTone_BuildDetailGain(0, &D, &c, strength), 0);
    const i64 ml = s.st.iMeanLog;
    // The same midpoint as the stages use: half of the mean log plus half of the log at the target
    // level raised by 1024. The target is in hundredths, and the 50 rounds it.
    g = ml + ((1024 - ml + NightToneLogTable[(s.st.iTargetLevel + 50) / 100]) >> 1);
  }
  ~StageSetup() {
    // Members are destroyed in reverse order, so the corner vector goes before s; the state must
    // not keep its address. D is freed by the start of the block, not by the centred pointer
    // handed to the stages.
    s.st.pCornerMap = nullptr;
    MMemFree(0, D);
  }
};

}  // namespace

// The two-plane stage equals its parts: Q smoothed with (90, 90, 70, 5), the
// corner row of each pair's first image row, the full rule per row pair.
TEST(NightToneStages, TwoPlaneEqualsItsParts) {
  PoolHolder ph;
  Nv im = DarkScene(256, 260, 12);
  for (auto& v : im.y) v = static_cast<u8>(v / 3);  // block lumas below 32 take the low-light rule
  StageSetup su(im, 1, 0.8f, 2.0);
  // Has to be built before the stage runs, because the stage overwrites im.y.
  Rebuilt rb(im.y, im.w, im.h, NightTone_LumaLog(&su.s.st), 70, 5);
  Nv ref = im;
  std::vector<u32> packed(rb.hw);
  std::vector<i32> crow(im.w);
  for (i64 r = 0; r < rb.hh; ++r) {
    // One corner row serves both rows of a pair, taken at image row 2 * r.
    NightTone_CornerRow(crow.data(), su.corner.data(), 2 * r, im.w, im.h);
    NightTone_PackRows(rb.L.data() + r * rb.hw, rb.E.data() + r * rb.hw, packed.data(), rb.hw);
    // Chroma has one row per luma pair with the same pitch, hence r * im.w against 2 * r * im.w
    // for luma.
    NightTone_ApplyRowPair(ref.y.data() + 2 * r * im.w, ref.y.data() + (2 * r + 1) * im.w, ref.c.data() + r * im.w,
                           packed.data(), rb.Q.data() + r * rb.hw, im.w, su.D + su.c, &su.s.st, su.g, crow.data());
  }
  ASSERT_EQ(NightTone_StageTwoPlane(0, ph.pool, im.y.data(), im.w, im.c.data(), im.w, im.h, im.w, &su.s.st, su.D + su.c,
                                    0, 0, 1, 1, nullptr, 0),
            0);
  EXPECT_EQ(im.y, ref.y);
  EXPECT_EQ(im.c, ref.c);
}

// The three-plane 4:2:0 stage in mode 1 against its rule written out: Q
// smoothed with (90, 90, 80, 2), no corner weight, the low-light factor on
// luma once and on chroma twice.
TEST(NightToneStages, Planar420EqualsItsRule) {
  Nv im = DarkScene(128, 96, 13);
  for (auto& v : im.y) v = static_cast<u8>(v / 3);
  StageSetup su(im, 1, 0.8f, 2.0);
  Rebuilt rb(im.y, im.w, im.h, NightTone_LumaLog(&su.s.st), 80, 2);
  const i64 cw = im.w / 2, chh = im.h / 2;
  std::vector<u8> Y = im.y, U(cw * chh), V(cw * chh);
  for (i64 i = 0; i < cw * chh; ++i) U[i] = im.c[2 * i], V[i] = im.c[2 * i + 1];
  std::vector<u8> Yr = Y, Ur = U, Vr = V;
  const NightToneState& st = su.s.st;
  const u8* T1 = NightTone_LumaTable(&st);
  const u8* T2 = NightTone_ChromaTable(&st);
  const i16* T3 = NightTone_LumaLog(&st);
  const i64* M = NightTone_ToneGain(&st);
  const u16* D = su.D + su.c;
  auto clamp = [](i64 v) { return static_cast<u8>(std::min<i64>(255, std::max<i64>(0, v))); };
  for (i64 j = 0; j < chh; ++j)
    for (i64 i = 0; i < cw; ++i) {
      const i64 L = rb.L[j * cw + i], E = rb.E[j * cw + i], Q = rb.Q[j * cw + i];
      const i64 k = NightToneEdgeWeights[(3 * E) >> 3];
      i64 d00 = 0;
      const i64 idx[4] = {2 * j * im.w + 2 * i, 2 * j * im.w + 2 * i + 1, (2 * j + 1) * im.w + 2 * i,
                          (2 * j + 1) * im.w + 2 * i + 1};
      for (int t = 0; t < 4; ++t) {
        // Each of the four positions is visited once, so Yr still holds the input value when it is
        // read here.
        const i64 y = Yr[idx[t]];
        const i64 d = static_cast<i16>(D[(su.g - T3[y] + (((T3[y] - L) * k) >> 10)) >> 1]);
        // Kept before the low-light factor is applied, because chroma applies that factor twice
        // and needs the raw gain of the top-left pixel.
        if (t == 0) d00 = d;
        const i64 gain = Q <= 31 ? ((st.pLowLight[Q] * (d - 256)) >> 10) + 256 : d;
        Yr[idx[t]] = clamp((((gain * M[T1[y]]) >> 14) * T1[y]) >> 8);
      }
      // With a factor of 512 and a gain of 384 the excess goes from 128 to 64 to 32, so chroma
      // gets 288 where luma gets 320. Dark blocks therefore gain less colour than brightness.
      const i64 gc = Q <= 31 ? ((((st.pLowLight[Q] * (d00 - 256)) >> 10) * st.pLowLight[Q]) >> 10) + 256 : d00;
      const i64 cg = (gc * st.iSaturation) >> 5;
      Ur[j * cw + i] = clamp(((128 + (T2[U[j * cw + i]] - 128) * cg) >> 8) + 128);
      Vr[j * cw + i] = clamp(((128 + (T2[V[j * cw + i]] - 128) * cg) >> 8) + 128);
    }
  ASSERT_EQ(NightTone_StagePlanar420(0, nullptr, Y.data(), im.w, U.data(), cw, V.data(), cw, im.h, im.w, &su.s.st, D, 0,
                                     0, 1, nullptr, 0),
            0);
  EXPECT_EQ(Y, Yr);
  EXPECT_EQ(U, Ur);
  EXPECT_EQ(V, Vr);
  // Guards the test itself: without a block at or below 31 the low-light branch would not run and
  // the comparison would prove nothing about it.
  bool lowSeen = false;
  for (i16 q : rb.Q) lowSeen |= q <= 31;
  EXPECT_TRUE(lowSeen);
}

// Engine images map onto views: planes and pitches for the plane layouts,
// pitch and data pointer for the packed ones.
TEST(NightToneRun, ViewsFromEngineImages) {
  // Just the addresses of these arrays are compared, so four bytes are enough although the frame
  // claims 6 x 4 pixels.
  u8 a[4], b[4], c[4];
  struct Case {
    u32 fmt;
    i64 layout;
    int planes;
  } cases[] = {{PIXFMT_NV12, NIGHT_TONE_NV12, 2},        {PIXFMT_NV21, NIGHT_TONE_NV21, 2},
               {PIXFMT_NV16, NIGHT_TONE_FULL_HEIGHT, 2}, {VL_PIXFMT_NV61, NIGHT_TONE_FULL_HEIGHT, 2},
               {PIXFMT_I420, NIGHT_TONE_PLANAR_420, 3},  {PIXFMT_YV12, NIGHT_TONE_PLANAR_420, 3},
               {PIXFMT_I422H, NIGHT_TONE_PLANAR_422, 3}, {PIXFMT_YUYV, NIGHT_TONE_PACKED_LUMA_FIRST, 1},
               {PIXFMT_UYVY, NIGHT_TONE_PACKED_CHROMA_FIRST, 1}};
  for (const Case& k : cases) {
    ImageFrame f{k.fmt, 6, 4, {a, b, c, nullptr}, {8, 9, 10, 0}};
    NightToneView v;
    ASSERT_EQ(NightTone_ViewFromFrame(&f, &v), 0) << std::hex << k.fmt;
    EXPECT_EQ(v.iWidth, 6);
    EXPECT_EQ(v.iHeight, 4);
    EXPECT_EQ(v.iLayout, k.layout);
    EXPECT_EQ(v.aPitch[0], 8);
    if (k.planes == 1) {
      EXPECT_EQ(NightToneView_Data(&v), a);
    } else {
      EXPECT_EQ(v.apPlane[0], a);
      EXPECT_EQ(v.apPlane[1], b);
      EXPECT_EQ(v.aPitch[1], 9);
      // Two-plane formats must leave the third pointer null, even though the frame offers a third
      // plane.
      EXPECT_EQ(v.apPlane[2], k.planes == 3 ? c : nullptr);
    }
  }
  ImageFrame grey{PIXFMT_GRAY8, 6, 4, {a, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
  NightToneView v;
  // An unsupported format is told apart from a missing frame: 3 against 2.
  EXPECT_EQ(NightTone_ViewFromFrame(&grey, &v), 3);
  EXPECT_EQ(NightTone_ViewFromFrame(nullptr, &v), 2);
}

// Strength 0 with a contrast offset: the stage runs with a flat detail table,
// so on a bright scene every luma byte becomes its contrast-curve value and
// chroma stays.
TEST(NightToneRun, OffsetAloneAppliesTheCurve) {
  Nv im(64, 48);
  std::mt19937 rng(14);
  for (auto& v : im.y) v = static_cast<u8>(140 + rng() % 100);
  for (auto& v : im.c) v = static_cast<u8>(rng() & 255);
  const Nv orig = im;
  Scene s;
  // The parameter offset of 10 corresponds to 128 + 10 in the state. The analysis has to see the
  // image before the run changes it, and the scene has to outlive T1, which points into its block.
  ASSERT_EQ(Analyse(im, s, 128, 128 + 10), 0);
  EXPECT_EQ(s.st.iStrengthPercent, 0);
  const u8* T1 = NightTone_LumaTable(&s.st);
  NightToneParams p = Params(0, 32, 10);
  NightToneView v = im.View(NIGHT_TONE_NV21);
  ASSERT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, nullptr, 0), 0);
  bool changed = false;
  for (size_t i = 0; i < im.y.size(); ++i) {
    // On a bright scene with strength 0 the detail gain is 256 and the tone gain 16384, so the
    // pixel rule reduces to the curve value itself.
    ASSERT_EQ(im.y[i], T1[orig.y[i]]) << i;
    changed |= im.y[i] != orig.y[i];
  }
  // Without this an identity curve would pass the loop above and show nothing.
  EXPECT_TRUE(changed);
  EXPECT_EQ(im.c, orig.c);
}
