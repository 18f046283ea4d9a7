// Tone stage tables and kernels against the rules written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

// Owns one detail gain table for the length of a scope: the constructor has it built and the
// destructor frees it. Offsets passed to at() are signed and counted from c, so with c at 32,768
// they run from -32,768 to 32,767 without a bounds check. The constructor uses EXPECT because
// gtest's ASSERT returns from the function, which a constructor does not allow.
struct Table {
  u16* t = nullptr;
  i64 c = 0;
  explicit Table(double s) { EXPECT_EQ(NightTone_BuildDetailGain(0, &t, &c, s), 0); }
  ~Table() { MMemFree(0, t); }
  i64 at(i64 d) const { return t[c + d]; }
};

// The detail table from its rule: exact points every 4 steps, linear thirds
// between them, plateaus past the last point.
std::vector<i64> DetailReference(double s) {
  // -1 marks entries not yet written; real gains are positive, so the plateau loops at the end can
  // find the gaps by sign.
  std::vector<i64> out(65536, -1);
  auto at = [&](i64 d) -> i64& { return out[32768 + d]; };
  const double sp = 1.33 * s;
  i64 top = static_cast<i64>(256.0 * std::exp(sp));
  if (top > 32767) top = 32767;
  // The 0.0625 keeps the divisor above zero when s is 0: its fourth root is 0.5, giving e = exp(8
  // / 512).
  const double e = std::exp(8.0 / (1024.0 * std::pow(std::fabs(sp) + 0.0625, 0.25)));
  std::vector<i64> pos, neg;
  double E = e;
  // E is e to the power j + 1, so the exponent climbs towards sp and g towards exp(sp). The walk
  // stops once the rounded gain reaches top. For s = 1 top is 967; for s = 0 the first point is
  // already 256 and the loop ends at once.
  for (int j = 0; j <= 8191; ++j) {
    const double g = std::exp(sp * (1.0 - 2.0 / (E + 1.0)));
    // The positive side rounds to nearest, while the negative side falls from 256 at g = 1 towards
    // 230.9 as g grows. At the end of the s = 1 table, 25.6 / 3.78 + 230.9 truncates to 237.
    i64 p = static_cast<i64>(g * 256.0 + 0.5), n = static_cast<i64>(25.6 / g + 230.9);
    pos.push_back(p > 32767 ? 32767 : p);
    neg.push_back(n);
    if (pos.back() == top) break;
    E *= e;
  }
  at(0) = 256;
  for (size_t j = 0; j < pos.size(); ++j) {
    const i64 d = 1 + 4 * static_cast<i64>(j);
    at(d) = pos[j];
    at(-d) = neg[j];
    if (j + 1 < pos.size()) {
      const i64 a = pos[j], b = pos[j + 1], an = neg[j], bn = neg[j + 1];
      // The + 2 rounds the quarter steps to nearest: a = 256 and b = 260 give 257, 258 and 259.
      // The last exact point has no successor, so nothing is interpolated after it.
      at(d + 1) = (3 * a + b + 2) >> 2;
      at(d + 2) = (2 * (a + b) + 2) >> 2;
      at(d + 3) = (a + 3 * b + 2) >> 2;
      at(-d - 1) = (3 * an + bn + 2) >> 2;
      at(-d - 2) = (2 * (an + bn) + 2) >> 2;
      at(-d - 3) = (an + 3 * bn + 2) >> 2;
    }
  }
  for (i64 d = 1; d <= 32767; ++d)
    if (at(d) < 0) at(d) = pos.back();
  // The negative side runs one entry further, because index 0 of the table is offset -32,768.
  for (i64 d = 1; d <= 32768; ++d)
    if (at(-d) < 0) at(-d) = neg.back();
  return out;
}

}  // namespace

TEST(NightToneTables, LogAndEdgeTablesFollowTheirFormulas) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(NightToneLogTable[i], static_cast<i16>(1024.0 * std::log(1.0 + i))) << i;
  EXPECT_EQ(NightToneLogTable[1], 709);
  EXPECT_EQ(NightToneLogTable[2], 1124);
  EXPECT_EQ(NightToneLogTable[255], 5678);
  // Starts at 1 because the formula divides by i. Entry 10 would be 34,406 and is capped, while
  // entry 11 is 31,278.5 rounded up to 31,279.
  for (int i = 1; i < 3072; ++i) {
    const long w = std::lround(344064.0 / i);
    EXPECT_EQ(NightToneEdgeWeights[i], w > 32767 ? 32767 : w) << i;
  }
  EXPECT_EQ(NightToneEdgeWeights[10], 32767);
  EXPECT_EQ(NightToneEdgeWeights[11], 31279);
  EXPECT_EQ(NightToneEdgeWeights[21], 16384);
  EXPECT_EQ(NightToneEdgeWeights[128], 2688);
  EXPECT_EQ(NightToneEdgeWeights[3071], 112);
}

TEST(NightToneGain, DetailTableMatchesItsRule) {
  for (double s : {0.0, 0.05, 0.5, 1.0, 2.5, 4.0}) {
    SCOPED_TRACE(s);
    Table t(s);
    const std::vector<i64> ref = DetailReference(s);
    for (i64 i = 0; i < 65536; ++i) ASSERT_EQ(t.t[i], ref[i]) << "d " << i - 32768;
  }
  Table flat(0.0);
  for (i64 d = -32768; d <= 32767; d += 1) ASSERT_EQ(flat.at(d), 256);
  Table one(1.0);
  EXPECT_EQ(one.c, 32768);
  EXPECT_EQ(one.at(0), 256);
  EXPECT_EQ(one.at(32767), 967);
  EXPECT_EQ(one.at(-32768), 237);
  // Rising on the positive side, falling on the negative side.
  for (i64 d = 0; d < 32767; ++d) ASSERT_LE(one.at(d), one.at(d + 1));
  for (i64 d = 0; d > -32768; --d) ASSERT_GE(one.at(d), one.at(d - 1));
}

// Gains from 32,768 up keep 32,767: a signed read never turns them negative.
TEST(NightToneGain, LargeGainsSaturate) {
  // Aiming half a unit past the whole number keeps floating-point error from moving the truncated
  // peak: the first strength peaks at 32,767 unaided, the second would reach 32,768 and needs the
  // cap.
  const double s32767 = std::log(32767.5 / 256.0) / 1.33, s32768 = std::log(32768.5 / 256.0) / 1.33;
  Table below(s32767), at(s32768), far(7.5);
  EXPECT_EQ(below.at(32767), 32767);
  EXPECT_EQ(at.at(32767), 32767);
  EXPECT_EQ(far.at(32767), 32767);
  // The list holds addresses, since a copied Table would free the same block a second time.
  for (const Table* t : {&below, &at, &far})
    for (i64 d = -32768; d <= 32767; ++d) ASSERT_GT(static_cast<i16>(t->at(d)), 0) << d;
  // Below the limit the table is the unsaturated one.
  const std::vector<i64> ref = DetailReference(s32767);
  for (i64 i = 0; i < 65536; ++i) ASSERT_EQ(below.t[i], ref[i]);
}

TEST(NightToneGain, LowLightTables) {
  NightToneState st;
  memset(&st, 0, sizeof(st));
  for (int mode = 0; mode <= 2; ++mode) {
    st.iMode = mode;
    ASSERT_EQ(NightTone_BuildLowLightGain(0, &st), 0);
    for (int k = 32; k < 256; ++k) EXPECT_EQ(st.pLowLight[k], 1024);
    for (int k = 0; k < 32; ++k) {
      i64 want = 1024;
      if (mode == 1) want = 256 + 24 * k;
      if (mode == 2) {
        const double S = std::trunc(1024.0 * std::sqrt(k / 32.0) + 0.5);
        // Blends k squared with the scaled root S, shifting weight to S as k grows. For k = 2, S
        // is 256 and (4 * 30 + 2 * 256) / 32 = 19.75 rounds to 20.
        want = static_cast<i64>(std::floor((k * k * (32.0 - k) + k * S) / 32.0 + 0.5));
      }
      EXPECT_EQ(st.pLowLight[k], want) << mode << " " << k;
    }
    if (mode == 1) EXPECT_EQ(st.pLowLight[31], 1000);
    if (mode == 2) {
      EXPECT_EQ(st.pLowLight[0], 0);
      EXPECT_EQ(st.pLowLight[1], 7);
      EXPECT_EQ(st.pLowLight[2], 20);
      EXPECT_EQ(st.pLowLight[31], 1007);
    }
    MMemFree(0, st.pLowLight);
  }
  // An armed allocation failure has to come back as return code 4. It is disarmed after each call
  // so that later allocations are unaffected.
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(NightTone_BuildLowLightGain(0, &st), 4);
  MMemTest_FailAllocation(0, 0);
  u16* t = nullptr;
  i64 c = 0;
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(NightTone_BuildDetailGain(0, &t, &c, 1.0), 4);
  MMemTest_FailAllocation(0, 0);
}

TEST(NightToneCorner, MapAgainstItsFormula) {
  // 64 x 64 weights, followed by the cell width and cell height in entries 4096 and 4097.
  std::vector<u32> map(4098, 7);
  for (float ratio : {0.0f, 0.8f, 1.0f, 0.37f}) {
    SCOPED_TRACE(ratio);
    ASSERT_EQ(NightTone_BuildCornerMap(0, 1000, 700, 0, 0, map.data(), 1, 0.7f, ratio), 0);
    EXPECT_EQ(map[4096], 1000u / 128);
    EXPECT_EQ(map[4097], 700u / 128);
    const int s = static_cast<int>(ratio * 1024.0f);
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) {
        const int d2 = (63 - i) * (63 - i) + (63 - j) * (63 - j);
        // d2 is the squared distance from cell (63, 63), so entry 0 is the farthest at 7,938. With
        // ratio 0.8, s is 819 and the drop there is 5,931 * 819 / 6,185 = 785, leaving 239.
        const int want = (s == 0 || d2 < 2007) ? 1024 : 1024 - ((d2 - 2007) * s) / 6185;
        ASSERT_EQ(map[i * 64 + j], static_cast<u32>(want)) << i << "," << j;
      }
  }
  NightTone_BuildCornerMap(0, 1000, 700, 0, 0, map.data(), 1, 0.7f, 0.8f);
  EXPECT_EQ(map[0], 239u);
  EXPECT_EQ(map[63 * 64 + 20], 1024u);  // d2 = 1849
  // Both sides of the inner circle (r0 = 2007): the largest d2 below it and the smallest at or above it.
  int below = -1, above = -1, bi = 0, ai = 0;
  for (int i = 0; i < 4096; ++i) {
    const int d2 = (63 - i / 64) * (63 - i / 64) + (63 - i % 64) * (63 - i % 64);
    if (d2 < 2007 && d2 > below) below = d2, bi = i;
    if (d2 >= 2007 && (above < 0 || d2 < above)) above = d2, ai = i;
  }
  EXPECT_EQ(map[bi], 1024u);
  // The nearest d2 from 2,007 up is 2,009 (28 and 35 squared), where the drop 2 * 819 / 6,185
  // truncates to 0. The weight is therefore still 1,024, and the check at d2 = 2,500 is the one
  // that sees it fall.
  EXPECT_EQ(map[ai], static_cast<u32>(1024 - ((above - 2007) * 819) / 6185));
  EXPECT_GT(above, 2007 - 1);
  EXPECT_LT(map[(63 - 30) * 64 + (63 - 40)], 1024u);  // d2 = 2500
  NightTone_BuildCornerMap(0, 1000, 700, 0, 0, map.data(), 1, 0.7f, 1.0f);
  EXPECT_EQ(map[0], 43u);
  // Entries 0 and 4096 still hold 43 and 7 from the earlier calls, so both checks need fresh
  // writes. 100 / 128 gives a cell width of 0.
  NightTone_BuildCornerMap(0, 100, 90, 0, 0, map.data(), 0, 0.7f, 1.0f);
  EXPECT_EQ(map[0], 1024u);
  EXPECT_EQ(map[4096], 0u);
}

TEST(NightToneCorner, RowsMirrorTheQuarter) {
  std::vector<u32> map(4098);
  for (int i = 0; i < 4096; ++i) map[i] = static_cast<u32>(i);  // distinct weights show every lookup
  for (int w : {100, 300, 1280}) {
    for (int h : {100, 300, 1000}) {
      map[4096] = static_cast<u32>(w / 128);
      map[4097] = static_cast<u32>(h / 128);
      std::vector<i32> row(w);
      for (int y : {0, 1, h / 2 - 1, h / 2, h - 1, h / 3}) {
        NightTone_CornerRow(row.data(), map.data(), y, w, h);
        const int yy = y < h / 2 ? y : h - 1 - y;
        const int ch = h / 128, cw = w / 128;
        // The row index uses a truncated reciprocal, which can fall one short of a plain division:
        // for h = 1000, ch is 7 and 4,681 * 7 = 32,767 shifts down to 0, not 1. Below 128 rows the
        // index stays 0.
        int m = ch ? ((32768 / ch) * yy) >> 15 : 0;
        if (m > 63) m = 63;
        for (int x = 0; x < w; ++x) {
          const int xx = x < w / 2 ? x : w - 1 - x;
          // Columns use a true division, and a width below 128 takes the last column, 63, unlike
          // the rows, which take the first.
          const int k = cw ? xx / cw : 63;
          ASSERT_EQ(row[x], static_cast<i32>(map[m * 64 + (k > 63 ? 63 : k)])) << w << "x" << h << " y" << y << " x" << x;
        }
      }
    }
  }
}

TEST(NightToneRows, PackingAndWidening) {
  const i16 a[3] = {0, 10, 20};
  i16 o[12];
  NightTone_Widen2Row(a, o, 3);
  // Each sample is followed by its mean with the next one; the last has no neighbour and is
  // repeated.
  const i16 w2[6] = {0, 5, 10, 15, 20, 20};
  EXPECT_EQ(0, memcmp(o, w2, sizeof(w2)));
  const i16 b[2] = {0, 8};
  NightTone_Widen4Row(b, o, 2);
  const i16 w4[8] = {0, 2, 4, 6, 8, 8, 8, 8};
  EXPECT_EQ(0, memcmp(o, w4, sizeof(w4)));
  const i16 v[1] = {-7};
  NightTone_Widen4Row(v, o, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o[i], -7);
  const i16 m3[1] = {-3}, z[1] = {0};
  NightTone_MeanRows(m3, z, o, 1);
  // The mean of -3 and 0 rounds down to -2, as a right shift does, not towards zero to -1.
  EXPECT_EQ(o[0], -2);
  u32 p[2];
  const i16 lo[2] = {-1, 300}, hi[2] = {5, -2};
  NightTone_PackRows(lo, hi, p, 2);
  // The first row lands in the low half and the second in the high half, each as its 16-bit
  // pattern.
  EXPECT_EQ(p[0], 0xffffu | (5u << 16));
  EXPECT_EQ(p[1], 300u | (0xfffeu << 16));
  const u32 q[2] = {0x00020004u, 0x00000001u};
  u32 r[2];
  NightTone_MeanPackedRows(p, q, r, 2);
  // Halves are averaged as unsigned values with no carry between them: 0xffff and 4 give 32,769,
  // where a signed mean of -1 and 4 would give 1.
  EXPECT_EQ(r[0], ((0xffffu + 4) >> 1) | (((5u + 2) >> 1) << 16));
  EXPECT_EQ(r[1], ((300u + 1) >> 1) | (((0xfffeu + 0) >> 1) << 16));
  u32 pw[8];
  NightTone_Widen2PackedRow(a, a, pw, 3);
  // w2 and w4 hold no negatives, so the plain cast to u32 leaves the upper half clear.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pw[i], static_cast<u32>(w2[i]) | (static_cast<u32>(w2[i]) << 16));
  NightTone_Widen4PackedRow(b, b, pw, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pw[i], static_cast<u32>(w4[i]) | (static_cast<u32>(w4[i]) << 16));
}
