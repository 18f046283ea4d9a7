/*
 * Runs per-pixel passes over level planes: block flags, an edge mask, a masked clear and three
 * ramps from level to weight. Each public function reduces its parameters to a few constants in a
 * LevelBand, and the matching task applies them with integer arithmetic. A task reads only the
 * same row of its inputs as it writes, so bands need no order among themselves.
 */
#include <algorithm>
#include <cmath>

#include "refocus/render/level_map.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

namespace {

struct LevelBand {
  VlRowBand rows;
  const cv::Mat* pA;
  const cv::Mat* pB;
  cv::Mat* pOut;
  i32 iT1, iT2;     // thresholds, or ramp constants
  i32 iLo, iHi;
  u32 uM;
  const i16* pTabA;
  const i16* pTabB;
};

void LevelMap_BlockFlagsTask(LevelBand* t) {
  const i32 cols = t->pA->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* s = Render_Row(t->pA, y);
    u8* f = Render_Row(t->pOut, y);
    // One to three columns left over at the right get no flag.
    for (i32 x = 0; x < cols - 3; x += 4) {
      const i32 a = s[x], b = s[x + 1], c = s[x + 2], d = s[x + 3];
      const i32 m = (a + b + c + d + 2) >> 2;
      const i32 mx = std::max(std::max(a, b), std::max(c, d));
      const i32 mn = std::min(std::min(a, b), std::min(c, d));
      // Levels 10, 10, 11, 12 have m = 11 and give 0; 10, 10, 10, 13 also have m = 11, but 13 is 2
      // away, so the flag is 255.
      f[x / 4] = static_cast<u8>((mx - m < 2 && m - mn < 2) ? 0 : 255);
    }
  }
}

void LevelMap_EdgeMaskTask(LevelBand* t) {
  const i32 cols = t->pA->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* a = Render_Row(t->pA, y);
    const u8* b = Render_Row(t->pB, y);
    u8* m = Render_Row(t->pOut, y);
    for (i32 x = 0; x < cols; ++x)
      m[x] = static_cast<u8>((a[x] < t->iT2 && static_cast<i32>(b[x]) - a[x] > t->iT1) ? 255 : 0);
  }
}

void LevelMap_ClearWhereTask(LevelBand* t) {
  // The width and rows come from the target, so the mask must be at least as large.
  const i32 cols = t->pOut->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* m = Render_Row(t->pA, y);
    u8* d = Render_Row(t->pOut, y);
    for (i32 x = 0; x < cols; ++x)
      if (m[x]) d[x] = 0;
  }
}

// weight = 255 - ((16384 + min(t, max(0, L - h)) * m * 255) >> 15)
void LevelMap_FocusRampTask(LevelBand* t) {
  const i32 cols = t->pA->cols;
  const u32 h = static_cast<u32>(t->iLo), tt = static_cast<u32>(t->iT1), m = t->uM;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* s = Render_Row(t->pA, y);
    u8* w = Render_Row(t->pOut, y);
    for (i32 x = 0; x < cols; ++x) {
      const u32 L = s[x];
      // The comparison comes first because an unsigned L - h would wrap for L below h, and min
      // would then return tt.
      const u32 e = std::min(tt, L > h ? L - h : 0u);
      // With h = 2, tt = 9 and m = 3640, level 6 has e = 4 and gets 255 - 113 = 142. e * m never
      // exceeds 32768, so the sum fits 32 bits.
      w[x] = static_cast<u8>(255u - ((16384u + e * m * 255u) >> 15));
    }
  }
}

// weight = 255 - ((8192 + m * 255 * (min(max(L, Ls), Le) - Ls)) >> 14)
void LevelMap_FocusRampFromTablesTask(LevelBand* t) {
  const i32 cols = t->pA->cols;
  const i32 Ls = t->iLo, Le = t->iHi, m = t->iT1;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* s = Render_Row(t->pA, y);
    u8* w = Render_Row(t->pOut, y);
    for (i32 x = 0; x < cols; ++x) {
      // Levels outside Ls..Le take the weight of the nearer end. With Ls = 3, Le = 10 and m =
      // 2340, level 5 gets 255 - 73 = 182.
      const i32 L = std::min(std::max(static_cast<i32>(s[x]), Ls), Le);
      w[x] = static_cast<u8>(255 - ((8192 + m * 255 * (L - Ls)) >> 14));
    }
  }
}

void LevelMap_FocusRampStepTask(LevelBand* t) {
  const i32 cols = t->pA->cols;
  const i32 L0 = t->iLo, step = t->iT1;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* s = Render_Row(t->pA, y);
    u8* g = Render_Row(t->pOut, y);
    for (i32 x = 0; x < cols; ++x) {
      const i32 L = s[x];
      // With L0 = 4 and step = 10, level 7 gives (255 * 7 + 5) / 10 = 179. The test for step < 1
      // must stay ahead of the division, or a step of 0 would reach it.
      i32 v;
      if (L <= L0)
        v = 255;
      else if (step < 1 || L >= L0 + step)
        v = 0;
      else
        v = (255 * (L0 + step - L) + step / 2) / step;
      g[x] = static_cast<u8>(v);
    }
  }
}

LevelBand Proto(const cv::Mat* a, const cv::Mat* b, cv::Mat* out) {
  LevelBand p{};
  p.pA = a;
  p.pB = b;
  p.pOut = out;
  return p;
}

}  // namespace

i32 LevelMap_BlockFlags(WorkerPool* pool, i32 taskCount, const cv::Mat* level, cv::Mat* flags) {
  if (taskCount < 1) return RENDER_OK;
  Render_RunBands<LevelBand, LevelMap_BlockFlagsTask>(pool, std::min(taskCount, 8), level->rows,
                                                      Proto(level, nullptr, flags));
  return RENDER_OK;
}

i32 LevelMap_EdgeMask(WorkerPool* pool, i32 /*taskCount*/, const cv::Mat* A, const cv::Mat* B, cv::Mat* mask,
                      i32 L0, f32 s) {
  LevelBand p = Proto(A, B, mask);
  // L0 = 4 and s = 6 give iT1 = 2 and iT2 = 10: A = 3 with B = 8 is marked, but B = 5 is not, as
  // the difference must exceed 2.
  const f64 m = std::max(0.5 * L0, 0.25 * static_cast<f64>(s) + 0.5);
  p.iT1 = std::max(1, static_cast<i32>(m));
  p.iT2 = std::max(1, static_cast<i32>(static_cast<f32>(L0) + s));
  Render_RunBands<LevelBand, LevelMap_EdgeMaskTask>(pool, 8, A->rows, p);
  return RENDER_OK;
}

i32 LevelMap_ClearWhere(WorkerPool* pool, const cv::Mat* mask, cv::Mat* target) {
  Render_RunBands<LevelBand, LevelMap_ClearWhereTask>(pool, 16, target->rows, Proto(mask, nullptr, target));
  return RENDER_OK;
}

void LevelMap_FocusRamp(WorkerPool* pool, i32 /*taskCount*/, const cv::Mat* level, cv::Mat* weight, i32 L0,
                        i32 L1, i32 nK) {
  LevelBand p = Proto(level, nullptr, weight);
  const i32 h = L0 / 2;
  // L0 = 4, L1 = 60 and nK = 8 give 2 + 7 = 9. The floor of 1 keeps the divisor of uM from being
  // zero.
  const i32 t = std::max(1, static_cast<i32>(static_cast<f32>(h) + static_cast<f32>((L1 - L0) / std::max(nK, 7))));
  p.iLo = h;
  p.iT1 = t;
  // Truncation here decides the end weight: t = 9 ends at 0, while t = 150 gives 218 and ends at
  // 1.
  p.uM = 32768u / static_cast<u32>(t);
  Render_RunBands<LevelBand, LevelMap_FocusRampTask>(pool, 8, level->rows, p);
}

void LevelMap_FocusRampFromTables(WorkerPool* pool, i32 /*taskCount*/, const cv::Mat* level, cv::Mat* weight,
                                  const i16* tableA, const i16* tableB, i32 n) {
  i32 Ls = -1;
  for (i32 i = 0; i < n; ++i)
    if (tableB[i] == -1) {
      Ls = i;
      break;
    }
  // Without a -1 in table B the ramp starts at level 0; without a 0 in table A from there on it
  // ends at n - 1.
  if (Ls < 0) Ls = 0;
  i32 Le = n - 1;
  for (i32 j = Ls; j < n; ++j)
    if (tableA[j] == 0) {
      Le = j;
      break;
    }
  LevelBand p = Proto(level, nullptr, weight);
  p.iLo = Ls;
  p.iHi = Le;
  // Equal ends would divide by zero; a slope of 0 gives weight 255 at each level instead.
  p.iT1 = (Le == Ls) ? 0 : 16384 / (Le - Ls);
  Render_RunBands<LevelBand, LevelMap_FocusRampFromTablesTask>(pool, 8, level->rows, p);
}

void LevelMap_FocusRampStep(WorkerPool* pool, const cv::Mat* F, cv::Mat* G, i32 L0, i32 step) {
  LevelBand p = Proto(F, nullptr, G);
  p.iLo = L0;
  p.iT1 = step;
  Render_RunBands<LevelBand, LevelMap_FocusRampStepTask>(pool, 8, F->rows, p);
}
