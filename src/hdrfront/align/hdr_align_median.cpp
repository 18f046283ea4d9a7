// Median-threshold bitmaps: histograms, thresholds matched to the
// reference's split, and the packed builders.
#include <string.h>

#include "hdrfront/align/hdr_align_bitmaps.h"
#include "hdrfront/align/hdr_align_sampling.h"
#include "platform/mmem.h"

using hdralign::LevelGrid;
using hdralign::MakeGrid;

namespace {

// A row buffer of 8 x rowBytes bytes from the scratch area or from mem.
struct RowBuffer {
  MemHandle mem;
  u8* p = nullptr;
  bool owned = false;
  RowBuffer(MemHandle m, i32 rowBytes, u8* scratch, i32* scratchUsed) : mem(m) {
    // One byte per sample of a row: rowBytes = 40 gives 320 bytes, enough for a width up to 320.
    // Callers must pass rowBytes of at least (width + 7) / 8, and scratch must have this much room
    // left.
    const size_t n = static_cast<size_t>(rowBytes > 0 ? rowBytes : 0) * 8;
    if (scratch && scratchUsed) {
      p = scratch + *scratchUsed;
      *scratchUsed += static_cast<i32>(n);
    } else {
      p = static_cast<u8*>(MMemAlloc(mem, n ? n : 1));
      owned = true;
    }
  }
  // Scratch bytes are not handed back, so each bitmap built from scratch uses up another row
  // buffer; only a block taken from mem is released.
  ~RowBuffer() {
    if (owned) MMemFree(mem, p);
  }
};

// Packs the flags threshold < sample of n gathered samples, LSB first; the
// bits of the last byte past n are 0.
void PackRow(const u8* samples, i32 n, i32 threshold, u8* out, i32 rowBytes) {
  // Runs over all of rowBytes, so bytes wholly past n are written as 0 too. Samples 90, 120, 100,
  // 130 against threshold 100 set bits 1 and 3, giving 0x0A; a sample equal to the threshold stays
  // 0.
  for (i32 k = 0; k < rowBytes; ++k) {
    u32 byte = 0;
    const i32 base = 8 * k;
    for (i32 b = 0; b < 8 && base + b < n; ++b) byte |= static_cast<u32>(threshold < samples[base + b]) << b;
    out[k] = static_cast<u8>(byte);
  }
}

// Bin m of a histogram with the cumulative counts S through bin m and P through the bin below.
// They are the numbers of samples that stay 0 in the bitmap with threshold m and with threshold m
// - 1.
struct Median {
  i32 m;
  u64 S, P;
};

// Takes the first bin whose cumulative count reaches target; a target of 0 therefore yields bin 0.
// If the whole histogram falls short, bin 0 is returned with S as the total count.
Median FindMedian(const u32* h, u64 target) {
  u64 S = 0;
  for (i32 i = 0; i < 256; ++i) {
    S += h[i];
    if (S >= target) return Median{i, S, S - h[i]};
  }
  return Median{0, S, S - h[0]};
}

// Thresholds for the reference and up to two moving histograms (null: none).
void Thresholds(const u32* ref, const u32* a, const u32* b, u64 target, i32 out[3]) {
  // Example with target 500: if bin 100 has P = 480 and S = 530, the distances are 20 and 30, so
  // the threshold becomes 99 and sr = 480. Should bin 0 be the median and lose to the bin below,
  // the threshold is -1 and every sample exceeds it.
  Median r = FindMedian(ref, target);
  i32 tr = r.m;
  u64 sr = r.S;
  // Signed: when no bin reaches the target, S is below it and the median stays.
  if (static_cast<i64>(target) - static_cast<i64>(r.P) <= static_cast<i64>(r.S) - static_cast<i64>(target)) {
    tr = r.m - 1;
    sr = r.P;
  }
  // At 255 no 8-bit sample could exceed the threshold and the bitmap would be empty of set bits;
  // 254 still marks samples of 255.
  out[0] = tr > 254 ? 254 : tr;
  const u32* mov[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    out[1 + k] = 0;
    if (!mov[k]) continue;
    // Moving images are matched to sr, the split the reference really got, not to target. With sr
    // = 480, a median bin 70 with P = 450 and S = 505 has distances 30 and 25, so 70 is kept.
    const Median m = FindMedian(mov[k], target);
    // The split closer to the reference's count wins, the lower bin on a tie.
    const i64 below = static_cast<i64>(sr) - static_cast<i64>(m.P);
    const i64 above = static_cast<i64>(m.S) - static_cast<i64>(sr);
    i32 t = below <= above ? m.m - 1 : m.m;
    out[1 + k] = t > 254 ? 254 : t;
  }
}

// Half the number of samples counted. The 1024 test must agree with the one in HdrAlign_Histogram:
// a 2048 x 1536 level is counted at 512 x 384 = 196,608 points, and half the level, 1,572,864,
// divided by 16 gives the matching 98,304.
u64 TargetFromLevel(i32 width, i32 height, double divisor) {
  const double half = static_cast<double>(width) * 0.5 * height;
  if (width <= 1024 || height <= 1024) return static_cast<u64>(half);
  return static_cast<u64>(half / divisor);
}

// Large-level histograms hold one sample in sixteen; a context without a
// divisor gets that sampling rather than a division by zero.
double Divisor(const HdrFrontContext* ctx) { return ctx->histDivisor > 0 ? ctx->histDivisor : 16.0; }

// Target for the per-frame histograms. Unlike TargetFromLevel it applies the divisor at any size.
u64 TargetFromContext(const HdrFrontContext* ctx) {
  return static_cast<u64>(static_cast<double>(ctx->iValidWidth) * 0.5 * ctx->iValidHeight / Divisor(ctx));
}

// A slot outside 0 .. 2 yields null, which the callers report as VL_NO_MEMORY just like an absent
// histogram.
const u32* SlotHist(const HdrFrontContext* ctx, i32 slot) {
  return (slot >= 0 && slot < 3) ? ctx->apu32Hist[slot] : nullptr;
}

i32 Build(MemHandle mem, const u8* img, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
          i32 levelPitch, u8* bits, i32 bw, i32 bh, i32 rowBytes, i32 threshold, i32 s, i32 kind, u8* scratch,
          i32* scratchUsed) {
  if (s <= 0)
    return HdrAlign_ThresholdBits(mem, img, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, bits,
                                  rowBytes, threshold, kind, scratch, scratchUsed);
  return HdrAlign_ThresholdBitsMosaic(mem, img, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, bits,
                                      bw, bh, rowBytes, threshold, s, kind, scratch, scratchUsed);
}

// Index k ties an image to its bitmap and to threshold t[k]. A null image is skipped, but a given
// image must come with its bitmap, since BuildAll tests only the image.
struct Images {
  const u8* img[3];  // reference, A, B
  u8* bits[3];
};

i32 BuildAll(MemHandle mem, const Images& im, const i32 t[3], i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch,
             i32 width, i32 height, i32 levelPitch, i32 bw, i32 bh, i32 rowBytes, i32 s, i32 kind, u8* scratch,
             i32* scratchUsed) {
  for (int k = 0; k < 3; ++k) {
    if (!im.img[k]) continue;
    const i32 rc = Build(mem, im.img[k], level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, im.bits[k],
                         bw, bh, rowBytes, t[k], s, kind, scratch, scratchUsed);
    // Stops at the first failure; bitmaps of earlier entries are already written by then.
    if (rc != VL_OK) return rc;
  }
  return VL_OK;
}

}  // namespace

extern "C" {

i32 HdrAlign_Histogram(u32 hist[256], const u8* img, i32 level, i32 /*imgWidth*/, i32 /*imgHeight*/, i32 imgPitch,
                       i32 width, i32 height, i32 levelPitch, i32 kind) {
  const LevelGrid g = MakeGrid(img, level, imgPitch, levelPitch, kind);
  // Both sides must exceed 1024 for the coarse step, so a 2048 x 1000 level is counted in full.
  // Counts are added to what hist holds, which is why the callers clear it first.
  const i32 step = (width > 1024 && height > 1024) ? 4 : 1;
  for (i32 y = 0; y < height; y += step)
    for (i32 x = 0; x < width; x += step) ++hist[*g.At(x, y)];
  return VL_OK;
}

i32 HdrAlign_ThresholdBits(MemHandle mem, const u8* img, i32 level, i32 /*imgWidth*/, i32 /*imgHeight*/, i32 imgPitch,
                           i32 width, i32 height, i32 levelPitch, u8* bits, i32 rowBytes, i32 threshold, i32 kind,
                           u8* scratch, i32* scratchUsed) {
  // Taken before any output is written, so a failed allocation leaves bits as they were.
  RowBuffer row(mem, rowBytes, scratch, scratchUsed);
  if (!row.p) return VL_NO_MEMORY;
  const LevelGrid g = MakeGrid(img, level, imgPitch, levelPitch, kind);
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) row.p[x] = *g.At(x, y);
    PackRow(row.p, width, threshold, bits + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  return VL_OK;
}

i32 HdrAlign_ThresholdBitsMosaic(MemHandle mem, const u8* img, i32 level, i32 /*imgWidth*/, i32 /*imgHeight*/,
                                 i32 imgPitch, i32 width, i32 height, i32 levelPitch, u8* bits, i32 bw, i32 bh,
                                 i32 rowBytes, i32 threshold, i32 s, i32 kind, u8* scratch, i32* scratchUsed) {
  RowBuffer row(mem, rowBytes, scratch, scratchUsed);
  if (!row.p) return VL_NO_MEMORY;
  const LevelGrid g = MakeGrid(img, level, imgPitch, levelPitch, kind);
  const i32 cellW = width / 4, cellH = height / 4;
  i32 offX, offY;
  hdralign::MosaicOffsets(s, cellW, cellH, &offX, &offY);
  const i32 tw = bw / 4, th = bh / 4;
  for (i32 y = 0; y < bh; ++y) {
    // The last tile row (column) takes the remainder, all of it below 4.
    const i32 i = (th == 0 || y / th >= 3) ? 3 : y / th;
    // When bh is below 4, th is 0: the test above avoids the division and places all rows in tile
    // row 3, with r = y.
    const i32 r = y - i * th;
    const i32 sy = i * cellH + offY + r;
    for (i32 x = 0; x < bw; ++x) {
      const i32 j = (tw == 0 || x / tw >= 3) ? 3 : x / tw;
      const i32 c = x - j * tw;
      // For width 640, s = 1 and bw = 320, x = 250 falls in tile 3 at c = 10 and reads level
      // column 480 + 40 + 10 = 530. There is no one-column offset here, unlike in the gradient
      // mosaic.
      row.p[x] = *g.At(j * cellW + offX + c, sy);
    }
    PackRow(row.p, bw, threshold, bits + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  return VL_OK;
}

i32 HdrAlign_MedianBitmapsPair(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* mov, i32 level,
                               i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height, i32 levelPitch,
                               u8* refBits, u8* movBits, i32 bw, i32 bh, i32 rowBytes, i32 s, i32 kind, u32* state) {
  // Entry 2 holds the moving image's threshold here, the place where the triple form keeps B's.
  // The local t[1] therefore maps to cache entry 2, both on reading and on storing.
  i32 t[3] = {ctx->alignThresholds[0], ctx->alignThresholds[2], 0};
  if (*state != 2) {
    const u32* hr;
    const u32* hm;
    u64 target;
    if (*state == 1) {
      hr = SlotHist(ctx, ctx->iRefIdx);
      hm = SlotHist(ctx, ctx->clipMode == 1 ? ctx->frameSlotA : ctx->frameSlotB);
      if (!hr || !hm) return VL_NO_MEMORY;
      target = TargetFromContext(ctx);
    } else {
      // Borrows the two context buffers as histograms, overwriting their first 256 u32 entries;
      // they must not hold anything still needed.
      u32* br = ctx->kernelScratchB;
      u32* bm = ctx->kernelScratchA;
      if (!br || !bm) return VL_NO_MEMORY;
      memset(br, 0, 256 * sizeof(u32));
      memset(bm, 0, 256 * sizeof(u32));
      HdrAlign_Histogram(br, ref, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
      HdrAlign_Histogram(bm, mov, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
      hr = br;
      hm = bm;
      target = TargetFromLevel(width, height, Divisor(ctx));
    }
    Thresholds(hr, hm, nullptr, target, t);
    // Thresholds are cached and the state advanced before the bitmaps are built, so if a row
    // buffer then fails, a repeated call goes straight to building.
    ctx->alignThresholds[0] = t[0];
    ctx->alignThresholds[2] = t[1];
    *state = 2;
  }
  const Images im = {{ref, mov, nullptr}, {refBits, movBits, nullptr}};
  return BuildAll(mem, im, t, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, bw, bh, rowBytes, s,
                  kind, nullptr, nullptr);
}

i32 HdrAlign_MedianBitmapsTriple(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                                 i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                                 i32 levelPitch, u8* refBits, u8* aBits, u8* bBits, i32 bw, i32 bh, i32 rowBytes,
                                 i32 s, i32 kind, u32* state) {
  i32 t[3] = {ctx->alignThresholds[0], ctx->alignThresholds[1], ctx->alignThresholds[2]};
  if (*state != 2) {
    if (*state == 1) {
      const u32* hr = SlotHist(ctx, ctx->iRefIdx);
      const u32* ha = SlotHist(ctx, ctx->frameSlotA);
      const u32* hb = movB ? SlotHist(ctx, ctx->frameSlotB) : nullptr;
      // B's histogram is required only when there is a B image; without one its threshold is
      // stored as 0.
      if (!hr || !ha || (movB && !hb)) return VL_NO_MEMORY;
      Thresholds(hr, ha, hb, TargetFromContext(ctx), t);
    } else {
      // One block holds three 256-entry histograms in the order reference, A, B. It is released
      // before the bitmaps are built, as only the thresholds are needed from there on.
      u32* h = static_cast<u32*>(MMemAlloc(mem, 3 * 256 * sizeof(u32)));
      if (!h) return VL_NO_MEMORY;
      memset(h, 0, 3 * 256 * sizeof(u32));
      HdrAlign_Histogram(h, ref, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
      HdrAlign_Histogram(h + 256, movA, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
      if (movB) HdrAlign_Histogram(h + 512, movB, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
      Thresholds(h, h + 256, movB ? h + 512 : nullptr, TargetFromLevel(width, height, Divisor(ctx)), t);
      MMemFree(mem, h);
    }
    ctx->alignThresholds[0] = t[0];
    ctx->alignThresholds[1] = t[1];
    ctx->alignThresholds[2] = t[2];
    *state = 2;
  }
  const Images im = {{ref, movA, movB}, {refBits, aBits, bBits}};
  return BuildAll(mem, im, t, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, bw, bh, rowBytes, s,
                  kind, nullptr, nullptr);
}

i32 HdrAlign_MedianBitmapsArena(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                                i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                                i32 levelPitch, u8* refBits, u8* aBits, u8* bBits, i32 bw, i32 bh, i32 rowBytes, i32 s,
                                i32 kind, u32* state, u8* arena, i32* arenaUsed, i32 set) {
  // Set 0 is entries 0 .. 2, shared with the pair and triple forms; any other set value selects
  // entries 3 .. 5.
  i32* cache = ctx->alignThresholds + 3 * (set ? 1 : 0);
  i32 t[3] = {cache[0], cache[1], cache[2]};
  // State 1 means cached here, whereas the pair and triple forms read it as a request to use the
  // per-frame histograms, so one state word should not be passed to both kinds.
  if (*state == 0) {
    u32* h;
    bool owned = false;
    if (arena && arenaUsed) {
      // The offset must be aligned for u32. The 3072 bytes taken here and the row buffers,
      // multiples of 8, preserve that alignment for later calls.
      h = reinterpret_cast<u32*>(arena + *arenaUsed);
      *arenaUsed += 3 * 1024;
    } else {
      h = static_cast<u32*>(MMemAlloc(mem, 3 * 1024));
      if (!h) return VL_NO_MEMORY;
      owned = true;
    }
    memset(h, 0, 3 * 1024);
    u32* ha = h;
    u32* hb = h + 256;
    u32* hr = h + 512;
    HdrAlign_Histogram(hr, ref, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
    HdrAlign_Histogram(ha, movA, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
    if (movB) HdrAlign_Histogram(hb, movB, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, kind);
    // The divisor is a fixed 16, the 4 x 4 sampling step of large levels, instead of the context's
    // value.
    Thresholds(hr, ha, movB ? hb : nullptr, TargetFromLevel(width, height, 16.0), t);
    if (owned) MMemFree(mem, h);
    cache[0] = t[0];
    cache[1] = t[1];
    cache[2] = t[2];
    *state = 1;
  }
  const Images im = {{ref, movA, movB}, {refBits, aBits, bBits}};
  // The row buffers continue in the arena behind the histograms. With rowBytes = 40 and three
  // images, a computing call consumes 3072 + 3 x 320 = 4032 bytes and a cached one 960, so the
  // caller must size the arena for the sum over its calls.
  return BuildAll(mem, im, t, level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, bw, bh, rowBytes, s,
                  kind, arena, arena ? arenaUsed : nullptr);
}

}  // extern "C"
