#include "night/registration/night_fast.h"

#include <cstring>
#include <initializer_list>

#include "common/vl_bands.h"

namespace {

const i32 kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                            {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// The segment test: 9 or more consecutive circle pixels all brighter than
// v + t or all darker than v - t. Opposite pairs are tested first; a pixel
// both of whose pairs in any of the four directions are neutral cannot hold
// a run of 9.
inline bool IsCorner(const u8* p, const u8* tab, const i32* ofs) {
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

void BuildTable(i32 threshold, u8 table[511]) {
  const i32 t = threshold < 0 ? 0 : (threshold > 255 ? 255 : threshold);
  for (i32 i = -255; i <= 255; ++i) table[i + 255] = static_cast<u8>(i < -t ? 1 : (i > t ? 2 : 0));
}

}  // namespace

void NightFast_CircleOffsets(i32 pitch, i32 offsets[25]) {
  for (i32 k = 0; k < 16; ++k) offsets[k] = kCircle[k][1] * pitch + kCircle[k][0];
  for (i32 k = 16; k < 25; ++k) offsets[k] = offsets[k - 16];
}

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
  std::memset(buf->pData, 0, sizeof(i32) * (6 * C + 3));
  const u8* tab = table + 255;
  i32 status = VL_OK;
  for (i32 i = firstRow - 2; i < endRow; ++i) {
    if (i < 3) continue;
    const i32 slot = i % 3;
    i32* sc = score[slot];
    std::memset(sc, 0, sizeof(i32) * C);
    ncol[slot] = 0;
    if (i < R - 3) {
      const u8* row = DenseMat_Row(image, i);
      for (i32 x = 3; x < C - 3; ++x) {
        if (!IsCorner(row + x, tab, offsets)) continue;
        cols[slot][ncol[slot]++] = x;
        if (nonmax) sc[x] = NightFast_SegmentScore(row + x, offsets, threshold);
      }
    }
    if (i == 3 || i == firstRow - 1 || i == firstRow - 2) continue;
    const i32 pslot = (i - 1) % 3, ppslot = (i - 2) % 3;
    const i32* prev = score[ppslot];
    const i32* cur = score[pslot];
    const i32* next = sc;
    for (i32 k = 0; k < ncol[pslot]; ++k) {
      const i32 j = cols[pslot][k];
      const i32 s = cur[j];
      if (nonmax && !(s > prev[j - 1] && s > prev[j] && s > prev[j + 1] && s > cur[j - 1] && s > cur[j + 1] &&
                      s > next[j - 1] && s > next[j] && s > next[j + 1]))
        continue;
      const NightKeyPoint kp{static_cast<f32>(j), static_cast<f32>(i - 1), 7.0f, -1.0f, static_cast<f32>(s), 0, -1};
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
  const i32 b[5] = {4, static_cast<i32>(q + 4), static_cast<i32>(2 * q + 4), static_cast<i32>(3 * q + 4), R - 2};
  NightFastJob jobs[4];
  for (i32 k = 0; k < 4; ++k)
    jobs[k] = NightFastJob{k, view, params->threshold, table, offsets, params->nonmaxSuppression != 0, &rows,
                           b[k], b[k + 1], VL_OK};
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
