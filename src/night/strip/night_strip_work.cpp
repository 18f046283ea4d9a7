// Work contexts, pyramids and weight tables of the strip fusion.
#include <cmath>
#include <cstring>

#include "night/night_image.h"
#include "night/strip/night_strip.h"
#include "platform/mmem.h"

namespace {

// A count of 0 still asks for one element, so a null result always means that the allocation
// failed.
template <typename T>
T* AllocZero(MemHandle mem, size_t count) {
  T* p = static_cast<T*>(MMemAlloc(mem, sizeof(T) * (count ? count : 1)));
  if (p) std::memset(p, 0, sizeof(T) * (count ? count : 1));
  return p;
}

// Takes the pointer by reference and clears it, so that a second release of the same member does
// nothing.
template <typename T>
void FreePtr(MemHandle mem, T*& p) {
  if (p) MMemFree(mem, p);
  p = nullptr;
}

void FreeLevels(MemHandle mem, ImageFrame* levels, i32 from, i32 to) {
  for (i32 l = from; l <= to; ++l) NightImg_Free(mem, &levels[l]);
}

}  // namespace

// Prefix entries for one block row: width / 4 blocks, two more on each side, and the leading zero
// entry that NightWindow_Sum subtracts from. A width of 320 gives 80 + 4 + 1 = 85.
i32 NightStrip_FuseBlocks(i32 width) { return (width + 16) / 4 + 1; }

// Takes the largest of four layouts that share one buffer. For w = 320, E is 328 and S is 1280,
// the candidates are 1296, 1312, 2576 and 2592, and the last one wins.
i32 NightStrip_ScratchBytes(i32 w) {
  const i32 E = (w + 8) & ~1;
  const i32 S = ((2 * w) & ~3) + 2 * w;
  i32 b = 4 * w + 16;
  if (E * 4 > b) b = E * 4;
  if (S + 4 * w + 16 > b) b = S + 4 * w + 16;
  if (S + E * 4 > b) b = S + E * 4;
  return b;
}

// Fills lv + 1 entries of levels. Without allocLevel0, entry 0 gets only its format and size and
// owns no planes; it must then be left out when the levels are freed. A failure releases the
// levels built so far.
i32 NightImg_AllocPyramid(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* levels, i32 lv,
                          i32 allocLevel0) {
  std::memset(&levels[0], 0, sizeof(ImageFrame));
  if (allocLevel0) {
    const i32 st = NightImg_Alloc(mem, width, height, format, &levels[0], 0, 0);
    if (st != VL_OK) return st;
  } else {
    levels[0].uPixFmt = format;
    levels[0].iWidth = width;
    levels[0].iHeight = height;
  }
  i32 w = width, h = height;
  for (i32 l = 1; l <= lv; ++l) {
    // Halves the side and rounds down to a multiple of 4, so 180 gives 88, then 44, then 20.
    w = (w / 8) * 4;
    h = (h / 8) * 4;
    const i32 st = NightImg_Alloc(mem, w, h, format, &levels[l], 0, 0);
    if (st != VL_OK) {
      FreeLevels(mem, levels, allocLevel0 ? 0 : 1, l - 1);
      return st;
    }
  }
  return VL_OK;
}

// Replaces the images of an array that is zeroed or holds valid images, since each entry is freed
// first. If one allocation fails, all n entries are freed, so the caller never keeps a partly
// filled array.
i32 NightImg_AllocArray(MemHandle mem, ImageFrame* array, i32 n, i32 width, i32 height, u32 format) {
  for (i32 i = 0; i < n; ++i) {
    NightImg_Free(mem, &array[i]);
    const i32 st = NightImg_Alloc(mem, width, height, format, &array[i], 0, 0);
    if (st != VL_OK) {
      for (i32 j = 0; j < n; ++j) NightImg_Free(mem, &array[j]);
      return st;
    }
  }
  return VL_OK;
}

// Cuts one zeroed block into count runs of perCount values. ptrs[0] is the address to free; the
// other entries only point into the block.
i32 NightStrip_PtrBlockAlloc(MemHandle mem, u32** ptrs, i32 perCount, i32 count) {
  u32* block = AllocZero<u32>(mem, static_cast<size_t>(perCount) * count);
  if (!block) return VL_NO_MEMORY;
  for (i32 i = 0; i < count; ++i) ptrs[i] = block + static_cast<size_t>(i) * perCount;
  return VL_OK;
}

void NightStrip_PtrBlockFree(MemHandle mem, u32** ptrs) {
  if (!ptrs) return;
  FreePtr(mem, ptrs[0]);
}

// The window sums set the sizes: a ring needs w x 3 x capacity entries, which is 15 x capacity for
// the widest window of 5, and the vertical sums need 3 x capacity. The struct is cleared first, so
// buffers it already held would be lost.
i32 NightStrip_FuseWorkAlloc(MemHandle mem, i32 frames, i32 capacity, NightFuseWork* w) {
  std::memset(w, 0, sizeof(*w));
  w->capacity = capacity;
  if (NightStrip_PtrBlockAlloc(mem, w->rings, capacity * 15, frames) != VL_OK ||
      NightStrip_PtrBlockAlloc(mem, w->vsums, capacity * 3, frames) != VL_OK) {
    NightStrip_FuseWorkFree(mem, frames, w);
    return VL_NO_MEMORY;
  }
  w->accBytes = capacity * 164;
  w->acc = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(w->accBytes)));
  if (!w->acc) {
    NightStrip_FuseWorkFree(mem, frames, w);
    return VL_NO_MEMORY;
  }
  return VL_OK;
}

void NightStrip_FuseWorkFree(MemHandle mem, i32 frames, NightFuseWork* w) {
  (void)frames;
  NightStrip_PtrBlockFree(mem, w->rings);
  NightStrip_PtrBlockFree(mem, w->vsums);
  // NightStrip_PtrBlockFree clears entry 0 only; the rest would go on pointing into the freed
  // block.
  for (i32 i = 0; i < NIGHT_MAX_FRAMES; ++i) w->rings[i] = w->vsums[i] = nullptr;
  FreePtr(mem, w->acc);
  w->accBytes = 0;
}

// Expects a zeroed work and derives the same buffer size as NightStrip_Run. On failure it returns
// with the earlier buffers still in place, so the caller must run NightStrip_WorkFree in either
// case.
i32 NightStrip_WorkAlloc(MemHandle mem, i32 W, i32 H, u32 format, i32 N, i32 n, i32 lv, NightStripWork* work) {
  const i32 m = NightStrip_Margin(lv);
  const i32 bufW = NightStrip_BufLength(W, n, m), bufH = NightStrip_BufLength(H, n, m);
  for (i32 i = 0; i < N; ++i) {
    work->pyramids[i] = AllocZero<ImageFrame>(mem, static_cast<size_t>(lv) + 1);
    work->smoothed[i] = AllocZero<ImageFrame>(mem, static_cast<size_t>(lv) + 1);
    if (!work->pyramids[i] || !work->smoothed[i]) return VL_NO_MEMORY;
    // Level 0 of pyramids is not allocated, while smoothed owns all its levels.
    // NightStrip_WorkFree mirrors this by starting at level 1 for the first and at 0 for the
    // second.
    i32 st = NightImg_AllocPyramid(mem, bufW, bufH, format, work->pyramids[i], lv, 0);
    if (st != VL_OK) return st;
    st = NightImg_AllocPyramid(mem, bufW, bufH, format, work->smoothed[i], lv, 1);
    if (st != VL_OK) return st;
  }
  work->boxAcc = AllocZero<u32>(mem, static_cast<size_t>(bufW) + 256);
  if (!work->boxAcc) return VL_NO_MEMORY;
  work->rowScratch = AllocZero<i16>(mem, static_cast<size_t>(bufW) + 200);
  if (!work->rowScratch) return VL_NO_MEMORY;
  work->filterBuf = AllocZero<u8>(mem, static_cast<size_t>(bufW) + 400);
  if (!work->filterBuf) return VL_NO_MEMORY;
  work->planeD = AllocZero<u8>(mem, static_cast<size_t>(bufW) * bufH);
  if (!work->planeD) return VL_NO_MEMORY;
  work->planeE = AllocZero<u8>(mem, static_cast<size_t>(bufW) * bufH);
  if (!work->planeE) return VL_NO_MEMORY;
  i32 st = NightImg_Alloc(mem, bufW, bufH, format, &work->workA, 0, 0);
  if (st != VL_OK) return st;
  st = NightImg_Alloc(mem, bufW, bufH, format, &work->workB, 0, 0);
  if (st != VL_OK) return st;
  work->bufW = bufW;
  work->bufH = bufH;
  work->scratchBytes = NightStrip_ScratchBytes(bufW);
  work->scratch = AllocZero<u8>(mem, static_cast<size_t>(work->scratchBytes));
  if (!work->scratch) return VL_NO_MEMORY;
  return NightStrip_FuseWorkAlloc(mem, N, NightStrip_FuseBlocks(bufW), &work->fuse);
}

void NightStrip_WorkFree(MemHandle mem, i32 N, i32 lv, NightStripWork* work) {
  if (!work) return;
  for (i32 i = 0; i < N && i < NIGHT_MAX_FRAMES; ++i) {
    if (work->pyramids[i]) FreeLevels(mem, work->pyramids[i], 1, lv);
    if (work->smoothed[i]) FreeLevels(mem, work->smoothed[i], 0, lv);
    FreePtr(mem, work->pyramids[i]);
    FreePtr(mem, work->smoothed[i]);
  }
  FreePtr(mem, work->boxAcc);
  FreePtr(mem, work->rowScratch);
  FreePtr(mem, work->filterBuf);
  FreePtr(mem, work->planeD);
  FreePtr(mem, work->planeE);
  NightImg_Free(mem, &work->workA);
  NightImg_Free(mem, &work->workB);
  FreePtr(mem, work->scratch);
  NightStrip_FuseWorkFree(mem, N, &work->fuse);
}

// Fills out with weight exponents from 0 to 8. Entry i stands for the value (i / 25) squared, held
// to K - 1. With sigma 30, entry 110 is 19.36, cut to 19; 256 exp(-19 / 30) rounds to 136 and
// gives 7.
i32 NightStrip_ExpTableBuild(MemHandle mem, i32 K, u32* out, i32 entries, f32 sigma) {
  if (K < 1) K = 1;
  u32* temp = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * static_cast<size_t>(K)));
  if (!temp) return VL_NO_MEMORY;
  const f32 inv = 1.0f / sigma;
  for (i32 k = 0; k < K; ++k) {
    const f32 v = std::floor(256.0f * std::exp(-static_cast<f32>(k) * inv) + 0.5f);
    // Close to a base 2 logarithm: 256 gives 8, 128 gives 7, 64 gives 6, and so on down to 2,
    // which gives 1.
    temp[k] = v > 240 ? 8 : v > 120 ? 7 : v > 58 ? 6 : v > 25 ? 5 : v > 13 ? 4 : v > 6 ? 3 : v > 3 ? 2 : v > 1 ? 1 : 0;
  }
  const f32 last = static_cast<f32>(K - 1);
  for (i32 i = 0; i < entries; ++i) {
    const f32 d = static_cast<f32>(i) * 0.04f;
    f32 x = d * d;
    if (x > last) x = last;
    out[i] = temp[static_cast<i32>(x)];
  }
  MMemFree(mem, temp);
  return VL_OK;
}

namespace {

i32 BuildSet(MemHandle mem, u32*** set, i32 count, const u32* base, i32 w) {
  *set = static_cast<u32**>(MMemAlloc(mem, sizeof(u32*) * static_cast<size_t>(count)));
  if (!*set) return VL_NO_MEMORY;
  for (i32 i = 0; i < count; ++i) (*set)[i] = nullptr;
  if (NightStrip_PtrBlockAlloc(mem, *set, NIGHT_EXP_ENTRIES, count) != VL_OK) return VL_NO_MEMORY;
  u32* t0 = (*set)[0];
  // The whole base table is copied first because the loop below rewrites only the first limit
  // entries.
  std::memcpy(t0, base, sizeof(u32) * NIGHT_EXP_ENTRIES);
  const f32 c = w == 5 ? 0.04f : (w == 3 ? 1.0f / 9.0f : 1.0f);
  const i32 a = w * w;
  const i32 limit = a * 256 < NIGHT_EXP_ENTRIES ? a * 256 : NIGHT_EXP_ENTRIES;
  for (i32 j = 0; j < limit; ++j) {
    // Entry j is read for a sum over w x w blocks, while base is laid out for 25 blocks, so the
    // index is 25 j / a rounded up. For w = 3, j = 18 gives 458 / 9, cut to 50; for w = 5 the
    // index is j itself.
    i32 idx = static_cast<i32>(c * static_cast<f32>(a - 1 + 25 * j));
    if (idx > NIGHT_EXP_ENTRIES - 1) idx = NIGHT_EXP_ENTRIES - 1;
    t0[j] = base[idx];
  }
  for (i32 i = 1; i < count; ++i) std::memcpy((*set)[i], t0, sizeof(u32) * NIGHT_EXP_ENTRIES);
  return VL_OK;
}

void FreeSet(MemHandle mem, u32*** set) {
  if (!*set) return;
  NightStrip_PtrBlockFree(mem, *set);
  MMemFree(mem, *set);
  *set = nullptr;
}

}  // namespace

// Only strengths[0] is read, and it must be above 0 because it divides the exponent; the count
// tables of a set are copies of one. After a failure the parts already built stay in t until
// NightStrip_WeightTablesFree.
i32 NightStrip_WeightTablesBuild(MemHandle mem, NightWeightTables* t, const i32* strengths, i32 count) {
  if (t->window != 5 && t->window != 3) t->window = 1;
  t->count = count;
  t->countLog2 = 0;
  while ((1 << t->countLog2) < count) ++t->countLog2;
  u32* base = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * NIGHT_EXP_ENTRIES));
  if (!base) return VL_NO_MEMORY;
  const i32 s = strengths[0];
  i32 st = NightStrip_ExpTableBuild(mem, 15 * s, base, NIGHT_EXP_ENTRIES, static_cast<f32>(s));
  if (st == VL_OK) st = BuildSet(mem, &t->luma, count, base, t->window);
  if (st == VL_OK) st = BuildSet(mem, &t->chroma, count, base, t->window);
  MMemFree(mem, base);
  if (st != VL_OK) return VL_NO_MEMORY;
  t->recip = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * NIGHT_RECIP_ENTRIES));
  if (!t->recip) return VL_NO_MEMORY;
  // Reciprocals in units of 1 / 2^22, rounded down, so a division becomes a multiplication and a
  // shift: entry 3 is 1398101. Entry 0 gets the value of entry 1, which avoids dividing by zero.
  t->recip[0] = 4194304u;
  for (i32 i = 1; i < NIGHT_RECIP_ENTRIES; ++i) t->recip[i] = 4194304u / static_cast<u32>(i);
  return VL_OK;
}

void NightStrip_WeightTablesFree(MemHandle mem, NightWeightTables* t) {
  if (!t) return;
  FreeSet(mem, &t->luma);
  FreeSet(mem, &t->chroma);
  FreePtr(mem, t->recip);
}
