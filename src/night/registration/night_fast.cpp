/*
 * Finds corner pixels by comparing each pixel with the sixteen around it, then thins them by
 * score. NightFast_Detect empties the result and passes a usable image to
 * NightFast_DetectParallel, which builds the circle offsets and the classification table once for
 * four band jobs to read. Each job keeps a ring of three rows: a row finder lists corner columns,
 * NightFast_SegmentScore rates them, and a row is emitted once the row below it is scored. Jobs
 * append to separate per-row lists, which are joined in row order after the pool run.
 */
#include "night/registration/night_fast.h"

#include <cstring>
#include <initializer_list>

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"

namespace {

// Entries are (dx, dy) in order around the circle. Entry k + 8 lies opposite entry k and every
// fourth entry is a compass point; the run tests and the score depend on this order.
const i32 kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                            {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// The segment test: 9 or more consecutive circle pixels all brighter than
// v + t or all darker than v - t. Opposite pairs are tested first; a pixel
// both of whose pairs in any of the four directions are neutral cannot hold
// a run of 9.
inline bool IsCorner(const u8* p, const u8* tab, const i32* ofs) {
  // Shifts the table so that t[q] classifies q - p[0]: 0 neutral, 1 darker, 2 brighter. With
  // centre 100 and threshold 20, a pixel of 130 gives 2, while 80 gives 0 because -20 is not below
  // -20.
  const u8* t = tab - p[0];
  i32 d = t[p[ofs[0]]] | t[p[ofs[8]]];
  if (d == 0) return false;
  d &= t[p[ofs[2]]] | t[p[ofs[10]]];
  d &= t[p[ofs[4]]] | t[p[ofs[12]]];
  d &= t[p[ofs[6]]] | t[p[ofs[14]]];
  if (d == 0) return false;
  d &= t[p[ofs[1]]] | t[p[ofs[9]]];
  d &= t[p[ofs[3]]] | t[p[ofs[11]]];
  d &= t[p[ofs[5]]] | t[p[ofs[13]]];
  d &= t[p[ofs[7]]] | t[p[ofs[15]]];
  if (d == 0) return false;
  for (i32 code : {1, 2}) {
    if (!(d & code)) continue;
    i32 run = 0;
    // The offsets repeat their first 9 entries, so a run starting at 15 is followed to 23 without
    // wrapping the index.
    for (i32 k = 0; k < 25; ++k) {
      if (t[p[ofs[k]]] == code) {
        if (++run >= 9) return true;
      } else {
        run = 0;
      }
    }
  }
  return false;
}

}  // namespace

// The circle reaches 3 pixels each way, so the caller must keep the row and the columns that far
// inside the image. out needs room for x1 - x0 entries.
i32 NightFast_RowCorners_C(const u8* row, const u8* table, const i32* offsets, i32 threshold, i32 x0, i32 x1,
                           i32* out) {
  (void)threshold;
  const u8* tab = table + 255;
  i32 n = 0;
  for (i32 x = x0; x < x1; ++x)
    if (IsCorner(row + x, tab, offsets)) out[n++] = x;
  return n;
}

// Sixteen pixels a step: two adjacent compass pixels (0, 4, 8, 12; 12 and 0
// adjacent) both brighter or both darker are necessary for a run of 9, and
// the longest runs of brighter and of darker pixels around the circle decide;
// v + t and v - t saturate, which keeps the strict comparisons exact.
i32 NightFast_RowCorners_NEON(const u8* row, const u8* table, const i32* offsets, i32 threshold, i32 x0, i32 x1,
                              i32* out) {
  // The same clamp as in BuildTable, so the vector blocks and the table-driven tail agree on the
  // threshold.
  const i32 t = threshold < 0 ? 0 : (threshold > 255 ? 255 : threshold);
  const simde_uint8x16_t vt = simde_vdupq_n_u8(static_cast<u8>(t));
  const simde_uint8x16_t nine = simde_vdupq_n_u8(9), one = simde_vdupq_n_u8(1);
  i32 n = 0, x = x0;
  for (; x + 16 <= x1; x += 16) {
    const u8* p = row + x;
    const simde_uint8x16_t v = simde_vld1q_u8(p);
    const simde_uint8x16_t hi = simde_vqaddq_u8(v, vt), lo = simde_vqsubq_u8(v, vt);
    simde_uint8x16_t b[4], d[4];
    for (i32 k = 0; k < 4; ++k) {
      const simde_uint8x16_t c = simde_vld1q_u8(p + offsets[4 * k]);
      b[k] = simde_vcgtq_u8(c, hi);
      d[k] = simde_vcltq_u8(c, lo);
    }
    simde_uint8x16_t any = simde_vorrq_u8(
        simde_vorrq_u8(simde_vandq_u8(b[0], b[1]), simde_vandq_u8(b[1], b[2])),
        simde_vorrq_u8(simde_vandq_u8(b[2], b[3]), simde_vandq_u8(b[3], b[0])));
    any = simde_vorrq_u8(any, simde_vorrq_u8(simde_vorrq_u8(simde_vandq_u8(d[0], d[1]), simde_vandq_u8(d[1], d[2])),
                                             simde_vorrq_u8(simde_vandq_u8(d[2], d[3]), simde_vandq_u8(d[3], d[0]))));
    if (simde_vmaxvq_u8(any) == 0) continue;
    simde_uint8x16_t cb = simde_vdupq_n_u8(0), cd = cb, mb = cb, md = cb;
    for (i32 k = 0; k < 25; ++k) {
      const simde_uint8x16_t c = simde_vld1q_u8(p + offsets[k]);
      // The comparison mask is 255 or 0, so each lane's run either grows by one or restarts at
      // zero. Counts stay at 25 or less and fit a byte.
      cb = simde_vandq_u8(simde_vaddq_u8(cb, one), simde_vcgtq_u8(c, hi));
      cd = simde_vandq_u8(simde_vaddq_u8(cd, one), simde_vcltq_u8(c, lo));
      mb = simde_vmaxq_u8(mb, cb);
      md = simde_vmaxq_u8(md, cd);
    }
    const simde_uint8x16_t corner = simde_vandq_u8(simde_vcgeq_u8(simde_vmaxq_u8(mb, md), nine), any);
    if (simde_vmaxvq_u8(corner) == 0) continue;
    u8 lanes[16];
    simde_vst1q_u8(lanes, corner);
    for (i32 l = 0; l < 16; ++l)
      if (lanes[l]) out[n++] = x + l;
  }
  // The last columns, fewer than 16, are appended behind the vector results, which keeps the
  // order. Columns 3 to 636 give 39 blocks and a tail of 10 starting at 627.
  n += NightFast_RowCorners_C(row, table, offsets, threshold, x, x1, out + n);
  return n;
}

namespace {

void BuildTable(i32 threshold, u8 table[511]) {
  const i32 t = threshold < 0 ? 0 : (threshold > 255 ? 255 : threshold);
  for (i32 i = -255; i <= 255; ++i) table[i + 255] = static_cast<u8>(i < -t ? 1 : (i > t ? 2 : 0));
}

}  // namespace

void NightFast_CircleOffsets(i32 pitch, i32 offsets[25]) {
  for (i32 k = 0; k < 16; ++k) offsets[k] = kCircle[k][1] * pitch + kCircle[k][0];
  for (i32 k = 16; k < 25; ++k) offsets[k] = offsets[k - 16];
}

// Takes the weakest contrast within each of the 16 runs of nine and keeps the best. Nine
// consecutive pixels of 70 around a centre of 100, the others 100, give 30; the result is 29
// because the segment test is strict: 30 > 29 holds, 30 > 30 does not.
i32 NightFast_SegmentScore(const u8* c, const i32* offsets, i32 threshold) {
  (void)threshold;
  i32 d[25];
  const i32 v = c[0];
  for (i32 k = 0; k < 25; ++k) d[k] = v - c[offsets[k]];
  i32 best = -(1 << 30);
  for (i32 k = 0; k < 16; ++k) {
    i32 mn = d[k], mx = d[k];
    for (i32 j = 1; j < 9; ++j) {
      mn = d[k + j] < mn ? d[k + j] : mn;
      mx = d[k + j] > mx ? d[k + j] : mx;
    }
    // Darker run: smallest v - p; brighter run: smallest p - v.
    const i32 s = mn > -mx ? mn : -mx;
    best = s > best ? s : best;
  }
  return best - 1;
}

i32 NightFast_DetectBand(const DenseMat* image, i32 threshold, const u8* table, const i32* offsets, bool nonmax,
                         NightKeyPointRows* rows, i32 firstRow, i32 endRow) {
  const i32 R = DenseMat_Rows(image), C = DenseMat_Cols(image);
  if (C < 7 || R < 7) return VL_OK;
  NightArrayHolder<i32> buf;
  // Three score rows and three corner-column lists (each up to C entries).
  if (!NightArray_Resize(buf.get(), 6 * C + 3)) return VL_NO_MEMORY;
  i32* score[3] = {buf->pData, buf->pData + C, buf->pData + 2 * C};
  i32* cols[3] = {buf->pData + 3 * C, buf->pData + 4 * C, buf->pData + 5 * C};
  i32* ncol = buf->pData + 6 * C;
  // Row 3 is the first that can hold corners, and its suppression reads the slot of row 2, which
  // is skipped and must therefore read as zero.
  std::memset(buf->pData, 0, sizeof(i32) * (6 * C + 3));
  i32 status = VL_OK;
  const auto rowCorners = VlSimd_Pick(VL_K_NIGHT_FAST_ROW, NightFast_RowCorners_C, NightFast_RowCorners_NEON);
  // Starts two rows early because the first emitted row, firstRow - 1, needs the scores above and
  // below it. Neighbouring bands compute these rows again rather than share them.
  for (i32 i = firstRow - 2; i < endRow; ++i) {
    if (i < 3) continue;
    const i32 slot = i % 3;
    i32* sc = score[slot];
    std::memset(sc, 0, sizeof(i32) * C);
    ncol[slot] = 0;
    // From row R - 3 on the circle would leave the image. The cleared slot still serves as the row
    // below R - 4, the last row tested.
    if (i < R - 3) {
      const u8* row = DenseMat_Row(image, i);
      ncol[slot] = rowCorners(row, table, offsets, threshold, 3, C - 3, cols[slot]);
      if (nonmax)
        for (i32 k = 0; k < ncol[slot]; ++k) sc[cols[slot][k]] = NightFast_SegmentScore(row + cols[slot][k], offsets, threshold);
    }
    if (i == 3 || i == firstRow - 1 || i == firstRow - 2) continue;
    const i32 pslot = (i - 1) % 3, ppslot = (i - 2) % 3;
    const i32* prev = score[ppslot];
    const i32* cur = score[pslot];
    const i32* next = sc;
    for (i32 k = 0; k < ncol[pslot]; ++k) {
      const i32 j = cols[pslot][k];
      const i32 s = cur[j];
      // The comparisons are strict, so equal neighbouring scores suppress each other. j stays
      // within 3..C - 4, which keeps j - 1 and j + 1 inside the row.
      if (nonmax && !(s > prev[j - 1] && s > prev[j] && s > prev[j + 1] && s > cur[j - 1] && s > cur[j + 1] &&
                      s > next[j - 1] && s > next[j] && s > next[j + 1]))
        continue;
      const NightKeyPoint kp{static_cast<f32>(j), static_cast<f32>(i - 1), 7.0f, -1.0f, static_cast<f32>(s), 0, -1};
      // A failure is remembered while the loop goes on; NightFast_DetectParallel then discards the
      // keypoints.
      if (!NightArray_PushBack(&rows->pData[i - 1], kp)) status = VL_NO_MEMORY;
    }
  }
  return status;
}

void NightFast_BandTask(void* arg) {
  NightFastJob* j = static_cast<NightFastJob*>(arg);
  j->status = NightFast_DetectBand(&j->image, j->threshold, j->table, j->offsets, j->nonmax, j->rows, j->firstRow,
                                   j->endRow);
}

i32 NightFast_DetectParallel(const NightFastParams* params, WorkerPool* pool, const DenseMat* image,
                             NightArray<NightKeyPoint>* keypoints) {
  DenseMat view = *image;
  view.bOwns = 0;
  i32 offsets[25];
  NightFast_CircleOffsets(DenseMat_Step(&view), offsets);
  u8 table[511];
  BuildTable(params->threshold, table);
  const i32 R = DenseMat_Rows(&view);
  NightKeyPointRows rows = NightArray_Empty<NightArray<NightKeyPoint>>();
  if (!NightArray_Resize(&rows, R)) return VL_NO_MEMORY;
  const f32 q = static_cast<f32>(R - 6) * 0.25f;
  // For R = 480 the limits are 4, 122, 241, 359, 478, and the jobs emit rows 3..120, 121..239,
  // 240..357 and 358..476. No row belongs to two jobs, so the lists need no lock. With R = 7 the
  // first three bands emit nothing and the last emits row 3.
  const i32 b[5] = {4, static_cast<i32>(q + 4), static_cast<i32>(2 * q + 4), static_cast<i32>(3 * q + 4), R - 2};
  NightFastJob jobs[4];
  for (i32 k = 0; k < 4; ++k)
    jobs[k] = NightFastJob{k, view, params->threshold, table, offsets, params->nonmaxSuppression != 0, &rows,
                           b[k], b[k + 1], VL_OK};
  // The jobs point to table, offsets and rows in this frame, so the run has to be complete before
  // their status is read and the frame is left.
  VlBand_Run(pool, NightFast_BandTask, jobs, 4);
  i32 status = VL_OK;
  for (const NightFastJob& j : jobs)
    if (j.status != VL_OK) status = j.status;
  if (status == VL_OK && R >= 6) {
    for (i32 y = 0; y < R && status == VL_OK; ++y) {
      const NightArray<NightKeyPoint>& r = rows.pData[y];
      if (r.size && NightArray_InsertRange(keypoints, keypoints->size, r.pData, r.pData + r.size) < 0)
        status = VL_NO_MEMORY;
    }
  }
  if (status != VL_OK) NightArray_Clear(keypoints);
  NightArray_Release(&rows);
  return status;
}

i32 NightFast_Detect(const NightFastParams* params, WorkerPool* pool, const DenseMat* image,
                     NightArray<NightKeyPoint>* keypoints) {
  NightArray_Clear(keypoints);
  if (image->bEmpty || !DenseMat_Data(image) || DenseMat_Rows(image) < 1 || DenseMat_Cols(image) < 1) return VL_OK;
  return NightFast_DetectParallel(params, pool, image, keypoints);
}
