/*
 * Slides a window of 2r + 1 clamped rows down an 8-bit plane and reads each output pixel as one
 * difference between summed prefix sums. NightImg_BoxMeanRows does the work: it clears the
 * accumulator, primes it with the rows around its first output row, then alternates between
 * writing a row and sliding down by one. NightImg_BoxBlurPlane runs it on bands, each with its own
 * accumulator, while the single-thread forms hand it the whole plane. Source rows are read again
 * after the output has passed them, so dst must not overlap src.
 */
#include "night/night_boxmean.h"

#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// Extended sample j (0 <= j < width + 2r) of a row: the row's own samples
// with r copies of each end pixel on either side.
template <bool kSquare>
inline u32 Ext(const u8* row, i32 width, i32 radius, i32 j) {
  i32 x = j - radius;
  x = x < 0 ? 0 : (x >= width ? width - 1 : x);
  const u32 v = row[x];
  return kSquare ? v * v : v;
}

// Running prefix of (new - old) added to acc[1..width + 2r]; with old null
// only the new row is added. Sums wrap modulo 2^32, and so do the
// differences read from them, so the window sums stay exact.
template <bool kSquare>
void PrefixPass(u32* acc, const u8* nrow, const u8* orow, i32 width, i32 radius) {
  // For samples 10, 20, 30 and radius 1 the extended row is 10, 10, 20, 30, 30, which adds 10, 20,
  // 40, 70, 100 to acc[1..5]. The window at x = 0 is then acc[3] - acc[0] = 40, or 10 + 10 + 20.
  const i32 n = width + 2 * radius;
  u32 run = 0;
  // Left extension, middle samples and right extension, without per-sample
  // clamping in the middle.
  const u32 nl = Ext<kSquare>(nrow, width, radius, 0);
  const u32 ol = orow ? Ext<kSquare>(orow, width, radius, 0) : 0;
  i32 j = 0;
  for (; j < radius; ++j) {
    run += nl - ol;
    acc[j + 1] += run;
  }
  for (i32 x = 0; x < width; ++x, ++j) {
    const u32 nv = kSquare ? static_cast<u32>(nrow[x]) * nrow[x] : nrow[x];
    const u32 ov = orow ? (kSquare ? static_cast<u32>(orow[x]) * orow[x] : orow[x]) : 0;
    run += nv - ov;
    acc[j + 1] += run;
  }
  const u32 nr = Ext<kSquare>(nrow, width, radius, n - 1);
  const u32 orr = orow ? Ext<kSquare>(orow, width, radius, n - 1) : 0;
  for (; j < n; ++j) {
    run += nr - orr;
    acc[j + 1] += run;
  }
}

// Clamping y repeats the edge rows: with radius 2 the window of row 0 is rows 0, 0, 0, 1, 2.
inline const u8* RowAt(const u8* src, i32 height, i32 pitch, i32 y) {
  y = y < 0 ? 0 : (y >= height ? height - 1 : y);
  return src + static_cast<i64>(y) * pitch;
}

bool BadArgs(const u8* src, i32 width, i32 height, const u8* dst, i32 radius, const u32* acc) {
  return !src || !dst || !acc || width < 1 || height < 1 || radius < 0;
}

struct BoxBand {
  const u8* src;
  u8* dst;
  i32 width, height, srcPitch, dstPitch;
  i32 first, end;
  i32 radius;
  u32* acc;
  i32 status;
};

void BoxBandTask(void* arg) {
  BoxBand* b = static_cast<BoxBand*>(arg);
  NightImg_BoxMeanRows(b->src, b->width, b->height, b->srcPitch, b->dst, b->dstPitch, b->first, b->end, b->radius,
                       b->acc);
  b->status = 0;
}

}  // namespace

void NightImg_RowPrefixAdd(u32* acc, const u8* row, i32 width, i32 radius) {
  PrefixPass<false>(acc, row, nullptr, width, radius);
}

void NightImg_RowPrefixSlide(u32* acc, const u8* newRow, const u8* oldRow, i32 width, i32 radius) {
  PrefixPass<false>(acc, newRow, oldRow, width, radius);
}

// Squares reach 65025, so a window sum of them fits 32 bits up to a span of 257, that is radius
// 128.
void NightImg_RowPrefixAddSq(u32* acc, const u8* row, i32 width, i32 radius) {
  PrefixPass<true>(acc, row, nullptr, width, radius);
}

void NightImg_RowPrefixSlideSq(u32* acc, const u8* newRow, const u8* oldRow, i32 width, i32 radius) {
  PrefixPass<true>(acc, newRow, oldRow, width, radius);
}

i32 NightImg_BoxMeanRows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, i32 firstRow,
                         i32 endRow, i32 radius, u32* acc) {
  if (BadArgs(src, width, height, dst, radius, acc)) return VL_BAD_ARG;
  if (firstRow < 0) firstRow = 0;
  if (endRow > height) endRow = height;
  const i32 words = NIGHT_BOX_ACC_WORDS(width, radius);
  // The passes only add to acc, so old contents would end up in the means. They never write word
  // 0, which must stay 0 because lo reads it at x = 0.
  std::memset(acc, 0, sizeof(u32) * static_cast<size_t>(words));
  if (firstRow >= endRow) return VL_OK;
  const i32 span = 2 * radius + 1;
  // For radius 7 this is 4194304 / 225 = 18641, and a constant 200 gives (45000 * 18641) >> 22 =
  // 199. Radius 1023 is the largest with a quotient above 0.
  const u32 recip = 4194304u / static_cast<u32>(span * span);
  for (i32 y = firstRow - radius; y <= firstRow + radius; ++y)
    NightImg_RowPrefixAdd(acc, RowAt(src, height, srcPitch, y), width, radius);
  for (i32 y = firstRow; y < endRow; ++y) {
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    const u32* lo = acc;
    const u32* hi = acc + span;
    for (i32 x = 0; x < width; ++x) {
      const u32 m = static_cast<u32>((static_cast<u64>(hi[x] - lo[x]) * recip) >> 22);
      out[x] = static_cast<u8>(m > 255 ? 255 : m);
    }
    // Going from row y to y + 1 brings in row y + r + 1 and drops row y - r. The last row skips
    // this, as no output follows it.
    if (y + 1 < endRow)
      NightImg_RowPrefixSlide(acc, RowAt(src, height, srcPitch, y + radius + 1),
                              RowAt(src, height, srcPitch, y - radius), width, radius);
  }
  return VL_OK;
}

i32 NightImg_BoxBlurPlane(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                          i32 dstPitch, i32 radius) {
  if (!src || !dst || width < 1 || height < 1 || radius < 0) return VL_BAD_ARG;
  const size_t words = static_cast<size_t>(NIGHT_BOX_ACC_WORDS(width, radius));
  // One block holds eight accumulators. The band index picks a stretch of `words` entries, so
  // bands running at once never add into the same sums.
  u32* block = static_cast<u32*>(MMemAlloc(mem, 8 * words * sizeof(u32)));
  if (!block) return VL_NO_MEMORY;
  BoxBand proto{src, dst, width, height, srcPitch, dstPitch, 0, 0, radius, nullptr, -1};
  VlBand_RunRows(pool, BoxBandTask, proto, height, 8, true, [&](BoxBand& b, VlRowBand r, i32 i) {
    b.first = r.first;
    b.end = r.end;
    b.acc = block + static_cast<size_t>(i) * words;
  });
  MMemFree(mem, block);
  return VL_OK;
}

i32 NightImg_BoxMeanPlane(i32 reserved, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch,
                          i32 radius, u32* acc) {
  (void)reserved;
  return NightImg_BoxMeanRows(src, width, height, srcPitch, dst, dstPitch, 0, height, radius, acc);
}

i32 NightImg_BoxMeanPlaneClear(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, i32 radius,
                               u32* acc) {
  if (BadArgs(src, width, height, dst, radius, acc)) return VL_BAD_ARG;
  std::memset(acc, 0, sizeof(u32) * static_cast<size_t>(NIGHT_BOX_ACC_WORDS(width, radius)));
  return NightImg_BoxMeanRows(src, width, height, srcPitch, dst, dstPitch, 0, height, radius, acc);
}
