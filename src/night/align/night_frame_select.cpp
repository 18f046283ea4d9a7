/*
 * Decides which frames of a burst are worth registering and measures how noisy a frame is. Scoring
 * is split over the pool: the tasks write disjoint ranges of one score array, each with its own
 * scratch buffer, and the ranking reads the array once they are done. Selection compares the
 * scores in p->aiScore with the reference's, so they must be filled first, and it turns the
 * reference index into a position among the kept frames. Noise estimation is independent of this:
 * it compares luma with a blurred copy where the picture is flat.
 */
#include "night/align/night_frame_select.h"

#include <cstdlib>
#include <cstring>

#include "night/night_boxmean.h"
#include "night/night_image.h"
#include "platform/mmem.h"

namespace {

// No entry may exceed 4: RankFrames keeps its tasks and scratch pointers in arrays of four.
const i32 kTasksByCount[13] = {0, 1, 2, 3, 4, 3, 3, 4, 4, 4, 4, 4, 4};

// Corners are in pixels, x1 and y1 exclusive; cols and rows count steps of 4 pixels.
struct Crop {
  i32 x0, y0, x1, y1, cols, rows;
};

// Centres a window of at most 2560 x 1920 with all corners on multiples of 4, so the pixel 2
// further on that each sample also reads stays inside the frame. W = 4000 gives x0 = (1440 >> 3) *
// 4 = 720, x1 = 3280 and 640 columns.
Crop CropOf(i32 W, i32 H) {
  const i32 cw = W < 2560 ? W : 2560, ch = H < 1920 ? H : 1920;
  Crop c;
  c.x0 = ((W - cw) >> 3) * 4;
  c.y0 = ((H - ch) >> 3) * 4;
  c.x1 = (c.x0 + cw < W ? c.x0 + cw : W) & ~3;
  c.y1 = (c.y0 + ch < H ? c.y0 + ch : H) & ~3;
  c.cols = (c.x1 - c.x0) / 4;
  c.rows = (c.y1 - c.y0) / 4;
  return c;
}

// Byte offset and step of luma sample x within a row, by format.
bool LumaLayout(u32 fmt, i32* mul, i32* add) {
  switch (fmt) {
    case PIXFMT_I420:
    case PIXFMT_I422H:
    case PIXFMT_GRAY8:
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
    case VL_PIXFMT_NV61:
      *mul = 1, *add = 0;
      return true;
    case PIXFMT_YUYV:
      *mul = 2, *add = 0;
      return true;
    case PIXFMT_UYVY:
      *mul = 2, *add = 1;
      return true;
    default:
      return false;
  }
}

// ScoreFrames uses two rows of cols + 1 bytes, and cols is at most W / 4, so the second term is
// the minimum that must hold even when a low image makes the first one small.
size_t ScratchBytes(i32 W, i32 H) {
  const size_t a = static_cast<size_t>(H / 4) * ((8 * (W / 4) + 31) / 32) * 8;
  const size_t need = 2 * static_cast<size_t>(W / 4 + 1);
  return a > need ? a : need;
}

}  // namespace

i32 NightAlign_ScoreTaskCount(i32 n) { return n < 0 ? 0 : kTasksByCount[n > 12 ? 12 : n]; }

u32 NightAlign_SharpnessScore(const ImageFrame* frame, u8* scratch, i32 cols, i32 rows, i32 pitch, i32 scratchRow,
                              NightPoint2i offset, NightPoint2i end, i32 mode) {
  (void)end;
  i32 mul = 0, add = 0;
  if (!frame || !frame->pu8Plane[0] || !LumaLayout(frame->uPixFmt, &mul, &add) || cols < 1 || rows < 1) return 0;
  const u8* base = frame->pu8Plane[0];
  u32 hist[256] = {};
  u64 counted = 0;
  for (i32 j = 0; j < rows; ++j) {
    // The two scratch rows swap roles with the parity of j, so prev still holds the samples of row
    // j - 1.
    u8* cur = scratch + (j & 1) * scratchRow;
    const u8* prev = scratch + ((j + 1) & 1) * scratchRow;
    const u8* r0 = base + static_cast<i64>(offset.y + 4 * j) * pitch;
    const u8* r2 = r0 + 2 * static_cast<i64>(pitch);
    for (i32 i = 0; i < cols; ++i) {
      const i32 x = offset.x + 4 * i;
      const i32 a = x * mul + add, b = (x + 2) * mul + add;
      cur[i] = static_cast<u8>((r0[a] + r0[b] + r2[a] + r2[b] + 2) >> 2);
    }
    // The first row has no row above it and only fills the buffer.
    if (j == 0) continue;
    for (i32 i = 1; i < cols; ++i) {
      // The sum is at most 510, so its half always fits the 256 bins.
      const i32 g = std::abs(cur[i - 1] - cur[i]) + std::abs(prev[i] - cur[i]);
      ++hist[g >> 1];
      ++counted;
    }
  }
  u64 score = 0;
  if (mode != 0) {
    for (i32 b = 0; b < 256; ++b) score += static_cast<u64>(hist[b]) * b;
    return static_cast<u32>(score);
  }
  // k is the number of samples still to take, counted from the strongest bin down. With 1000
  // samples k is 50; if the top bins 200 and 180 hold 30 and 40, the score is 30 * 200 + 20 * 180
  // = 9600.
  u64 k = static_cast<u64>(static_cast<f64>(counted) * 0.05 + 0.5);
  for (i32 b = 255; b >= 0; --b) {
    if (k > hist[b]) {
      score += static_cast<u64>(hist[b]) * b;
      k -= hist[b];
    } else {
      score += k * b;
      break;
    }
  }
  return static_cast<u32>(score);
}

void NightAlign_ScoreFrames(NightAlignScoreTask* t) {
  for (i32 f = t->first; f < t->end; ++f) {
    const ImageFrame* fr = t->frames[f];
    const Crop c = CropOf(fr->iWidth, fr->iHeight);
    t->scores[f] = static_cast<i32>(NightAlign_SharpnessScore(fr, t->scratch, c.cols, c.rows, fr->iPitch[0], c.cols + 1,
                                                              NightPoint2i{c.x0, c.y0}, NightPoint2i{c.x1, c.y1}, 0));
  }
}

void NightAlign_ScoreTask(void* t) { NightAlign_ScoreFrames(static_cast<NightAlignScoreTask*>(t)); }

i32 NightAlign_RankFrames(MemHandle mem, WorkerPool* pool, const ImageFrame* const* frames, i32* scores,
                          const i32* used, i32 n, i32* ref, i32* worst) {
  *ref = 0;
  *worst = -1;
  if (n < 1) return VL_OK;
  const i32 T = NightAlign_ScoreTaskCount(n);
  const size_t bytes = ScratchBytes(frames[0]->iWidth, frames[0]->iHeight);
  NightAlignScoreTask tasks[4];
  u8* scratch[4] = {};
  for (i32 k = 0; k < T; ++k) {
    // Frames of other sizes get room for their own crop.
    size_t need = bytes;
    for (i32 f = 0; f < n; ++f) {
      const size_t b = ScratchBytes(frames[f]->iWidth, frames[f]->iHeight);
      need = b > need ? b : need;
    }
    scratch[k] = static_cast<u8*>(MMemAlloc(mem, need));
    if (!scratch[k]) {
      for (i32 j = 0; j < k; ++j) MMemFree(mem, scratch[j]);
      return VL_NO_MEMORY;
    }
  }
  // The last task ends at n and takes whatever the rounding leaves: n = 9 with T = 4 gives per = 2
  // and the ranges 0..2, 2..4, 4..6 and 6..9. For n = 1 per is 0, and the single task still covers
  // frame 0.
  const i32 per = (n + T - 2) / T;
  for (i32 k = 0; k < T; ++k) {
    i32 first = k * per, end = k == T - 1 ? n : (k + 1) * per;
    first = first > n ? n : first;
    end = end > n ? n : end;
    tasks[k] = NightAlignScoreTask{frames, scratch[k], scores, first, end, k};
  }
  WorkerPool_RunBands(pool, NightAlign_ScoreTask, tasks, sizeof(NightAlignScoreTask), T);
  for (i32 k = 0; k < T; ++k) MMemFree(mem, scratch[k]);
  i32 best = -1, low = -1;
  for (i32 f = 0; f < n; ++f) {
    // Unused frames are scored too but can become neither best nor worst; if none is used, *ref
    // stays 0 and *worst -1.
    if (!used[f]) continue;
    if (best < 0) {
      best = low = f;
      continue;
    }
    if (scores[f] > scores[best])
      best = f;
    else if (scores[f] < scores[low])
      low = f;
  }
  if (best < 0) return VL_OK;
  // A burst of equal scores has no worst frame: the reference is never it.
  if (low == best) low = -1;
  // In a short burst a frame close to the best is not reported as worst: with scores 1000 and 900,
  // 850 < 900 clears it, while 800 would remain the worst.
  if (low >= 0 && n <= 4 && static_cast<f32>(scores[best]) * 0.85f < static_cast<f32>(scores[low])) low = -1;
  *ref = best;
  *worst = low;
  return VL_OK;
}

void NightAlign_SelectFrames(const ImageFrame** kept, const NightFrameList* frames, NightAlignParams* p, i32* refPos,
                             i32* keptCount, i32 worst) {
  const i32 n = static_cast<i32>(frames->count);
  const i32 R = *refPos;
  const i32* s = p->aiScore;
  i32 pos = R, count = 0;
  i32 keptIndex[NIGHT_MAX_FRAMES];
  for (i32 i = 0; i < n; ++i) {
    // With a reference score of 1000, a frame at 840 is dropped and one at 860 stays, unless it is
    // the worst of more than five.
    const bool blurred = static_cast<f32>(s[R]) * 0.85f > static_cast<f32>(s[i]);
    // The reference itself is never dropped.
    const bool drop = i != R && (blurred || (n > 5 && i == worst));
    if (drop) {
      p->aiFrameUsed[i] = 0;
      // Each frame dropped ahead of the reference moves it one place forward in kept.
      if (i < R) --pos;
      continue;
    }
    keptIndex[count] = i;
    kept[count] = frames->frames[i];
    p->aiKeptSlot[count] = 0;
    ++count;
  }
  if (p->iMaxFrames >= 1 && count > p->iMaxFrames) {
    // Exactly iMaxFrames: the reference, then the best of the others by
    // score, equal scores in input order; kept in input order.
    bool take[NIGHT_MAX_FRAMES] = {};
    take[pos] = true;
    for (i32 m = 1; m < p->iMaxFrames; ++m) {
      i32 bestK = -1;
      for (i32 k = 0; k < count; ++k)
        if (!take[k] && (bestK < 0 || s[keptIndex[k]] > s[keptIndex[bestK]])) bestK = k;
      // bestK is valid here: count exceeds iMaxFrames, so an untaken frame remains in every round.
      take[bestK] = true;
    }
    i32 out = 0, newPos = 0;
    for (i32 k = 0; k < count; ++k) {
      if (!take[k]) continue;
      if (k == pos) newPos = out;
      // Compacting in place works because out never runs ahead of k.
      kept[out++] = kept[k];
    }
    pos = newPos;
    count = out;
  }
  *refPos = pos;
  *keptCount = count;
}

// Returns the mean squared difference between blurred and luma over flat windows, weighted by
// pixel count across the bands. The result is 0 for images that are too small, a band count
// outside 1..256, a failed allocation or too few flat pixels.
f32 NightAlign_NoiseVariance(WorkerPool* pool, const u8* luma, i32 W, i32 H, i32 pitch, f32* bands, i32 nBands,
                             u8* blurred, i32 bp, i32 mode) {
  (void)pool;
  (void)mode;
  for (i32 b = 0; b < nBands; ++b) bands[b] = 0;
  if (H < 12 || W < 9 || nBands < 1 || nBands > 256) return 0.0f;
  // Histograms of (blurred - luma) per brightness band, 511 bins each.
  u32* hist = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * 511 * static_cast<size_t>(nBands)));
  if (!hist) return 0.0f;
  std::memset(hist, 0, sizeof(u32) * 511 * nBands);
  const i32 bandWidth = 256 / nBands;
  // Windows of 8 x 8 every 4 pixels from the top-left corner, inside the
  // image; the 4 x 4 centres of neighbouring windows do not overlap.
  for (i32 y = 0; y + 8 <= H; y += 4) {
    for (i32 x = 0; x + 8 <= W; x += 4) {
      u32 S = 0, Q = 0;
      for (i32 r = 0; r < 8; ++r) {
        const u8* row = blurred + static_cast<i64>(y + r) * bp + x;
        for (i32 c = 0; c < 8; ++c) S += row[c], Q += static_cast<u32>(row[c]) * row[c];
      }
      const f64 mean = S / 64.0;
      // Only windows whose blurred variance is below 8 count as flat; elsewhere the difference
      // would measure detail the blur removed.
      if (!(Q / 64.0 - mean * mean < 8.0)) continue;
      for (i32 r = 2; r < 6; ++r) {
        const u8* br = blurred + static_cast<i64>(y + r) * bp + x;
        const u8* lr = luma + static_cast<i64>(y + r) * pitch + x;
        for (i32 c = 2; c < 6; ++c) {
          i32 band = br[c] / bandWidth;
          // Needed when nBands does not divide 256: 10 bands are 25 wide, and value 255 would land
          // in band 10.
          band = band >= nBands ? nBands - 1 : band;
          // Adding 255 maps differences of -255..255 to bins 0..510.
          ++hist[band * 511 + (br[c] - lr[c] + 255)];
        }
      }
    }
  }
  f64 num = 0, den = 0;
  for (i32 b = 0; b < nBands; ++b) {
    const u32* h = hist + b * 511;
    u64 nb = 0;
    f64 sq = 0;
    for (i32 k = 0; k < 511; ++k) nb += h[k], sq += static_cast<f64>(k - 255) * (k - 255) * h[k];
    const f64 v = nb ? sq / static_cast<f64>(nb) : 0.0;
    // Bands with fewer than 1000 pixels stay 0 and do not enter the total.
    if (nb > 999) {
      bands[b] = static_cast<f32>(v);
      num += v * static_cast<f64>(nb);
      den += static_cast<f64>(nb);
    }
  }
  MMemFree(0, hist);
  return den > 0 ? static_cast<f32>(num / den) : 0.0f;
}

i32 NightAlign_EstimateNoise(MemHandle mem, WorkerPool* pool, const ImageFrame* frame, f32* level, f32* bands,
                             i32 nBands, i32 mode) {
  if (!frame || !frame->pu8Plane[0] || !level || !bands) return VL_BAD_ARG;
  ImageFrame tmp{};
  i32 st = NightImg_Alloc(mem, frame->iWidth, frame->iHeight, PIXFMT_GRAY8, &tmp, 0, 0);
  if (st != VL_OK) return st;
  const i32 W = tmp.iWidth, H = tmp.iHeight;
  st = NightImg_BoxBlurPlane(mem, pool, frame->pu8Plane[0], W, H, frame->iPitch[0], tmp.pu8Plane[0], tmp.iPitch[0],
                             mode == 1 ? 5 : 3);
  if (st != VL_OK) {
    NightImg_Free(mem, &tmp);
    return st;
  }
  const f32 lv = NightAlign_NoiseVariance(pool, frame->pu8Plane[0], W, H, frame->iPitch[0], bands, nBands,
                                          tmp.pu8Plane[0], tmp.iPitch[0], mode);
  // Bands without a usable measurement take the overall level, so callers need not treat them
  // separately.
  for (i32 b = 0; b < nBands; ++b)
    if (bands[b] < 0.0001f) bands[b] = lv;
  *level = lv;
  NightImg_Free(mem, &tmp);
  return VL_OK;
}
