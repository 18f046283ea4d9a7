// Pixel-pair cascades: binding to the level images (point offsets for the
// four orientations), contrast normalisation and window evaluation.
#include <cstring>

#include "face/face_cascade.h"

namespace {

// Window position of the upright block (x, y) of size s in orientation o.
inline void TurnPoint(i32 o, i32 x, i32 y, i32 s, i32 win, i32* col, i32* row) {
  // Orientation 1 is upright, 2 and 3 are quarter turns, and any other value is the half turn. A
  // turned block is still addressed by its top-left corner, hence the subtraction of s: with win
  // 24, the block (3, 5) of size 2 lands at column 5, row 19 in orientation 2.
  switch (o) {
    case 1: *col = x; *row = y; break;
    case 2: *col = y; *row = win - s - x; break;
    case 3: *col = win - s - y; *row = x; break;
    default: *col = win - s - x; *row = win - s - y; break;
  }
}

// The code holds x in bits 0-4, y in bits 5-9 and the level from bit 10 up; level L stands for a
// block of side 1 << L. The sum needs level L to start L planes after level 0 and to share its
// pitch. Code 1187 is x 3, y 5, level 1, so upright at pitch 512 it gives plane + 2563.
inline u32 PointOffset(u16 code, i32 o, i32 win, i32 pitch, i64 plane) {
  const i32 x = code & 31, y = (code >> 5) & 31, L = code >> 10;
  i32 col, row;
  TurnPoint(o, x, y, 1 << L, win, &col, &row);
  return static_cast<u32>(L * plane + static_cast<i64>(row) * pitch + col);
}

// A null image, or one FaceImg_GetMat returns null for, leaves a cleared header. Slot 1 holds the
// squared integral, and slots 0 and 2 the 16-bit integrals read through corner1 and corner3.
void StoreHeaders(FacePairCascade* c, const void* first, const void* second, const void* third) {
  const void* h[3] = {first, second, third};
  for (i32 i = 0; i < 3; ++i) {
    FaceMat m;
    std::memset(&m, 0, sizeof(m));
    const FaceMat* got = h[i] ? FaceImg_GetMat(h[i], &m, nullptr) : nullptr;
    if (got) c->hdr[i] = *got;
    else std::memset(&c->hdr[i], 0, sizeof(FaceMat));
  }
}

// The step is in bytes and zero means rows without padding, so the column count serves as pitch. A
// step of 1024 with 2-byte elements gives 512.
inline i32 StepElems(const FaceMat& m, i32 elemBytes) {
  if (m.step == 0) return m.cols;
  return m.step / elemBytes;
}

// Keeps the low 32 bits, so a stage margin outside the i32 range wraps instead of saturating.
inline i32 Wrap32(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// The weak classifier's bin and lookup value.
inline i32 WeakValue(i32 raw, i32 norm, i32 bias, i32 scale, const i16* lut) {
  // Unsigned arithmetic lets the products wrap without signed overflow. As norm is 2^28 / root,
  // the shift leaves about raw * 2^14 / root: raw 100, norm 134217 and bias 0 give 819.
  const i32 t = static_cast<i32>(static_cast<u32>(raw) * static_cast<u32>(norm) + static_cast<u32>(bias)) >> 14;
  // Adding 2^20, half of the 2^21 divisor, rounds to the nearest bin. The clamp below keeps
  // extreme contrasts in the end bins 0 and 47 of the table.
  i32 bin = static_cast<i32>(static_cast<u32>(t) * static_cast<u32>(scale) + (1u << 20)) >> 21;
  bin = bin > 47 ? 47 : (bin < 0 ? 0 : bin);
  return lut[bin];
}

// Points of one classifier of arity a: the first a added, the last a subtracted.
template <typename Load>
inline i32 Raw(i32 a, Load at) {
  i32 plus = 0, minus = 0;
  for (i32 p = 0; p < a; ++p) plus += at(p);
  for (i32 p = a; p < 2 * a; ++p) minus += at(p);
  return plus - minus;
}

i32 NormOf(i64 v, bool exactAbove) {
  i32 root;
  if (v < (1ll << 31) || !exactAbove) root = FaceMath_SqrtApprox(static_cast<i32>(v));
  else root = static_cast<i32>(FaceMath_SqrtU64(static_cast<u64>(v)));
  // The norm is a reciprocal root scaled by 2^28, so a root of 1000 gives 268435. A zero root
  // gives norm 0 instead of a division by zero, and the bin then depends on bias and scale alone.
  return root != 0 ? static_cast<i32>((1 << 28) / root) : 0;
}

// Inner-window sum in two halves from a 16-bit integral, and the squared sum.
inline i32 HalfSums(const u16* I, const i32* corner, i32 half, i64 idx) {
  // A 16-bit integral wraps, but a difference of corners is still right modulo 2^16. Cutting the
  // window into two parts lets the total pass 65535, as long as each part stays below 65536.
  // Corners are ordered top-left, top-right, bottom-left, bottom-right.
  const u16 TL = I[idx + corner[0]], TR = I[idx + corner[1]], BL = I[idx + corner[2]], BR = I[idx + corner[3]];
  const u16 ML = I[idx + corner[0] + half], MR = I[idx + corner[1] + half];
  return static_cast<u16>(TL - TR - ML + MR) + static_cast<u16>(ML - MR - BL + BR);
}

// The corner offsets count elements, so PairSetScale must have derived them from the same element
// width. In the 32-bit case the difference is cast to u32 before widening, which keeps sums from
// 2^31 up positive.
i64 SquaredSum(const FaceMat& m, const i32* corner, i64 idx) {
  if (FaceMat_Elem(&m) == FACE_ELEM_S64) {
    const u64* Q = reinterpret_cast<const u64*>(m.data);
    return static_cast<i64>(Q[idx + corner[0]] - Q[idx + corner[1]] - Q[idx + corner[2]] + Q[idx + corner[3]]);
  }
  const u32* Q = reinterpret_cast<const u32*>(m.data);
  return static_cast<i64>(static_cast<u32>(Q[idx + corner[0]] - Q[idx + corner[1]] - Q[idx + corner[2]] + Q[idx + corner[3]]));
}

// Returns 1 when the stages from start on all pass, else minus the index of the failing stage, so
// failure at stage 0 returns 0. *acc keeps the margins of the stages passed, each shifted down by
// 10: a margin of 5000 adds 4.
template <typename Sum>
i32 RunStages(FacePairCascade* c, i32 start, i32* acc, Sum stageSum) {
  *acc = 0;
  for (i32 j = start; j < c->stageCount; ++j) {
    const FacePairStage& st = c->stages[j];
    const i32 margin = Wrap32(static_cast<i64>(stageSum(st)) - st.threshold);
    // A sum equal to the threshold fails too; the margin must be at least 1.
    if (margin < 1) return -j;
    *acc += margin >> 10;
  }
  return 1;
}

}  // namespace

// Stores 32-bit offsets, two per u64, which is the layout PairEvalWindow reads. Pitch and height
// of level 0 are baked into them, so images of another geometry need a new binding.
void FaceCas_BindPairCascade(FacePairCascade* c, const void* first, const void* second, const void* third,
                             FaceImage* const set1[4]) {
  if (!c || !set1 || !set1[0]) return;
  StoreHeaders(c, first, second, third);
  for (i32 i = 0; i < 4; ++i) c->set[i] = set1[i];
  const i32 pitch = set1[0]->pitch;
  const i64 plane = static_cast<i64>(pitch) * set1[0]->height;
  // Offsets are filled for stageCountStored stages while evaluation runs to stageCount, so
  // stageCount must not exceed it.
  for (i32 j = 0; j < c->stageCountStored; ++j) {
    FacePairStage& st = c->stages[j];
    for (i32 o = 1; o <= 4; ++o) {
      u64* out = reinterpret_cast<u64*>(st.offsets[o - 1]);
      for (i32 p = 0; p < st.pairs; ++p) {
        u16 c0, c1;
        std::memcpy(&c0, st.codes + 2 * p, 2);
        std::memcpy(&c1, st.codes + 2 * p + 1, 2);
        // The even point goes to the low half and the odd point to the high half, as
        // PairStageSum64 picks them by p & 1.
        out[p] = static_cast<u64>(PointOffset(c0, o, c->winW, pitch, plane)) |
                 (static_cast<u64>(PointOffset(c1, o, c->winW, pitch, plane)) << 32);
      }
    }
  }
}

// Fills the 16-bit layout: offset tables 0-3 belong to set1 and serve PairEvalFrame, tables 4-7
// belong to set2 and serve the patch functions. A point must lie less than 65536 bytes from the
// window origin, levels included, or its offset is cut.
void FaceCas_BindPairCascade16(FacePairCascade* c, const void* first, const void* second, const void* third,
                               FaceImage* const set1[4], FaceImage* const set2[4]) {
  if (!c || !set1 || !set2 || !set1[0] || !set2[0]) return;
  StoreHeaders(c, first, second, third);
  for (i32 i = 0; i < 4; ++i) {
    c->set[i] = set1[i];
    c->set[4 + i] = set2[i];
  }
  for (i32 s = 0; s < 2; ++s) {
    const FaceImage* l0 = s == 0 ? set1[0] : set2[0];
    const i32 pitch = l0->pitch;
    const i64 plane = static_cast<i64>(pitch) * l0->height;
    for (i32 j = 0; j < c->stageCountStored; ++j) {
      FacePairStage& st = c->stages[j];
      for (i32 o = 1; o <= 4; ++o) {
        u32* out = st.offsets[4 * s + o - 1];
        for (i32 p = 0; p < st.pairs; ++p) {
          u16 c0, c1;
          std::memcpy(&c0, st.codes + 2 * p, 2);
          std::memcpy(&c1, st.codes + 2 * p + 1, 2);
          out[p] = (PointOffset(c0, o, c->winW, pitch, plane) & 0xFFFFu) |
                   (PointOffset(c1, o, c->winW, pitch, plane) << 16);
        }
      }
    }
  }
}

// Finds the corners of the window without its scaled one-pixel border: winW 24 at f 1.2 gives b 1
// and right 1 + 26 = 27. It reads the bound headers' pitches, so it must follow binding and
// precede normalisation at that scale. A scale of zero or below leaves the old corners.
void FaceCas_PairSetScale(FacePairCascade* c, double f) {
  if (!c || f <= 0) return;
  const i32 b = static_cast<i32>(f + 0.5);
  const i32 right = b + static_cast<i32>((c->winW - 2) * f + 0.5);
  const i32 bottom = b + static_cast<i32>((c->winH - 2) * f + 0.5);
  const i32 rows[4] = {b, b, bottom, bottom}, cols[4] = {b, right, b, right};
  const i32 sqElem = FaceMat_Elem(&c->hdr[1]) == FACE_ELEM_S64 ? 8 : 4;
  const i32 pSq = StepElems(c->hdr[1], sqElem), p1 = StepElems(c->hdr[0], 2), p3 = StepElems(c->hdr[2], 2);
  for (i32 k = 0; k < 4; ++k) {
    c->cornerSq[k] = rows[k] * pSq + cols[k];
    c->corner1[k] = rows[k] * p1 + cols[k];
    c->corner3[k] = rows[k] * p3 + cols[k];
  }
  // The split lies winH / 2 rows below the top corners whatever f is. The parts still add up to
  // the window as long as that row falls inside it.
  c->half1 = (c->winH / 2) * p1;
  c->half3 = (c->winH / 2) * p3;
}

// Positions are x + 512 * y and index both integrals directly, so both need rows of 512 elements.
// scaleIndex only picks the area; the corners must already be set for that scale.
void FaceCas_PairNormList512(FacePairCascade* c, i32 scaleIndex, FaceCandidate* list, i32 count) {
  if (!c || !list || scaleIndex < 0 || scaleIndex >= c->scaleCount) return;
  const u16* I = reinterpret_cast<const u16*>(c->hdr[2].data);
  const i64 N = c->area[scaleIndex];
  for (i32 i = 0; i < count; ++i) {
    const i64 idx = list[i].position;
    const i64 sum = HalfSums(I, c->corner3, c->half3, idx);
    // N times the squared sum less the square of the sum is N^2 times the variance. Four pixels 1,
    // 1, 3, 3 give 4 * 20 - 64 = 16; a flat window gives 0 and norm 0.
    const i64 v = N * SquaredSum(c->hdr[1], c->cornerSq, idx) - sum * sum;
    list[i].norm = static_cast<u32>(v == 0 ? 0 : NormOf(v, true));
  }
}

void FaceCas_PairNormList256(FacePairCascade* c, i32 scaleIndex, FaceCandidate* list, i32 count) {
  if (!c || !list || scaleIndex < 0 || scaleIndex >= c->scaleCount) return;
  const u16* I = reinterpret_cast<const u16*>(c->hdr[2].data);
  const i64 N = c->area[scaleIndex];
  const i32 sqElem = FaceMat_Elem(&c->hdr[1]) == FACE_ELEM_S64 ? 8 : 4;
  const i32 colsSq = StepElems(c->hdr[1], sqElem);
  for (i32 i = 0; i < count; ++i) {
    const u32 pos = list[i].position;
    // The 16-bit integral has rows of 256 but the squared one may differ, so the position is split
    // and indexed again. Position 1290 is x 10, y 5.
    const i64 x = pos & 255, y = pos >> 8;
    const i64 sum = HalfSums(I, c->corner3, c->half3, x + 256 * y);
    const i64 v = N * SquaredSum(c->hdr[1], c->cornerSq, x + y * colsSq) - sum * sum;
    list[i].norm = static_cast<u32>(v == 0 ? 0 : NormOf(v, true));
  }
}

// Classifiers are stored by arity, and one of arity a uses a words of two points. With k = {2, 1,
// 0, 0} the third classifier reads words 2 and 3, bias entries 4 and 5 and table row 2.
i32 FaceCas_PairStageSum16(const FacePairStage* st, const u32* offsets, i32 norm, const u8* origin) {
  i32 sum = 0, base = 0, cls = 0;
  for (i32 a = 1; a <= 4; ++a) {
    for (i32 r = 0; r < st->k[a - 1]; ++r, ++cls) {
      const u32* e = offsets + base;
      const i32 raw = Raw(a, [&](i32 p) { return static_cast<i32>(origin[(p & 1) ? (e[p >> 1] >> 16) : (e[p >> 1] & 0xFFFFu)]); });
      sum += WeakValue(raw, norm, st->bias[2 * cls], st->bias[2 * cls + 1], st->lut + FACE_CAS_LUT_BINS * cls);
      base += a;
    }
  }
  return sum;
}

i32 FaceCas_PairStageSum64(const FacePairStage* st, const u64* offsets, i32 norm, const u8* origin) {
  i32 sum = 0, base = 0, cls = 0;
  for (i32 a = 1; a <= 4; ++a) {
    for (i32 r = 0; r < st->k[a - 1]; ++r, ++cls) {
      const u64* e = offsets + base;
      const i32 raw = Raw(a, [&](i32 p) {
        const u64 w = e[p >> 1];
        return static_cast<i32>(origin[(p & 1) ? static_cast<u32>(w >> 32) : static_cast<u32>(w)]);
      });
      sum += WeakValue(raw, norm, st->bias[2 * cls], st->bias[2 * cls + 1], st->lut + FACE_CAS_LUT_BINS * cls);
      base += a;
    }
  }
  return sum;
}

// Splits the position at 9 bits, and cand->norm must be filled beforehand.
i32 FaceCas_PairEvalWindow(FacePairCascade* c, const FaceCandidate* cand, i32 o, i32* score, i32 startStage) {
  const u32 x = cand->position & 511, y = cand->position >> 9;
  const FaceImage* l0 = c->set[0];
  const u8* origin = l0->data + static_cast<size_t>(y) * l0->pitch + x;
  const i32 norm = static_cast<i32>(cand->norm);
  i32 acc;
  const i32 r = RunStages(c, startStage, &acc, [&](const FacePairStage& st) {
    return FaceCas_PairStageSum64(&st, reinterpret_cast<const u64*>(st.offsets[o - 1]), norm, origin);
  });
  // The divisor is the number of stages from startStage on, also after an early failure.
  const i32 div = c->stageCount - startStage;
  if (score) *score = div != 0 ? acc / div : 0;
  return r;
}

i32 FaceCas_PairEvalFrame(FacePairCascade* c, const FaceCandidate* cand, i32 o, i32* score, i32 startStage) {
  const u32 x = cand->position & 255, y = cand->position >> 8;
  const FaceImage* l0 = c->set[0];
  const u8* origin = l0->data + static_cast<size_t>(y) * l0->pitch + x;
  const i32 norm = static_cast<i32>(cand->norm);
  i32 acc;
  const i32 r = RunStages(c, startStage, &acc, [&](const FacePairStage& st) {
    return FaceCas_PairStageSum16(&st, st.offsets[o - 1], norm, origin);
  });
  // Unlike PairEvalWindow, this divides by the full stage count even when startStage is above 0.
  if (score) *score = c->stageCount != 0 ? acc / c->stageCount : 0;
  return r;
}

namespace {

// Takes x in the low and y in the high 32 bits and works out its own norm. It reads level 0 of
// set2 and the last scale's area, so the corners must be set for that scale.
i32 EvalPatch(FacePairCascade* c, u64 position, i32 o, i32* score, bool wide) {
  const i64 x = static_cast<i64>(position & 0xFFFFFFFFu), y = static_cast<i64>(position >> 32);
  const u16* I = reinterpret_cast<const u16*>(c->hdr[0].data);
  const i32 cols1 = StepElems(c->hdr[0], 2);
  const i32 sqElem = FaceMat_Elem(&c->hdr[1]) == FACE_ELEM_S64 ? 8 : 4;
  const i64 sum = HalfSums(I, c->corner1, c->half1, x + y * cols1);
  const i64 v = static_cast<i64>(c->area[c->scaleCount - 1]) *
                    SquaredSum(c->hdr[1], c->cornerSq, x + y * StepElems(c->hdr[1], sqElem)) -
                sum * sum;
  // A flat patch returns 0, the same value as a failure at stage 0.
  if (wide ? v == 0 : v < 1) {
    if (score) *score = 0;
    return 0;
  }
  const i32 norm = NormOf(v, wide);
  const FaceImage* l0 = c->set[4];
  const u8* origin = l0->data + static_cast<size_t>(y) * l0->pitch + x;
  i32 acc;
  const i32 r = RunStages(c, 0, &acc, [&](const FacePairStage& st) {
    return FaceCas_PairStageSum16(&st, st.offsets[4 + o - 1], norm, origin);
  });
  if (score) *score = c->stageCount != 0 ? acc / c->stageCount : 0;
  return r;
}

}  // namespace

i32 FaceCas_PairEvalPatch(FacePairCascade* c, u64 position, i32 o, i32* score) {
  return EvalPatch(c, position, o, score, false);
}

i32 FaceCas_PairEvalPatchWide(FacePairCascade* c, u64 position, i32 o, i32* score) {
  return EvalPatch(c, position, o, score, true);
}
