// The packed 4:2:2, full-height chroma and 24-bit stages against their
// pixel rules written out on planes built by the base-layer functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

// The i64 argument keeps the fixed-point products of the pixel rules whole until they are limited.
// Limiting has to come before the cast: 300 becomes 255 here, while a bare cast to u8 would give
// 44, and -5 becomes 0 instead of 251.
u8 Clamp(i64 v) { return static_cast<u8>(std::min<i64>(255, std::max<i64>(0, v))); }

// Gathers what a stage call takes besides the pixels: the analysed state, the low-light table, the
// corner map and the detail table. The constructor uses EXPECT_EQ because the ASSERT macros return
// from the function, which a constructor does not allow. The destructor frees the three blocks
// hanging on the state and the detail table; the corner map is a vector and frees itself.
struct Ctx {
  NightToneState st;
  u16* D = nullptr;
  i64 c = 0, g = 0;
  std::vector<u32> corner = std::vector<u32>(4098);
  Ctx(const std::vector<u8>& luma, i64 w, i64 h, i64 mode, double s, i64 offset = 128) {
    // Zeroing first leaves null in the pointers that a failed build step would not fill, so the
    // destructor gets no stray address to free.
    memset(&st, 0, sizeof(st));
    st.iBrightLevel = 128;
    st.iOffset = offset;
    st.iSaturation = 44;
    st.iBaseLevel = 70;
    st.iMode = mode;
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_NV21;
    v.aPitch[0] = v.aPitch[1] = w;
    v.apPlane[0] = const_cast<u8*>(luma.data());
    // One buffer serves both planes: NV21 chroma needs w * h / 2 bytes and luma has w * h. The
    // const_cast is there because the view has no const plane pointers.
    v.apPlane[1] = const_cast<u8*>(luma.data());
    EXPECT_EQ(NightTone_AnalyseScene(0, &v, &st, 1), 0);
    EXPECT_EQ(NightTone_BuildLowLightGain(0, &st), 0);
    NightTone_BuildCornerMap(0, static_cast<i32>(w), static_cast<i32>(h), 0, 0, corner.data(), 1, 0.7f, 0.8f);
    st.pCornerMap = corner.data();
    EXPECT_EQ(NightTone_BuildDetailGain(0, &D, &c, s), 0);
    // Halfway between the mean log and 1024 plus the log of the target level. A target of 17408
    // reads table entry (17408 + 50) / 100 = 174.
    g = st.iMeanLog + ((1024 - st.iMeanLog + NightToneLogTable[(st.iTargetLevel + 50) / 100]) >> 1);
  }
  ~Ctx() {
    MMemFree(0, st.pToneBlock);
    MMemFree(0, st.pLumaBlock);
    MMemFree(0, st.pLowLight);
    MMemFree(0, D);
  }
  // The stages index the detail table with signed offsets, so they get the address of its centre
  // entry and not the start of the allocation. The start, D, is what has to be freed.
  const u16* Dc() const { return D + c; }
  // Entries are stored as u16 but read as signed 16-bit numbers, so a stored 65535 counts as -1.
  i64 Det(i64 idx) const { return static_cast<i16>(D[c + idx]); }
};

// A gradient in both directions plus noise. The values run from 4 to at most 4 + 59 + 14 + 24 =
// 101, so the cast loses nothing and the mean stays under the bright level of 128 set in Ctx.
std::vector<u8> DarkLuma(i64 w, i64 h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> y(static_cast<size_t>(w * h));
  for (i64 yy = 0; yy < h; ++yy)
    for (i64 x = 0; x < w; ++x) y[yy * w + x] = static_cast<u8>(4 + 60 * x / w + 15 * yy / h + rng() % 25);
  return y;
}

// Smooths in place, the plane being source and destination. A failing ASSERT in a helper leaves
// just the helper; the calling test carries on and fails again at its comparison.
void Smooth(std::vector<i16>& p, i64 hh, i64 hw, std::vector<i16>& work, u32 cap) {
  ASSERT_EQ(NightTone_SmoothPlane(0, nullptr, p.data(), hh, hw, p.data(), hh, hw, 90, 90, work.data(), cap, 80, 2), 0);
}

}  // namespace

TEST(NightToneLayouts, PackedStagesFollowTheirRule) {
  const i64 w = 96, h = 64, hw = 48, hh = 32;
  const std::vector<u8> luma = DarkLuma(w, h, 21);
  std::mt19937 rng(22);
  for (int order = 0; order < 2; ++order) {
    for (i64 offset : {128, 128 + 40}) {
      Ctx cx(luma, w, h, 2, 2.2, offset);
      // Byte positions inside a two-byte pixel: order 0 has chroma at 0 and luma at 1, order 1 the
      // reverse. A four-byte group then holds two lumas, 2 apart, and one chroma pair.
      const i64 yo = order == 0 ? 1 : 0, uo = order == 0 ? 0 : 1;
      std::vector<u8> d(static_cast<size_t>(w * h * 2));
      for (i64 i = 0; i < w * h; ++i) {
        d[2 * i + yo] = luma[i];
        d[2 * i + uo] = static_cast<u8>(rng() & 255);
      }
      std::vector<i16> L(hw * hh), E(hw * hh), Q(hw * hh), work(1024);
      const i16* T3 = NightTone_LumaLog(&cx.st);
      if (order == 0)
        ASSERT_EQ(NightTone_BuildBasePackedChromaFirst(0, nullptr, d.data(), h, w, 2 * w, L.data(), E.data(), Q.data(),
                                                       hh, hw, T3, work.data(), 1024, 70, 1),
                  0);
      else
        ASSERT_EQ(NightTone_BuildBasePackedLumaFirst(0, nullptr, d.data(), h, w, 2 * w, L.data(), E.data(), Q.data(), hh,
                                                     hw, T3, work.data(), 1024, 70, 1),
                  0);
      for (i64 j = 0; j < hh; ++j)
        for (i64 i = 0; i < hw; ++i) {
          const int a = luma[2 * j * w + 2 * i], b = luma[2 * j * w + 2 * i + 1], c = luma[(2 * j + 1) * w + 2 * i],
                    dd = luma[(2 * j + 1) * w + 2 * i + 1];
          // The packed builders cut the block mean off without rounding: lumas 10, 11, 11, 11 sum
          // to 43 and give 10, where adding 2 first would give 11. The check has to precede the
          // smoothing, which overwrites Q.
          ASSERT_EQ(Q[j * hw + i], (a + b + c + dd) >> 2);
        }
      Smooth(E, hh, hw, work, 1024);
      Smooth(Q, hh, hw, work, 1024);
      std::vector<u8> ref = d;
      const u8* T1 = NightTone_LumaTable(&cx.st);
      const u8* T2 = NightTone_ChromaTable(&cx.st);
      const i64* M = NightTone_ToneGain(&cx.st);
      for (i64 y = 0; y < h; ++y)
        for (i64 i = 0; i < hw; ++i) {
          // Both rows of a pair and both pixels of a group share one half-size sample, hence y / 2
          // and i.
          const i64 s = (y / 2) * hw + i;
          const i64 k = NightToneEdgeWeights[(E[s] * 3) >> 3];
          u8* grp = ref.data() + y * 2 * w + 4 * i;
          i64 first = 0;
          for (int t = 0; t < 2; ++t) {
            u8& Y = grp[t == 0 ? yo : yo + 2];
            // Y is a reference into ref, so everything read from it here still sees the input
            // value; it is overwritten at the end of the pass. The table index can be negative for
            // pixels brighter than g, which the centred table allows.
            const i64 dv = cx.Det((cx.g - T3[Y] + (((T3[Y] - L[s]) * k) >> 10)) >> 1);
            i64 a = dv - 256;
            // 256 is gain 1, so a is the excess over it. For block lumas up to 31 the excess is
            // scaled by a factor in 1/1024, which pulls the gain towards 1 without touching the
            // 256.
            if (Q[s] <= 31) a = (cx.st.pLowLight[Q[s]] * a) >> 10;
            const i64 gain = a + 256;
            if (t == 0) first = gain;
            Y = Clamp(((((gain * M[T1[Y]]) >> 14) * T1[Y]) >> 8));
          }
          // Chroma of the whole group follows the gain of its first pixel. Saturation counts in
          // 32nds: a gain of 256 with 44 gives 352, that is 1.375.
          const i64 cg = (first * 44) >> 5;
          for (int t = 0; t < 2; ++t) {
            u8& C = grp[uo + 2 * t];
            C = Clamp(((128 + (T2[C] - 128) * cg) >> 8) + 128);
          }
        }
      const i32 r = order == 0 ? NightTone_StagePackedChromaFirst(0, nullptr, d.data(), h, w, 2 * w, &cx.st, cx.Dc(), 0,
                                                                  0, 1, nullptr, 0)
                               : NightTone_StagePackedLumaFirst(0, nullptr, d.data(), h, w, 2 * w, &cx.st, cx.Dc(), 0, 0,
                                                                1, nullptr, 0);
      ASSERT_EQ(r, 0);
      EXPECT_EQ(d, ref) << order << " " << offset;
    }
  }
}

// Full-height chroma: raw luma, one multiplier per block, chroma on both rows.
TEST(NightToneLayouts, FullHeightFollowsTheReducedRule) {
  const i64 w = 80, h = 60, hw = 40, hh = 30;
  const std::vector<u8> luma = DarkLuma(w, h, 23);
  Ctx cx(luma, w, h, 1, 1.7, 128 + 30);  // a contrast offset that this layout ignores
  std::mt19937 rng(24);
  std::vector<u8> y = luma, c(static_cast<size_t>(w * h));
  for (auto& v : c) v = static_cast<u8>(rng() & 255);
  std::vector<i16> L(hw * hh), E(hw * hh), Q(hw * hh), work(1024);
  // Built with the plain log table and not with the one from the state, so the contrast offset has
  // no influence on the base planes of this layout.
  ASSERT_EQ(NightTone_BuildBasePlanar(0, nullptr, luma.data(), h, w, w, L.data(), E.data(), Q.data(), hh, hw,
                                      NightToneLogTable, work.data(), 1024, 70, 1),
            0);
  Smooth(E, hh, hw, work, 1024);
  Smooth(Q, hh, hw, work, 1024);
  std::vector<u8> ry = y, rc = c;
  const i64* M = NightTone_ToneGain(&cx.st);
  for (i64 j = 0; j < hh; ++j)
    for (i64 i = 0; i < hw; ++i) {
      const i64 s = j * hw + i;
      const i64 y00 = luma[2 * j * w + 2 * i];
      const i64 t = NightToneLogTable[y00];
      const i64 dv = cx.Det((cx.g - t + (((t - L[s]) * NightToneEdgeWeights[(3 * E[s]) >> 3]) >> 10)) >> 1);
      i64 a = dv - 256;
      if (Q[s] <= 31) a = (cx.st.pLowLight[Q[s]] * a) >> 10;
      // The gain comes from the top-left pixel alone, and m is then used for all four lumas. Every
      // factor reads luma, not ry, which the inner loop is changing.
      const i64 gain = a + 256, m = (gain * M[y00]) >> 14, sc = (gain * 44) >> 5;
      for (i64 r = 0; r < 2; ++r)
        for (i64 x = 0; x < 2; ++x) {
          u8& Y = ry[(2 * j + r) * w + 2 * i + x];
          Y = Clamp((m * Y) >> 8);
          u8& C = rc[(2 * j + r) * w + 2 * i + x];
          C = Clamp(((((C - 128) * sc + 128)) >> 8) + 128);
        }
    }
  ASSERT_EQ(NightTone_StageFullHeight(0, nullptr, y.data(), w, c.data(), w, h, w, &cx.st, cx.Dc(), 0, 0, 1, nullptr, 0),
            0);
  EXPECT_EQ(y, ry);
  EXPECT_EQ(c, rc);
}

// 24-bit colour: full-resolution level and detail, one gain for the three bytes.
TEST(NightToneLayouts, Rgb24FollowsItsRule) {
  const i64 w = 50, h = 30;
  std::mt19937 rng(25);
  std::vector<u8> rgb(static_cast<size_t>(w * h * 3));
  for (auto& v : rgb) v = static_cast<u8>(rng() % 90);
  const std::vector<u8> luma = DarkLuma(w, h, 26);
  Ctx cx(luma, w, h, 1, 1.5);
  const i64 n = w * h, meanLog = 3000;
  std::vector<i16> P(n), S(n), work(1024);
  // The weights 83, 32 and 13 add up to 128, so a grey pixel keeps its value: 50 gives 6400 >> 7 =
  // 50.
  for (i64 i = 0; i < n; ++i) P[i] = NightToneLogTable[(83 * rgb[3 * i + 1] + 32 * rgb[3 * i + 2] + 13 * rgb[3 * i]) >> 7];
  ASSERT_EQ(NightTone_SmoothPlane(0, nullptr, P.data(), h, w, S.data(), h, w, 90, 80, work.data(), 1024, 80, 2), 0);
  for (i64 i = 0; i < n; ++i) {
    const i64 d2 = static_cast<i64>(P[i] - S[i]) * (P[i] - S[i]);
    // The two branches meet at the limit 3 << 21 = 6291456: 2 * 3072 + 64 and 6144 + 64 are both
    // 6208. The result starts at 32 * 8 = 256 for no difference, and the cap of 32831 ends it at
    // 5798, within i16.
    P[i] = static_cast<i16>(d2 < (3 << 21) ? 32.0 * std::sqrt(2.0 * (d2 >> 11) + 64.0)
                                           : 32.0 * std::sqrt(std::min<double>((d2 >> 10) + 64, 32831)));
  }
  ASSERT_EQ(NightTone_SmoothPlane(0, nullptr, P.data(), h, w, P.data(), h, w, 90, 80, work.data(), 1024, 80, 2), 0);
  const i64 g = meanLog + ((1024 - meanLog + NightToneLogTable[97]) >> 1);
  std::vector<u8> ref = rgb;
  for (i64 i = 0; i < n; ++i) {
    const i64 t = NightToneLogTable[rgb[3 * i + 1]];
    // The gain is looked up from the middle byte and used for all three, so the colour ratios hold
    // until a byte clips at 255.
    const i64 k = cx.Det(static_cast<i16>((g - t + (((t - S[i]) * NightToneEdgeWeights[P[i] >> 1]) >> 10)) >> 1));
    for (int b = 0; b < 3; ++b) ref[3 * i + b] = Clamp((rgb[3 * i + b] * k) >> 8);
  }
  ASSERT_EQ(NightTone_StageRgb24(0, nullptr, rgb.data(), h, w, 3 * w, &cx.st, meanLog, cx.Dc()), 0);
  EXPECT_EQ(rgb, ref);
  // Strength 0: a flat table leaves every byte.
  Ctx flat(luma, w, h, 1, 0.0);
  // The input is the result of the first run, not the original image. With each gain at 256 the
  // product (v * 256) >> 8 gives v back, so any difference comes from the table.
  std::vector<u8> keep = rgb;
  ASSERT_EQ(NightTone_StageRgb24(0, nullptr, rgb.data(), h, w, 3 * w, &flat.st, meanLog, flat.Dc()), 0);
  EXPECT_EQ(rgb, keep);
}
