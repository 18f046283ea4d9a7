// The strip pipeline's driver: tile geometry, the eight task slots, the
// shared weight tables and the tile job.
#include <cstring>

#include "common/vl_bands.h"
#include "night/night_image.h"
#include "night/strip/night_strip.h"
#include "platform/mmem.h"

namespace {

bool IsPairs(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }

// Points the planes of a view at pixel (x, y) of base. A pair plane advances by x bytes because x
// / 2 pairs of two bytes make x, so x has to be even. With any other format than the three handled
// here, only plane 0 moves.
void AdvancePlanes(ImageFrame* v, const ImageFrame& base, i32 x, i32 y) {
  v->pu8Plane[0] = base.pu8Plane[0] + static_cast<i64>(base.iPitch[0]) * y + x;
  if (IsPairs(base.uPixFmt)) {
    v->pu8Plane[1] = base.pu8Plane[1] + static_cast<i64>(base.iPitch[1]) * (y / 2) + x;
  } else if (base.uPixFmt == PIXFMT_I420) {
    v->pu8Plane[1] = base.pu8Plane[1] + static_cast<i64>(base.iPitch[1]) * (y / 2) + x / 2;
    v->pu8Plane[2] = base.pu8Plane[2] + static_cast<i64>(base.iPitch[2]) * (y / 2) + x / 2;
  }
}

// Also releases a half-built slot, since whatever was not reached is still null from the zero fill
// in NightStrip_Run. Entry 0 owns the block behind all N pointers, so it goes before the pointer
// array. N and lv must be the values used for allocation.
void FreeSlot(MemHandle mem, NightStripSlot* slot, i32 N, i32 lv) {
  if (slot->transforms) {
    if (slot->transforms[0]) MMemFree(mem, slot->transforms[0]);
    MMemFree(mem, slot->transforms);
    slot->transforms = nullptr;
  }
  if (slot->grids) {
    if (slot->grids[0]) MMemFree(mem, slot->grids[0]);
    MMemFree(mem, slot->grids);
    slot->grids = nullptr;
  }
  if (slot->strips) {
    for (i32 i = 0; i < N; ++i) NightImg_Free(mem, &slot->strips[i]);
    MMemFree(mem, slot->strips);
    slot->strips = nullptr;
  }
  NightStrip_WorkFree(mem, N, lv, &slot->work);
}

// N pointers into one zero-filled block of N x per floats.
f32** PtrBlock(MemHandle mem, i32 N, i32 per) {
  f32** p = static_cast<f32**>(MMemAlloc(mem, sizeof(f32*) * static_cast<size_t>(N)));
  if (!p) return nullptr;
  f32* block = static_cast<f32*>(MMemAlloc(mem, sizeof(f32) * static_cast<size_t>(N) * per));
  // The pointer array is returned even when its block fails, with null entries, so a caller must
  // test both the result and entry 0; FreeSlot can then still release the array.
  if (!block) {
    for (i32 i = 0; i < N; ++i) p[i] = nullptr;
    return p;
  }
  std::memset(block, 0, sizeof(f32) * static_cast<size_t>(N) * per);
  for (i32 i = 0; i < N; ++i) p[i] = block + static_cast<size_t>(i) * per;
  return p;
}

}  // namespace

// Splits L into n tiles: t is the base size, a multiple of 32, and k counts the leading tiles that
// get 32 more, which is at most n - 1. For L = 1080 and n = 6, 180 rounds down to t = 160, 120
// pixels remain and k = 3.
NightTileAxis NightStrip_TileAxis(i32 L, i32 n) {
  NightTileAxis a;
  a.t = (L / n) & ~31;
  a.k = (L - n * a.t) / 32;
  return a;
}

// The last tile takes the remainder, t to t + 31 pixels. L = 1080 with n = 6 gives 192, 192, 192,
// 160, 160, 184, at origins 0, 192, 384, 576, 736, 896.
i32 NightStrip_TileSize(const NightTileAxis& a, i32 L, i32 n, i32 i) {
  if (i < a.k) return a.t + 32;
  if (i < n - 1) return a.t;
  return L - (a.k * (a.t + 32) + (n - 1 - a.k) * a.t);
}

i32 NightStrip_TileOrigin(const NightTileAxis& a, i32 i) {
  return i < a.k ? i * (a.t + 32) : a.k * (a.t + 32) + (i - a.k) * a.t;
}

// Gives 16 for levels 0 and 1, 32 for 2 and 64 for 3. Twice the margin is a multiple of 32, and
// NightStrip_TileJob leans on that when it pads a strip and widens its tile by the same amount.
i32 NightStrip_Margin(i32 lv) { return lv <= 0 ? 16 : 8 << lv; }

// Length that holds the strip of the largest tile, margins and padding included. The last tile can
// be the largest only when k is 0. For L = 1080, n = 6 and m = 64 it is 192 + 128 = 320.
i32 NightStrip_BufLength(i32 L, i32 n, i32 m) {
  const NightTileAxis a = NightStrip_TileAxis(L, n);
  i32 big = a.k > 0 ? a.t + 32 : a.t;
  const i32 last = NightStrip_TileSize(a, L, n, n - 1);
  if (last > big) big = last;
  return (big + 2 * m + 31) & ~31;
}

// Task k runs order[first[k]] up to, but not including, order[first[k + 1]]. For n = 6 and eight
// tasks, first is 0, 4, 8 and so on to 24, then 30 and 36. In the upper rows the last two columns
// are tiles 4 and 5, 10 and 11, 16 and 17, 22 and 23, and each pair falls inside one run of four.
void NightStrip_TileSchedule(i32 n, i32* order, i32* first) {
  const i32 q = n * n;
  if (n <= 2) {
    // Four tiles: all in the last task.
    for (i32 i = 0; i < q; ++i) order[i] = i;
    for (i32 k = 0; k < NIGHT_STRIP_TASKS; ++k) first[k] = 0;
    first[NIGHT_STRIP_TASKS - 1] = 0;
    first[NIGHT_STRIP_TASKS] = q;
    return;
  }
  // Rows above the last two in runs of q / 8 tiles over the first tasks;
  // the last two rows by column halves to the last two tasks, so tiles that
  // overlap (the moved last row and column and their neighbours) share one.
  i32 pos = 0;
  const i32 upper = (n - 2) * n;
  for (i32 i = 0; i < upper; ++i) order[pos++] = i;
  const i32 halfCols = n / 2;
  for (i32 part = 0; part < 2; ++part)
    for (i32 r = n - 2; r < n; ++r)
      for (i32 c = part ? halfCols : 0; c < (part ? n : halfCols); ++c) order[pos++] = r * n + c;
  const i32 upperTasks = NIGHT_STRIP_TASKS - 2;
  for (i32 k = 0; k <= upperTasks; ++k) first[k] = k * upper / upperTasks;
  first[upperTasks + 1] = upper + 2 * halfCols;
  first[NIGHT_STRIP_TASKS] = q;
}

// Runs one task's tiles in turn: place the strip, extract all N frames into it, then fuse into the
// output. Strips and work buffers belong to the task's own slot and are reused from tile to tile,
// so two tasks must not share an index.
void NightStrip_TileJob(void* arg) {
  NightStripTask* t = static_cast<NightStripTask*>(arg);
  t->result = VL_OK;
  NightStripSlot* slot = &t->slots[t->index];
  NightStripWork* work = &slot->work;
  const ImageFrame* out = t->out;
  const i32 W = out->iWidth, H = out->iHeight, n = t->n;
  const i32 m = NightStrip_Margin(t->lv);
  const NightTileAxis ax = NightStrip_TileAxis(W, n), ay = NightStrip_TileAxis(H, n);
  const f32 sx = static_cast<f32>(t->frames[0]->iWidth) / static_cast<f32>(W);
  const f32 sy = static_cast<f32>(t->frames[0]->iHeight) / static_cast<f32>(H);
  for (i32 pos = t->first; pos < t->end; ++pos) {
    const i32 idx = t->order[pos];
    const i32 r = idx / n, c = idx - r * n;
    const i32 h = NightStrip_TileSize(ay, H, n, r), w = NightStrip_TileSize(ax, W, n, c);
    i32 y0 = NightStrip_TileOrigin(ay, r), x0 = NightStrip_TileOrigin(ax, c);
    i32 stripH = h + 2 * m, T = m, B = m;
    i32 stripW = w + 2 * m, L = m, R = m;
    // Strip sides are padded to a multiple of 32. The last row and column pad on the top or left,
    // towards the picture, the others on the bottom or right. A last tile of 184 with m = 16 makes
    // 216, gets p = 8 and becomes 224.
    work->rowPad = work->colPad = 0;
    if (stripH & 31) {
      const i32 p = 32 - (stripH & 31);
      stripH += p;
      work->rowPad = p;
      if (r == n - 1)
        T += p;
      else
        B += p;
    }
    if (stripW & 31) {
      const i32 p = 32 - (stripW & 31);
      stripW += p;
      work->colPad = p;
      if (c == n - 1)
        L += p;
      else
        R += p;
    }
    // The strip's origin in frame pixels and in output pixels must be taken here, before the last
    // row and column change x0, y0, L and T.
    const f32 fy0 = sy * static_cast<f32>(y0 - T), fx0 = sx * static_cast<f32>(x0 - L);
    const i32 stripLeft = x0 - L, stripTop = y0 - T;
    if (stripW > slot->bufW || stripH > slot->bufH) {
      t->result = VL_NO_MEMORY;
      return;
    }
    for (i32 i = 0; i < t->N; ++i) {
      slot->strips[i].iWidth = stripW;
      slot->strips[i].iHeight = stripH;
    }
    const i32 wr = (w + 31) & ~31, hr = (h + 31) & ~31;
    if (c == n - 1) {
      // Widening the tile to a multiple of 32 moves its left edge and L by the same amount, so x0
      // - L still names the strip's first column. With W = 1080, x0 goes from 896 to 888 and L
      // from 24 back to 16. The tile then overlaps its left neighbour.
      L -= wr - w;
      x0 = W - wr;
    }
    if (r == n - 1) {
      T -= hr - h;
      y0 = H - hr;
    }
    ImageFrame tile = *out;
    tile.iWidth = wr;
    tile.iHeight = hr;
    AdvancePlanes(&tile, *out, x0, y0);
    ImageFrame gA, gB;
    const ImageFrame* pA = nullptr;
    // The address of gB is passed on whether or not there is a second guide, so without one the
    // callee gets a zeroed frame. The first guide is instead left out by a null pA.
    std::memset(&gB, 0, sizeof(gB));
    if (t->guideA && t->guideA->pu8Plane[0]) {
      gA = *t->guideA;
      gA.iWidth = wr, gA.iHeight = hr;
      gA.pu8Plane[0] = t->guideA->pu8Plane[0] + static_cast<i64>(t->guideA->iPitch[0]) * y0 + x0;
      pA = &gA;
    }
    if (t->guideB && t->guideB->pu8Plane[0]) {
      gB = *t->guideB;
      gB.iWidth = wr, gB.iHeight = hr;
      gB.pu8Plane[0] = t->guideB->pu8Plane[0] + static_cast<i64>(t->guideB->iPitch[0]) * y0 + x0;
    }
    i32 st;
    if (t->s <= 1) {
      NightStrip_ToStripTransform(t->transforms, slot->transforms, t->N, 2, sx, sy, fx0, fy0);
      st = NightStrip_Extract(t->frames, slot->strips, work, slot->transforms, t->ref, t->N, t->refScale, 2, m,
                              t->noise);
    } else {
      NightStrip_ToStripGridTransform(t->grids, slot->grids, t->N, t->s, 2, sx, sy, fx0, fy0);
      const i32 cw = (W + t->s - 1) / t->s, ch = (H + t->s - 1) / t->s;
      i32 gx = static_cast<i32>(fx0 / static_cast<f32>(cw)), gy = static_cast<i32>(fy0 / static_cast<f32>(ch));
      gx = gx < 0 ? 0 : (gx > t->s - 1 ? t->s - 1 : gx);
      gy = gy < 0 ? 0 : (gy > t->s - 1 ? t->s - 1 : gy);
      st = NightStrip_ExtractGrid(t->frames, slot->strips, work, t->s, slot->grids, gx, gy, sx, sy, t->ref, t->N,
                                  stripLeft, stripTop, W, H, t->refScale, 2, m, t->noise);
    }
    if (st == VL_OK) {
      const i32 margins[4] = {L, R, T, B};
      st = NightStrip_Fuse(slot->strips, &tile, pA, work, &gB, m, t->tables, t->ref, t->N, t->lv, t->noise, margins,
                           idx, n, W, H, static_cast<i32>(t->reduceMode), t->roi);
    }
    t->result = st;
    if (st != VL_OK) return;
  }
}

// Checks the input, builds one slot per task and one weight table per level, runs the tasks and
// frees everything. After the argument checks, failures only set status and fall through to the
// common cleanup.
i32 NightStrip_Run(MemHandle mem, WorkerPool* pool, const ImageFrame* const* frames, ImageFrame* out,
                   const ImageFrame* guideA, const ImageFrame* guideB, const NightAlignParams* settings,
                   f32* const* transforms, i32 s, f32* const* grids, i32 ref, i32 N, i32 refScale, i32 levels,
                   i32 smoothSel, f32 noise) {
  if (!frames || !out || !settings || N < 1 || N > NIGHT_MAX_FRAMES || ref < 0 || ref >= N) return VL_BAD_ARG;
  if (s <= 1 ? !transforms : !grids) return VL_BAD_ARG;
  for (i32 i = 0; i < N; ++i)
    if (!frames[i] || !frames[i]->pu8Plane[0] || frames[i]->uPixFmt != out->uPixFmt) return VL_BAD_ARG;
  const u32 fmt = out->uPixFmt;
  // Tiles are at least 32 px and the moved last tile must stay inside.
  if (out->iWidth < 64 || out->iHeight < 64 || !out->pu8Plane[0]) return VL_UNSUPPORTED;
  if ((IsPairs(fmt) && !out->pu8Plane[1]) || (fmt == PIXFMT_I420 && (!out->pu8Plane[1] || !out->pu8Plane[2])))
    return VL_BAD_ARG;
  const i32 W = out->iWidth, H = out->iHeight;
  const i32 n = (W < 1080 || H < 720) ? 2 : 6;
  const i32 q = n * n;
  const i32 lv = levels < 0 ? 0 : (levels > 3 ? 3 : levels);
  const i32 m = NightStrip_Margin(lv);
  const i32 bufW = NightStrip_BufLength(W, n, m), bufH = NightStrip_BufLength(H, n, m);
  NightStripSlot slots[NIGHT_STRIP_TASKS];
  // Slots and tables start as zeros because the cleanup walks all of them, including those an
  // early failure never reached.
  std::memset(static_cast<void*>(slots), 0, sizeof(slots));
  NightWeightTables tables[4];
  std::memset(static_cast<void*>(tables), 0, sizeof(tables));
  i32 status = VL_OK;
  const i32 cells = s > 1 ? s * s : 1;
  for (i32 k = 0; k < NIGHT_STRIP_TASKS && status == VL_OK; ++k) {
    NightStripSlot* sl = &slots[k];
    sl->work.smoothSel = smoothSel;
    sl->work.chromaMedianOn = static_cast<u32>(settings->iChromaMedianOn);
    sl->work.medianSize = settings->iMedianSize;
    sl->work.completionOn = static_cast<u32>(settings->iCompletionOn);
    sl->transforms = PtrBlock(mem, N, 9);
    sl->grids = PtrBlock(mem, N, 9 * cells);
    if (!sl->transforms || !sl->transforms[0] || !sl->grids || !sl->grids[0]) {
      status = VL_NO_MEMORY;
      break;
    }
    sl->strips = static_cast<ImageFrame*>(MMemAlloc(mem, sizeof(ImageFrame) * static_cast<size_t>(N)));
    if (!sl->strips) {
      status = VL_NO_MEMORY;
      break;
    }
    // NightImg_AllocArray frees each entry before it allocates, so the entries must not hold
    // leftover bytes.
    std::memset(sl->strips, 0, sizeof(ImageFrame) * static_cast<size_t>(N));
    status = NightImg_AllocArray(mem, sl->strips, N, bufW, bufH, fmt);
    if (status != VL_OK) break;
    sl->count = N, sl->bufW = bufW, sl->bufH = bufH;
    status = NightStrip_WorkAlloc(mem, W, H, fmt, N, n, lv, &sl->work);
  }
  const f32 sigma = noise > 10.0f ? noise : 10.0f;
  if (status == VL_OK) {
    // The base strength is 3 sigma, or 5 sigma from level 3 on, rounded; each further level halves
    // it with rounding. Noise 8 with 2 levels gives sigma 10 and strengths 30, 15 and 8.
    const i32 b = static_cast<i32>((levels > 2 ? 5.0f : 3.0f) * sigma + 0.5f);
    static const i32 kWindows[4] = {5, 3, 3, 1};
    for (i32 j = 0; j <= lv && status == VL_OK; ++j) {
      i32 strength = b;
      if (j >= 1) {
        strength = (b + (1 << (j - 1))) >> j;
        if (strength < 5) strength = 5;
      }
      i32 str[8];
      for (i32& v : str) v = strength;
      tables[j].window = kWindows[j];
      status = NightStrip_WeightTablesBuild(mem, &tables[j], str, 8);
    }
  }
  if (status == VL_OK) {
    i32 order[36];
    i32 first[NIGHT_STRIP_TASKS + 1];
    NightStrip_TileSchedule(n, order, first);
    NightStripTask tasks[NIGHT_STRIP_TASKS];
    for (i32 k = 0; k < NIGHT_STRIP_TASKS; ++k) {
      NightStripTask& t = tasks[k];
      std::memset(static_cast<void*>(&t), 0, sizeof(t));
      t.index = k;
      t.out = out;
      t.guideA = guideA;
      t.guideB = guideB;
      t.frames = frames;
      t.slots = slots;
      t.transforms = transforms;
      t.s = s;
      t.grids = grids;
      t.tables = tables;
      t.noise = static_cast<i32>(sigma);
      t.reduceMode = static_cast<u32>(settings->iReduceMode);
      t.n = n;
      t.ref = ref;
      t.N = N;
      t.lv = lv;
      t.refScale = refScale;
      t.roi = &settings->rcValid;
      t.settings = settings;
      t.first = first[k];
      t.end = first[k + 1];
      t.q = q;
      t.order = order;
    }
    // The tasks point at slots, tables and order in this stack frame, and their results are read
    // next, so all jobs must have ended when this call returns.
    VlBand_Run(pool, NightStrip_TileJob, tasks, NIGHT_STRIP_TASKS);
    for (const NightStripTask& t : tasks)
      if (t.result != VL_OK) {
        status = t.result;
        break;
      }
  }
  for (i32 k = 0; k < NIGHT_STRIP_TASKS; ++k) FreeSlot(mem, &slots[k], N, lv);
  for (i32 j = 0; j <= lv; ++j) NightStrip_WeightTablesFree(mem, &tables[j]);
  return status;
}
