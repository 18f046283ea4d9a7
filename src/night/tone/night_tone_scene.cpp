// Scene analysis of the tone stage: luma histogram, strength and target
// level, the luma and chroma tables and the global tone gain.
#include <math.h>
#include <string.h>

#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

// Turns one view of the image into the tables, levels and gains that the tone stages later read
// from the shared NightToneState. NightTone_AnalyseScene drives the rest: it rebuilds the state's
// blocks, fills a histogram from a colour thumbnail or from averaged luma runs, rates its peaks,
// builds the luma and chroma tables, measures regions, mean and percentiles through the luma
// table, and ends with the strength and the gain curve. The order matters: the blocks must exist
// before a table is written, and the luma table must be final before its log table, the region
// means and the remapped histogram are taken from it.
inline i64 Clamp255(i64 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Luma of pixel x of row `row` of the view, for the region means.
inline i64 PixelLuma(const u8* row, i64 x, i64 layout) {
  // The RGB weights add up to 128, so the shift by 7 keeps the result in 0..255 and it can index a
  // 256-entry table without a clamp.
  switch (layout) {
    case NIGHT_TONE_RGB24:
      return (83 * row[3 * x + 1] + 32 * row[3 * x + 2] + 13 * row[3 * x]) >> 7;
    case NIGHT_TONE_PACKED_CHROMA_FIRST:
      return row[2 * x + 1];
    case NIGHT_TONE_PACKED_LUMA_FIRST:
      return row[2 * x];
    default:
      return row[x];
  }
}

// Peak analysis of the 256 bins: the strength percentage from the distance
// between the dominant dark and bright peaks (100 when there are not both).
i64 PeakStrength(const u64* h) {
  // Bins are averaged over five neighbours, and over the two or three that exist at the ends. An
  // empty histogram gives m = 0 and no peaks, so the result is 100.
  i64 s[256];
  s[0] = static_cast<i64>((h[0] + h[1]) / 2);
  s[1] = static_cast<i64>((h[0] + h[1] + h[2]) / 3);
  for (i32 i = 2; i <= 253; ++i)
    s[i] = static_cast<i64>((h[i - 2] + h[i - 1] + h[i] + h[i + 1] + h[i + 2] + 2) / 5);
  s[254] = static_cast<i64>((h[253] + h[254] + h[255]) / 3);
  s[255] = static_cast<i64>((h[254] + h[255]) / 2);
  i64 sum = 0;
  for (i32 i = 0; i < 256; ++i) sum += s[i];
  const i64 m = sum / 256;
  i64 d1[256] = {0}, d2[256] = {0};
  // A central difference needs both neighbours, so d1 leaves out bins 0 and 255 and d2 also leaves
  // out 1 and 254; those entries stay 0.
  for (i32 i = 1; i <= 254; ++i) d1[i] = s[i + 1] - s[i - 1];
  for (i32 i = 2; i <= 253; ++i) d2[i] = d1[i + 1] - d1[i - 1];
  bool isPeak[256] = {false};
  for (i32 i = 2; i <= 253; ++i) {
    if (!(d2[i] < 0)) continue;
    // A concave bin is a candidate when its slope is zero, or when it still rises but a direct
    // neighbour already falls.
    if (!(d1[i] == 0 || (d1[i] > 0 && (d1[i - 1] < 0 || d1[i + 1] < 0)))) continue;
    // Climb to the local top: right first, then left; ties stay.
    i32 p = i;
    // Each step goes to a strictly higher bin, so the climb must end. Several candidates may reach
    // the same top, and isPeak merges them.
    for (;;) {
      if (p < 255 && s[p + 1] > s[p]) {
        ++p;
      } else if (p > 0 && s[p - 1] > s[p]) {
        --p;
      } else {
        break;
      }
    }
    isPeak[p] = true;
  }
  // Room for 256 marked bins plus the two end peaks that may be added below.
  i32 peaks[258];
  i32 n = 0;
  for (i32 i = 0; i < 256; ++i)
    if (isPeak[i]) peaks[n++] = i;
  if (n > 0) {
    // Bins 0, 1, 254 and 255 are not tested as candidates, so a slope that rises into either end
    // can be missed. The highest bin outside the outermost peaks joins the list when it is higher
    // than that peak. Without a first peak nothing is added.
    const i32 first = peaks[0], last = peaks[n - 1];
    i32 lbest = -1;
    for (i32 i = 0; i < first; ++i)
      if (lbest < 0 || s[i] > s[lbest]) lbest = i;
    i32 rbest = -1;
    for (i32 i = last + 1; i < 256; ++i)
      if (rbest < 0 || s[i] > s[rbest]) rbest = i;
    if (lbest >= 0 && s[lbest] > s[first]) {
      // The shift keeps the list in ascending order, which the valley scan between neighbours
      // depends on.
      memmove(peaks + 1, peaks, n * sizeof(i32));
      peaks[0] = lbest;
      ++n;
    }
    if (rbest >= 0 && s[rbest] > s[last]) peaks[n++] = rbest;
  }
  // Drop peaks below the mean height.
  i32 k = 0;
  // k does not run ahead of i, so the list can be compacted in place.
  for (i32 i = 0; i < n; ++i)
    if (s[peaks[i]] >= m) peaks[k++] = peaks[i];
  n = k;
  // Neighbouring peaks both stay only when far apart with a valley between.
  i32 kept[258];
  i32 nk = 0;
  if (n > 0) {
    i32 cur = peaks[0];
    for (i32 i = 1; i < n; ++i) {
      const i32 nxt = peaks[i];
      i64 low = INT64_MAX;
      for (i32 b = cur + 1; b < nxt; ++b) low = s[b] < low ? s[b] : low;
      // With m = 100, peaks at 40 and 60 both stay if the lowest bin between them is 90; if it is
      // 120, only the higher peak goes on to meet the next one.
      if (nxt - cur >= 9 && low <= m) {
        kept[nk++] = cur;
        cur = nxt;
      } else if (s[nxt] >= s[cur]) {
        cur = nxt;  // the lower (or, on a tie, the earlier) one goes
      }
    }
    kept[nk++] = cur;
  }
  i32 dark = -1, bright = -1;
  for (i32 i = 0; i < nk; ++i) {
    const i32 p = kept[i];
    // Peaks in 112..143 count as neither dark nor bright. On equal heights dark keeps the lower
    // bin and bright takes the higher one, which gives the wider distance.
    if (p < 112 && (dark < 0 || s[p] > s[dark])) dark = p;
    if (p >= 144 && (bright < 0 || s[p] >= s[bright])) bright = p;
  }
  f32 ratio = 1.0f;
  // Both peaks must reach two and a half times the mean. Dark 40 and bright 200 give 160 / 127.5 =
  // 1.255 and return 125. A distance below 127.5 is raised to a ratio of 1, so the result lies in
  // 100..200.
  if (dark >= 0 && bright >= 0 && s[dark] >= (5 * m) / 2 && s[bright] >= (5 * m) / 2)
    ratio = static_cast<f32>(bright - dark) / 127.5f;
  if (ratio < 1.0f) ratio = 1.0f;
  return static_cast<i64>(ratio * 100.0f + 0.5f);
}

// Thumbnail statistics: the view sampled to at most 320 pixels on its longer
// side (even sizes, nearest source sample), converted to BGR with the Q14
// full-range coefficients (the descale adds half before the shift), and all
// three channel values counted. false for a layout it cannot convert.
bool ThumbnailHistogram(const NightToneView* v, u64* bins, u64* count) {
  const i64 W = v->iWidth, H = v->iHeight, layout = v->iLayout;
  const i64 longer = W > H ? W : H;
  i64 tw = W, th = H;
  // A view of 4000 x 3000 is sampled at 320 x 240. A side that rounds down to 0 is set back to 2,
  // or to its own length if that is shorter.
  if (longer > 320) {
    tw = W * 320 / longer;
    th = H * 320 / longer;
  }
  tw &= ~static_cast<i64>(1);
  th &= ~static_cast<i64>(1);
  if (tw < 2) tw = W < 2 ? W : 2;
  if (th < 2) th = H < 2 ? H : 2;
  u64 n = 0;
  for (i64 ty = 0; ty < th; ++ty) {
    const i64 y = ty * H / th;
    for (i64 tx = 0; tx < tw; ++tx) {
      const i64 x = tx * W / tw;
      i64 Y, U, V;
      const u8* p0 = v->apPlane[0];
      switch (layout) {
        case NIGHT_TONE_NV12:
        case NIGHT_TONE_NV21: {
          // One chroma row serves two luma rows, and clearing the low bit of x lands on the first
          // byte of the pair that two pixels share.
          const u8* c = v->apPlane[1] + (y / 2) * v->aPitch[1] + (x & ~static_cast<i64>(1));
          Y = p0[y * v->aPitch[0] + x];
          U = layout == NIGHT_TONE_NV12 ? c[0] : c[1];
          V = layout == NIGHT_TONE_NV12 ? c[1] : c[0];
          break;
        }
        case NIGHT_TONE_FULL_HEIGHT: {
          const u8* c = v->apPlane[1] + y * v->aPitch[1] + (x & ~static_cast<i64>(1));
          Y = p0[y * v->aPitch[0] + x];
          U = c[0];
          V = c[1];
          break;
        }
        case NIGHT_TONE_PLANAR_420:
        case NIGHT_TONE_PLANAR_422: {
          const i64 cy = layout == NIGHT_TONE_PLANAR_420 ? y / 2 : y;
          Y = p0[y * v->aPitch[0] + x];
          U = v->apPlane[1][cy * v->aPitch[1] + x / 2];
          V = v->apPlane[2][cy * v->aPitch[2] + x / 2];
          break;
        }
        case NIGHT_TONE_PACKED_CHROMA_FIRST:
        case NIGHT_TONE_PACKED_LUMA_FIRST: {
          // Two pixels share a four-byte group, and x & 1 picks between its two luma bytes.
          const u8* g = NightToneView_Data(v) + y * v->aPitch[0] + (x / 2) * 4;
          if (layout == NIGHT_TONE_PACKED_CHROMA_FIRST) {
            Y = g[1 + 2 * (x & 1)];
            U = g[0];
            V = g[2];
          } else {
            Y = g[2 * (x & 1)];
            U = g[1];
            V = g[3];
          }
          break;
        }
        case NIGHT_TONE_RGB24: {
          const u8* px = NightToneView_Data(v) + y * v->aPitch[0] + 3 * x;
          ++bins[px[0]];
          ++bins[px[1]];
          ++bins[px[2]];
          n += 3;
          // These bytes are already colour values, so the loop moves on to the next pixel and
          // skips the conversion below the switch.
          continue;
        }
        default:
          return false;
      }
      const i64 cb = U - 128, cr = V - 128;
      // Y = 200 with U = 228 adds 177 and gives 377, which is counted in bin 255.
      ++bins[Clamp255(Y + ((29049 * cb + 8192) >> 14))];
      ++bins[Clamp255(Y + ((-11698 * cr - 5636 * cb + 8192) >> 14))];
      ++bins[Clamp255(Y + ((22987 * cr + 8192) >> 14))];
      n += 3;
    }
  }
  *count = n;
  return true;
}

// Percentile stretch: 0.01 % clipped at each end; the chroma table is scaled
// about 128 by the same factor. false when the histogram has no spread.
bool Stretch(const u64* h, u64 count, u8* lt, u8* ct) {
  // 230400 values give a clip of 23, so lo is the bin where the running total reaches 24. With no
  // values neither loop breaks, and the range 0..255 yields identity tables.
  const u64 clip = count / 10000;
  u64 run = 0;
  i32 lo = 0, hi = 255;
  for (i32 i = 0; i < 256; ++i) {
    run += h[i];
    if (run > clip) {
      lo = i;
      break;
    }
  }
  run = 0;
  for (i32 i = 255; i >= 0; --i) {
    run += h[i];
    if (run > clip) {
      hi = i;
      break;
    }
  }
  // This also guards the divisions by hi - lo; the caller's tables stay as they were.
  if (hi <= lo) return false;
  for (i32 i = 0; i < 256; ++i) {
    // With lo = 20 and hi = 220, entry 120 becomes (100 * 255 + 100) / 200 = 128.
    lt[i] = static_cast<u8>(Clamp255(((i - lo) * 255 + (hi - lo) / 2) / (hi - lo)));
    // The rounding term takes the sign of i - 128, so truncation treats both sides alike: over the
    // same range 150 maps to 156 and 106 to 100.
    ct[i] = static_cast<u8>(Clamp255(128 + ((i - 128) * 255 + ((i >= 128 ? 1 : -1) * (hi - lo) / 2)) / (hi - lo)));
  }
  return true;
}

// Global tone gain for curve strength k (Q14).
void ToneGain(i64* gain, double k) {
  // log(k) is 0 at k = 1 and could not serve as a divisor, so unity gain is written instead.
  if (k <= 1.0) {
    for (i32 i = 0; i < 256; ++i) gain[i] = 16384;
    return;
  }
  const double lk = log(k);
  for (i32 i = 1; i < 256; ++i) {
    const double x = i / 255.0;
    // Dividing the log curve by x turns it into a multiplier for the luma value. For k = 2, entry
    // 51 (x = 0.2) gets about 1.315, which lifts 51 to 67, while entry 255 stays at unity.
    gain[i] = static_cast<i64>(log(1.0 + (k - 1.0) * x) / lk * 16384.0 / x + 0.5);
  }
  gain[0] = gain[1];
}

}  // namespace

extern "C" {

i32 NightTone_InitToneBlocks(MemHandle mem, NightToneState* state) {
  if (!state) return VL_BAD_ARG;
  // The old pointers are used before new ones are set, so a fresh state must have them initialised
  // before its first call.
  MMemFree(mem, state->pToneBlock);
  MMemFree(mem, state->pLumaBlock);
  state->pToneBlock = static_cast<u8*>(MMemAlloc(mem, NIGHT_TONE_BLOCK_BYTES));
  state->pLumaBlock = static_cast<u8*>(MMemAlloc(mem, NIGHT_TONE_LUMA_BLOCK_BYTES));
  // If one allocation fails, the other block stays in the state and the next call releases it.
  if (!state->pToneBlock || !state->pLumaBlock) return VL_NO_MEMORY;
  // Saturating lookup for values -1024..1279, read at 1024 + value: negative values give 0 and
  // values above 255 give 255.
  u8* clampTab = state->pToneBlock;
  memset(clampTab, 0, 1024);
  for (i32 i = 0; i < 256; ++i) clampTab[1024 + i] = static_cast<u8>(i);
  memset(clampTab + 1280, 255, 1024);
  memcpy(NightTone_StateLog(state), NightToneLogTable, sizeof(NightToneLogTable));
  memcpy(NightTone_StateEdge(state), NightToneEdgeWeights, sizeof(NightToneEdgeWeights));
  i64* g = NightTone_ToneGain(state);
  for (i32 i = 0; i < 256; ++i) g[i] = 16384;
  memset(state->pLumaBlock, 0, NIGHT_TONE_LUMA_BLOCK_BYTES);
  return VL_OK;
}

// Adds to the bins as they stand and then totals all of them, so the caller must clear pBins
// first. Rejected arguments leave the histogram untouched, uCount included.
void NightTone_LumaHistogram(const u8* plane, i64 width, i64 height, i64 pitch, i64 layout, NightToneHistogram* hist) {
  if (!plane || !hist || !hist->pBins || width < 1 || height < 1) return;
  u64* bins = hist->pBins;
  // A 1920 x 1080 plane uses step 4: every fourth row, with each run of four pixels averaged into
  // one count. A shorter run at the right edge is dropped.
  const i64 step = width * height < 4194304 ? 4 : 8;
  const i32 shift = step == 4 ? 2 : 3;
  for (i64 y = 0; y < height; y += step) {
    const u8* row = plane + y * pitch;
    switch (layout) {
      case NIGHT_TONE_PACKED_CHROMA_FIRST:
      case NIGHT_TONE_PACKED_LUMA_FIRST: {
        const i64 off = layout == NIGHT_TONE_PACKED_CHROMA_FIRST ? 1 : 0;
        for (i64 x = 0; x + step <= width; x += step) {
          u32 sum = 0;
          for (i64 t = 0; t < step; ++t) sum += row[2 * (x + t) + off];
          ++bins[sum >> shift];
        }
        break;
      }
      case NIGHT_TONE_RGB24:
        for (i64 x = 0; x + step <= width; x += step) {
          u32 c0 = 0, c1 = 0, c2 = 0;
          for (i64 t = 0; t < step; ++t) {
            c0 += row[3 * (x + t)];
            c1 += row[3 * (x + t) + 1];
            c2 += row[3 * (x + t) + 2];
          }
          c0 >>= shift;
          c1 >>= shift;
          c2 >>= shift;
          const u32 v = (83 * c1 + 13 * c0 + 32 * c2) >> 7;
          ++bins[v > 255 ? 255 : v];
        }
        break;
      case NIGHT_TONE_PACKED:
        // The first two bytes of each four-byte group.
        for (i64 x = 0; x + step <= width; x += step) {
          u32 sum = 0;
          // With step 4 and x = 0 this reads bytes 0, 1, 4 and 5.
          for (i64 t = 0; t < step; ++t) sum += row[((x + t) >> 1) * 4 + ((x + t) & 1)];
          ++bins[sum >> shift];
        }
        break;
      case NIGHT_TONE_PACKED_SINGLE:
        // The first eight bytes of every sixteen.
        for (i64 x = 0; x + 16 <= width; x += 16) {
          if (step == 4) {
            ++bins[(row[x] + row[x + 1] + row[x + 2] + row[x + 3]) >> 2];
            ++bins[(row[x + 4] + row[x + 5] + row[x + 6] + row[x + 7]) >> 2];
          } else {
            u32 sum = 0;
            for (i64 t = 0; t < 8; ++t) sum += row[x + t];
            ++bins[sum >> 3];
          }
        }
        break;
      default:
        for (i64 x = 0; x + step <= width; x += step) {
          u32 sum = 0;
          for (i64 t = 0; t < step; ++t) sum += row[x + t];
          ++bins[sum >> shift];
        }
        break;
    }
  }
  u64 count = 0;
  for (i32 i = 0; i < 256; ++i) count += bins[i];
  hist->uCount = count;
}

// Spreads luma around a pivot p, the histogram mean held to 50..128, by iOffset / 128. With
// iOffset 160 and p = 100, entry 180 becomes 200 and entry 20 becomes 0. The chroma table is set
// to identity.
void NightTone_ContrastCurve(const u64* histogram, NightToneState* state) {
  u8* lt = NightTone_LumaTable(state);
  u8* ct = NightTone_ChromaTable(state);
  u64 n = 0, sum = 0;
  for (i32 i = 0; i < 256; ++i) {
    n += histogram[i];
    sum += histogram[i] * static_cast<u64>(i);
  }
  i64 p = n ? static_cast<i64>(sum / n) : 0;
  p = p < 50 ? 50 : (p > 128 ? 128 : p);
  const i64 off = state->iOffset;
  for (i64 i = 0; i < 256; ++i) {
    lt[i] = static_cast<u8>(Clamp255(p + ((off * (i - p)) >> 7)));
    ct[i] = static_cast<u8>(i);
  }
  if (off <= 128) return;
  // Toe: Bezier from (0, 0) through (z, table[z]) to (128, 128).
  i32 firstNz = -1;
  for (i32 i = 0; i < 256; ++i)
    if (lt[i] != 0) {
      firstNz = i;
      break;
    }
  // z is the last zero before the table rises, or 0 if there is none. The pivot entry equals p, at
  // least 50, so z stays below 128.
  const i32 z = firstNz > 0 ? firstNz - 1 : 0;
  const f32 zy = lt[z];
  for (i32 k = 0; k < 256; ++k) {
    const f32 t = k / 256.0f, u = 1.0f - t;
    // The middle point (z, zy) pulls the curve: at t = 0.5, x is z / 2 + 32. Because z lies
    // between the end points, x moves by at most one entry per sample and the 256 samples leave no
    // gap.
    const f32 x = 2.0f * u * t * static_cast<f32>(z) + t * t * 128.0f;
    const f32 y = 2.0f * u * t * zy + t * t * 128.0f;
    lt[Clamp255(static_cast<i64>(x + 0.5f))] = static_cast<u8>(Clamp255(static_cast<i64>(y + 0.5f)));
  }
  // Shoulder: Bezier from (128, 128) through (w, table[w]) to (255, 255).
  i32 lastBelow = -1;
  for (i32 i = 0; i < 256; ++i)
    if (lt[i] < 255) lastBelow = i;
  // The toe has left entries up to 127 below 255, so w is at least 128. The cap applies when entry
  // 255 itself is below 255.
  i32 w = lastBelow + 1;
  if (w > 255) w = 255;
  const f32 wy = lt[w];
  for (i32 k = 0; k < 256; ++k) {
    const f32 t = k / 256.0f, u = 1.0f - t;
    const f32 x = u * u * 128.0f + 2.0f * u * t * static_cast<f32>(w) + t * t * 255.0f;
    const f32 y = u * u * 128.0f + 2.0f * u * t * wy + t * t * 255.0f;
    lt[Clamp255(static_cast<i64>(x + 0.5f))] = static_cast<u8>(Clamp255(static_cast<i64>(y + 0.5f)));
  }
}

// fullStats 0 counts all three colour values of a thumbnail; any other value counts averaged luma.
// An unsupported thumbnail layout is reported after the blocks were rebuilt, with the strength
// left at 100.
i32 NightTone_AnalyseScene(MemHandle mem, const NightToneView* view, NightToneState* state, i64 fullStats) {
  if (!view || !state) return VL_BAD_ARG;
  state->iStrengthPercent = 100;
  i32 st = NightTone_InitToneBlocks(mem, state);
  if (st != VL_OK) return st;
  // The first 256 entries hold the source histogram, the second 256 its version remapped through
  // the luma table.
  u64* buf = static_cast<u64*>(MMemAlloc(mem, 512 * sizeof(u64)));
  if (!buf) return VL_NO_MEMORY;
  memset(buf, 0, 512 * sizeof(u64));
  NightToneHistogram hist;
  hist.iBins = 256;
  hist.pBins = buf;
  hist.uCount = 0;
  const i64 layout = view->iLayout;
  // This range test relies on the layouts with separate planes having consecutive values.
  const bool planes = layout >= NIGHT_TONE_NV12 && layout <= NIGHT_TONE_PLANAR_422;
  const u8* plane0 = planes ? view->apPlane[0] : NightToneView_Data(view);
  const i64 pitch0 = view->aPitch[0];
  const i64 W = view->iWidth, H = view->iHeight;
  if (fullStats == 0) {
    if (!ThumbnailHistogram(view, buf, &hist.uCount)) {
      MMemFree(mem, buf);
      return VL_UNSUPPORTED;
    }
  } else {
    NightTone_LumaHistogram(plane0, W, H, pitch0, layout, &hist);
  }
  u64* h = buf;
  // Kept here for the bright test below; each branch at the end overwrites it with the final
  // strength.
  state->iStrengthPercent = PeakStrength(h);

  u8* lt = NightTone_LumaTable(state);
  u8* ct = NightTone_ChromaTable(state);
  // Identity comes first because neither branch below may run, and Stretch writes nothing when
  // there is no spread.
  for (i32 i = 0; i < 256; ++i) lt[i] = ct[i] = static_cast<u8>(i);
  if (state->iOffset > 128) {
    NightTone_ContrastCurve(h, state);
  } else if (fullStats == 0 && state->iOffset == 128 && state->iSaturation == 32) {
    // Reached only at neutral settings: offset 128 means slope one, and saturation 32 is a factor
    // of one in the stages' (gain * sat) >> 5.
    state->iStretch = Stretch(h, hist.uCount, lt, ct) ? 1 : 0;
  }
  i16* t3 = NightTone_LumaLog(state);
  // Combines both lookups, so a stage gets the log of the mapped luma straight from the raw pixel.
  for (i32 i = 0; i < 256; ++i) t3[i] = NightToneLogTable[lt[i]];

  // Regions: the mean luma (through the luma table) of a centred box of each,
  // clipped to the image.
  i64 rc = state->iRegionCount;
  rc = rc < 0 ? 0 : (rc > 3 ? 3 : rc);
  i64 regionSum = 0;
  for (i64 r = 0; r < rc; ++r) {
    const IntRect& R = state->aRegions[r];
    const i64 w = static_cast<i64>(R.right) - R.left, hh = static_cast<i64>(R.bottom) - R.top;
    // A side under 3 pixels would give an empty box. A region skipped here, or lying outside the
    // image, still counts in rc and so lowers the region level.
    if (3 * w < 8 || 3 * hh < 8) continue;
    const i64 cw = 3 * w / 8, chh = 3 * hh / 8;
    i64 x0 = R.left + cw / 4, y0 = R.top + chh / 4;
    // Starts are rounded up to even. A region 160 wide at left = 100 gives cw = 60, x0 = 115
    // raised to 116, and x1 = 236.
    x0 += x0 & 1;
    y0 += y0 & 1;
    i64 x1 = x0 + 2 * cw, y1 = y0 + 2 * chh;
    // Clip, keeping the even sampling grid.
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > W) x1 = W;
    if (y1 > H) y1 = H;
    u64 sum = 0, cnt = 0;
    for (i64 y = y0; y < y1; y += 2) {
      const u8* row = plane0 + y * pitch0;
      for (i64 x = x0; x < x1; x += 2) {
        sum += lt[PixelLuma(row, x, layout)];
        ++cnt;
      }
    }
    if (cnt) regionSum += static_cast<i64>(sum / cnt);
  }
  state->iRegionLevel = rc ? regionSum / rc : 0;

  // Remap through the luma table.
  u64* hm = buf + 256;
  // Counts only move between bins, so hist.uCount remains the right divisor.
  for (i32 i = 0; i < 256; ++i) hm[lt[i]] += h[i];
  const u64 count = hist.uCount;
  u64 sumI = 0, sumLog = 0;
  for (i32 i = 0; i < 256; ++i) {
    sumI += hm[i] * static_cast<u64>(i);
    sumLog += hm[i] * static_cast<u64>(NightToneLogTable[i]);
  }
  const i64 mean = count ? static_cast<i64>(sumI / count) : 0;
  state->iMeanLuma = mean;
  state->iMeanLog = count ? static_cast<i64>(static_cast<double>(sumLog >> 10) / static_cast<double>(count) * 1024.0 + 0.5)
                          : 0;
  // Half a percent, rounded: 129600 samples give 648. Without samples pLow stays 255 and pHigh 0.
  const u64 lim = (5 * count + 500) / 1000;
  i32 pLow = 255, pHigh = 0;
  u64 run = 0;
  for (i32 i = 0; i < 256; ++i) {
    run += hm[i];
    if (run > lim) {
      pLow = i;
      break;
    }
  }
  run = 0;
  for (i32 i = 255; i >= 0; --i) {
    run += hm[i];
    if (run > lim) {
      pHigh = i;
      break;
    }
  }
  const i64 level = state->iBrightLevel;
  const i64 regionLevel = state->iRegionLevel;
  i64 d = 0;
  const bool bright = state->iStrengthPercent <= 100 && mean >= level && (rc == 0 || regionLevel >= level);
  if (!bright && count) {
    // d is the percentage of samples from bin 4, or pLow if higher, up to 59, limited to 50.
    const i32 from = pLow > 4 ? pLow : 4;
    if (from <= 59) {
      u64 dark = 0;
      for (i32 i = from; i <= 59; ++i) dark += hm[i];
      d = static_cast<i64>(100.0 * static_cast<double>(dark) / static_cast<double>(count) + 0.5);
      d = d < 0 ? 0 : (d > 50 ? 50 : d);
    }
    // Fades d out as the mean nears the level: with level 128 and mean 96, d is halved. The
    // condition implies level > 65, so the divisor is positive.
    if (mean >= 65 && mean < level) d = d * (level - mean) / (level - 64);
  }
  // The inner division is integral, so the level falls in steps of 256: pHigh 192 gives 13568 and
  // pHigh 255 gives 9728.
  state->iTargetLevel = pHigh < 129 ? 17408 : 17408 - 256 * ((30 * pHigh - 3840) / 127);
  state->iCurvePercent = d != 0 ? 110 : 100;
  i64* gain = NightTone_ToneGain(state);
  if (rc == 0) {
    double k = state->iCurvePercent / 100.0;
    ToneGain(gain, k < 1.0 ? 1.0 : k);
    state->iStrengthPercent = d;
  } else if (mean <= regionLevel && regionLevel >= 60) {
    ToneGain(gain, regionLevel >= 129 ? 1.2 : 1.5);
    // The result is at least two thirds of d: mean 60, region level 120 and d = 30 give a = 15 and
    // b = 20, so 20 is stored.
    const i64 a = regionLevel ? mean * d / regionLevel : 0, b = (2 * d) / 3;
    state->iStrengthPercent = a > b ? a : b;
  } else {
    ToneGain(gain, 2.0);
    state->iStrengthPercent = d;
  }
  MMemFree(mem, buf);
  return VL_OK;
}

}  // extern "C"
