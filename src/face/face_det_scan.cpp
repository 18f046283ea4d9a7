// Working images and the window scan over scales and orientation passes.
#include <cmath>
#include <cstring>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/vl_bands.h"
#include "face/face_det.h"

namespace {

// One output row of the 16.16 bilinear resampler: `fetch(i)` reads source
// sample i of the row being built.
struct Axis {
  i32 i0;
  i32 w;  // weight of sample i0 + 1, 0..65536
};

// Sample position of output j at step q (16.16): start q / 2 - 0.5. A
// position below 0 takes the first sample with weight 0; one at or beyond the
// second-last takes the last two with full weight on the last.
inline Axis AxisAt(i64 pos, i32 n) {
  Axis a;
  if (n < 2) return {0, 0};
  if (pos < 0) return {0, 0};
  const i64 i = pos >> 16;
  if (i >= n - 2) return {n - 2, 65536};
  a.i0 = static_cast<i32>(i);
  a.w = static_cast<i32>(pos & 0xFFFF);
  return a;
}

inline i32 Lerp16(i32 a, i32 b, i32 w) { return static_cast<i32>((static_cast<i64>(a) * 65536 + static_cast<i64>(b - a) * w) >> 16); }

// Rows [first, end) of the bilinear resample of a luma source into dst (dw
// columns) with step q; xs holds the dw column axes.
template <typename Fetch>
void ResampleRows(Fetch fetch, i32 sw, i32 sh, u8* dst, i32 dpitch, i32 dw, i64 q, const Axis* xs, i32 first,
                  i32 end) {
  const i64 start = q / 2 - 32768;
  for (i32 i = first; i < end; ++i) {
    const Axis ya = AxisAt(start + i * q, sh);
    const i32 r0 = sh < 2 ? 0 : ya.i0, r1 = sh < 2 ? 0 : ya.i0 + 1;
    u8* out = dst + static_cast<size_t>(i) * dpitch;
    for (i32 j = 0; j < dw; ++j) {
      const Axis& xa = xs[j];
      const i32 c1 = sw < 2 ? xa.i0 : xa.i0 + 1;
      const i32 top = Lerp16(fetch(xa.i0, r0), fetch(c1, r0), xa.w);
      const i32 bot = Lerp16(fetch(xa.i0, r1), fetch(c1, r1), xa.w);
      const i32 v = Lerp16(top, bot, ya.w);
      out[j] = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// Where a resample reads its samples: a grey plane, or the luma of a BGR,
// YUYV or planar frame.
enum ResampleSource { RESAMPLE_GREY, RESAMPLE_BGR, RESAMPLE_YUYV };

// One band of a resample: each output row reads only the source and the
// shared column axes, so bands give the rows the whole loop gives.
struct ResampleBand {
  VlRowBand rows;
  ResampleSource source;
  const u8* src;
  i32 pitch, sw, sh;
  u8* dst;
  i32 dpitch, dw;
  i64 q;
  const Axis* xs;
};

void ResampleBandRun(ResampleBand* b) {
  const u8* p = b->src;
  const i32 pitch = b->pitch;
  switch (b->source) {
    case RESAMPLE_BGR:
      ResampleRows(
          [p, pitch](i32 x, i32 y) {
            const u8* px = p + static_cast<size_t>(y) * pitch + 3 * x;
            return (306 * px[2] + 601 * px[1] + 117 * px[0]) >> 10;
          },
          b->sw, b->sh, b->dst, b->dpitch, b->dw, b->q, b->xs, b->rows.first, b->rows.end);
      break;
    case RESAMPLE_YUYV:
      ResampleRows([p, pitch](i32 x, i32 y) { return static_cast<i32>(p[static_cast<size_t>(y) * pitch + 2 * x]); },
                   b->sw, b->sh, b->dst, b->dpitch, b->dw, b->q, b->xs, b->rows.first, b->rows.end);
      break;
    default:
      ResampleRows([p, pitch](i32 x, i32 y) { return static_cast<i32>(p[static_cast<size_t>(y) * pitch + x]); },
                   b->sw, b->sh, b->dst, b->dpitch, b->dw, b->q, b->xs, b->rows.first, b->rows.end);
      break;
  }
}

// Fewest output rows worth a pool batch: a smaller level costs less than
// waking the workers.
constexpr i32 kMinPooledResampleRows = 160;


// Bilinear resample of a source into dst (dw x dh) with step q, in row bands
// on the detector's pool when it has one, the caller may run on several
// processors and the output has at least kMinPooledResampleRows rows;
// otherwise on the calling thread. The bytes are the same either way.
void Resample(const FaceDetCore* d, ResampleSource source, const u8* src, i32 pitch, i32 sw, i32 sh, u8* dst,
              i32 dpitch, i32 dw, i32 dh, i64 q, Axis* xs) {
  const i64 start = q / 2 - 32768;
  for (i32 j = 0; j < dw; ++j) xs[j] = AxisAt(start + j * q, sw);
  ResampleBand proto{VlRowBand{0, dh}, source, src, pitch, sw, sh, dst, dpitch, dw, q, xs};
  if (!d->pool || dh < kMinPooledResampleRows || !WorkerPool_CallerHasSeveralProcessors()) {
    ResampleBandRun(&proto);
    return;
  }
  const i32 m = VlBand_Count(static_cast<i32>(WorkerPool_GetThreadCount(d->pool)) + 1, 4);
  VlBand_RunRows(d->pool, VlBand_Task<ResampleBand, ResampleBandRun>, proto, dh, m, false,
                 [](ResampleBand& b, VlRowBand rows, i32) { b.rows = rows; });
}

inline bool SkinFails(i32 u, i32 v) { return 1816 * u - 1437 * v > 48512 || 1437 * v + 587 * u < 259072; }

inline i32 Clamp255(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Nearest chroma sample index of mask position j (same step, chroma grid).
inline i32 ChromaIndex(i64 start, i32 j, i64 q, i32 n) {
  i64 p = (start + j * q) >> 16;
  if (p < 0) p = 0;
  if (p >= n) p = n - 1;
  return static_cast<i32>(p);
}

}  // namespace

i32 FaceDet_PrepareImage(FaceDetCore* d, i32 mode) {
  Axis xs[512];
  if (mode == 0) {
    const FaceImage* g = d->grey;
    FaceImage* L0 = d->levels[0];
    const i64 q = std::llround(d->curScale * 65536.0);
    Resample(d, RESAMPLE_GREY, g->data, g->pitch, d->Ww, d->Hw, L0->data, L0->pitch, d->levelW, d->levelH, q, xs);
    return FACE_OK;
  }
  const ImageFrame* f = d->frame;
  const i32 W = d->frameW, H = d->frameH;
  const i64 q = std::llround(static_cast<f64>(d->workScale) * 65536.0);
  std::memset(d->mask->data, 1, static_cast<size_t>(d->mask->pitch) * d->mask->height);
  const u8* p0 = f->pu8Plane[0];
  const i32 pitch0 = f->iPitch[0];
  const ResampleSource source = f->uPixFmt == PIXFMT_BGR24  ? RESAMPLE_BGR
                                : f->uPixFmt == PIXFMT_YUYV ? RESAMPLE_YUYV
                                                            : RESAMPLE_GREY;
  Resample(d, source, p0, pitch0, W, H, d->grey->data, d->grey->pitch, d->Ww, d->Hw, q, xs);
  // Skin mask at chroma resolution with the same step.
  const i32 mw = d->Ww / 2, mh = d->Hw / 2;
  const i64 start = q / 2 - 32768;
  const i32 cw = W / 2;
  const i32 ch = (f->uPixFmt == PIXFMT_I422H || f->uPixFmt == PIXFMT_NV16 || f->uPixFmt == PIXFMT_YUYV) ? H : H / 2;
  for (i32 i = 0; i < mh; ++i) {
    u8* m = d->mask->data + static_cast<size_t>(i) * d->mask->pitch;
    const i32 cy = ChromaIndex(start, i, q, f->uPixFmt == PIXFMT_BGR24 ? H / 2 : H / 2);
    for (i32 j = 0; j < mw; ++j) {
      const i32 cx = ChromaIndex(start, j, q, cw);
      i32 u = 128, v = 128;
      switch (f->uPixFmt) {
        case PIXFMT_BGR24: {
          const u8* px = p0 + static_cast<size_t>(2 * cy) * pitch0 + 3 * (2 * cx);
          const i32 Y = (306 * px[2] + 601 * px[1] + 117 * px[0]) >> 10;
          u = Clamp255(((px[0] - Y) * 578 + 131072) >> 10);
          v = Clamp255(((px[2] - Y) * 730 + 131072) >> 10);
          break;
        }
        case PIXFMT_YUYV: {
          // Chroma at half width, full height: rows follow the luma grid.
          const i32 row = ChromaIndex(start, i, q, H / 2) * 2;
          const u8* px = p0 + static_cast<size_t>(row < H ? row : H - 1) * pitch0 + 4 * cx;
          u = px[1];
          v = px[3];
          break;
        }
        case PIXFMT_I420:
        case PIXFMT_I422H: {
          const i32 row = f->uPixFmt == PIXFMT_I422H ? (2 * cy < ch ? 2 * cy : ch - 1) : cy;
          u = f->pu8Plane[1][static_cast<size_t>(row) * f->iPitch[1] + cx];
          v = f->pu8Plane[2][static_cast<size_t>(row) * f->iPitch[2] + cx];
          break;
        }
        default: {
          const i32 row = f->uPixFmt == PIXFMT_NV16 ? (2 * cy < ch ? 2 * cy : ch - 1) : cy;
          const u8* px = f->pu8Plane[1] + static_cast<size_t>(row) * f->iPitch[1] + 2 * cx;
          if (f->uPixFmt == PIXFMT_NV21) {
            v = px[0];
            u = px[1];
          } else {
            u = px[0];
            v = px[1];
          }
          break;
        }
      }
      if (SkinFails(u, v)) m[j] = 0;
    }
  }
  (void)ch;
  return FACE_OK;
}

// ---------------------------------------------------------------------------

i32 FaceDet_GridStep(i32 levelQ10) { return levelQ10 <= 1843.2 ? 0x600 : 0x400; }

void FaceDet_RaiseMinScale(FaceDetCore* d, const FaceCandList* acc) {
  for (i32 i = 0; i < acc->count; ++i) {
    if (!acc->state[i]) continue;
    const i32 w = acc->rect[i].right - acc->rect[i].left + 1;
    if (w > d->maxFaceWidth) {
      d->maxFaceWidth = w;
      const f64 s = static_cast<f32>(static_cast<f32>(w) * 0.4f * 0.05f);
      if (s > d->minScale) d->minScale = s;
    }
  }
}

i32 FaceDet_BuildPositions(FaceDetCore* d, FaceCandidate* list, i32 cap, i32 rowsQ10, i32 step, i32 colsQ10) {
  const i32 s1024 = d->levelQ10;
  i32 n = 0;
  for (i32 i = 0; static_cast<i64>(i) * step <= rowsQ10; ++i) {
    const i32 y = static_cast<i32>((512 + static_cast<i64>(i) * step) >> 10);
    const i32 cy = d->padded ? y : y + 10;
    i32 mr = static_cast<i32>((static_cast<i64>(cy) * s1024) >> 11);
    if (mr >= d->Hw / 2) mr = d->Hw / 2 - 1;
    if (mr < 0) mr = 0;
    const u8* mrow = d->mask->data + static_cast<size_t>(mr) * d->mask->pitch;
    for (i32 k = 0; static_cast<i64>(k) * step <= colsQ10; ++k) {
      const i32 x = static_cast<i32>((512 + static_cast<i64>(k) * step) >> 10);
      i32 mc = d->padded ? static_cast<i32>((static_cast<i64>(x) * s1024) >> 11)
                         : static_cast<i32>((5ll * s1024) >> 10) + static_cast<i32>((static_cast<i64>(x) * s1024) >> 11);
      if (mc >= d->Ww / 2) mc = d->Ww / 2 - 1;
      if (mc < 0) mc = 0;
      if (!mrow[mc]) continue;
      if (n >= cap) return n;
      list[n].position = (static_cast<u32>(y) << 9) | static_cast<u32>(x);
      list[n].norm = 0;
      ++n;
    }
  }
  return n;
}

void FaceDet_FoundFaceList(FaceDetCore* d, const FaceCandList* acc) {
  const i32 k = static_cast<i32>(1024.0 / d->curScale);
  d->foundCount = 0;
  for (i32 i = 0; i < acc->count; ++i) {
    if (!acc->state[i]) continue;
    const IntRect& r = acc->rect[i];
    IntRect b;
    b.left = (r.left * k) >> 10;
    b.top = (r.top * k) >> 10;
    b.right = ((r.right - r.left) * k + k) >> 10;   // width
    b.bottom = ((r.bottom - r.top) * k + k) >> 10;  // height
    d->found[d->foundCount++] = b;
  }
}

bool FaceDet_InFoundFace(const FaceDetCore* d, u32 position) {
  i32 cx = static_cast<i32>(position & 511) + 10, cy = static_cast<i32>(position >> 9) + 10;
  if (d->padded) {
    cx -= 10;
    cy -= 10;
  }
  for (i32 i = 0; i < d->foundCount; ++i) {
    const IntRect& b = d->found[i];
    if (cx > b.left && cx < b.left + b.right && cy > b.top && cy < b.top + b.bottom) return true;
  }
  return false;
}

namespace {

inline bool InLevel(const FaceDetCore* d, u32 pos) {
  const i32 x = static_cast<i32>(pos & 511), y = static_cast<i32>(pos >> 9);
  return x <= d->levelW - 20 && y <= d->levelH - 20;
}

void PushCandidate(FaceScanCtx& c, u32 pos, i32 score, i32 pose) {
  FaceDetCore* d = c.d;
  const i32 s1024 = d->levelQ10;
  i32 px = static_cast<i32>(pos & 511), py = static_cast<i32>(pos >> 9);
  i32 size = (20 * s1024 + 512) >> 10;
  i32 x, y;
  if (d->padded) {
    x = ((px - 10) * s1024 + 512) >> 10;
    y = ((py - 10) * s1024 + 512) >> 10;
    i32 x1 = x + size - 1, y1 = y + size - 1;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x1 > d->Ww - 1) x1 = d->Ww - 1;
    if (y1 > d->Hw - 1) y1 = d->Hw - 1;
    const i32 w = x1 - x + 1, h = y1 - y + 1;
    size = w < h ? w : h;
    if (size < 20) return;
  } else {
    x = (px * s1024 + 512) >> 10;
    y = (py * s1024 + 512) >> 10;
  }
  FaceCand cand{score, 16 * c.pass + pose, x, y, size, size, 1};
  FaceSeq_Push(d->all, &cand, c.mem);
}

// A window that passed: its candidate, then one neighbour probe (right, else
// one row down) with this window's normalisation.
void AddCandidateImpl(FaceScanCtx& c, const FaceCandidate& win, i32 score, FacePairCascade* t, i32 pose, i64 nextPos) {
  PushCandidate(c, win.position, score, pose);
  FaceDetCore* d = c.d;
  const u32 x = win.position & 511;
  if (nextPos != static_cast<i64>(win.position) + 1 && static_cast<i32>(x) + 1 <= d->levelW - 20) {
    FaceCandidate n{win.position + 1, win.norm};
    i32 s;
    if (FaceCas_PairEvalWindow(t, &n, c.pass, &s, 0) == 1) {
      PushCandidate(c, n.position, s, pose);
      return;
    }
  }
  if (static_cast<i32>(win.position >> 9) + 1 <= d->levelH - 20) {
    FaceCandidate n{win.position + 512, win.norm};
    i32 s;
    if (FaceCas_PairEvalWindow(t, &n, c.pass, &s, 0) == 1) PushCandidate(c, n.position, s, pose);
  }
}


// Banded first walk. The walk skips a window when its position is at most
// one past the last evaluated position and that window was rejected early,
// so its only state is that last evaluation. The position lists are
// ascending; at an entry i whose position lies more than one past entry
// i - 1, every earlier evaluated position is at most list[i - 1], so entry
// i is evaluated (when not skipped for another reason) and the rule reads
// nothing from before i. Cut at such entries, bands started from the walk's
// initial state (-1, rejected at stage 0) mark exactly the windows the
// serial walk passes; the caller then copies the marked windows in list
// order under the same cap, so the copies, and everything after, are those
// of the serial walk. Bands only read the level images, the table (its
// stage count set before and restored after the batch) and the found faces,
// and each writes its own flags.
struct WalkBand {
  const FaceDetCore* d;
  FacePairCascade* t;
  const FaceCandidate* list;
  u8* pass;
  i32 first, end;
  i32 orient;
  i32 lastEarly;      // a window rejected at stage 0..lastEarly skips its right neighbour
  bool skipZeroNorm;  // windows whose normalisation factor is 0 are not evaluated
};

void WalkBandRun(WalkBand* b) {
  i64 lastPos = -1;
  i32 lastRej = 0;
  for (i32 i = b->first; i < b->end; ++i) {
    const FaceCandidate& w = b->list[i];
    b->pass[i] = 0;
    if ((b->skipZeroNorm && w.norm == 0) || FaceDet_InFoundFace(b->d, w.position)) continue;
    if (static_cast<i64>(w.position) <= lastPos + 1 && lastRej >= 0 && lastRej <= b->lastEarly) continue;
    i32 score;
    const i32 r = FaceCas_PairEvalWindow(b->t, &w, b->orient, &score, 0);
    lastPos = w.position;
    lastRej = r == 1 ? -1 : -r;
    b->pass[i] = r == 1 ? 1 : 0;
  }
}

// Fewest fresh positions worth a pool batch: below it the serial walks are
// cheaper than waking workers.
constexpr i32 kMinPooledWalk = 512;


}  // namespace

// The fresh walks of the five poses of one small-scale pass read only the
// fresh positions (written before the pass), the level images, the found
// faces (rebuilt once per pass) and their own table, so all five run as one
// batch before the poses' serial steps: pose m's flags land in
// walkPass[m * positionCap, ...). True when they did (d->walkReady set);
// false leaves the walks to the serial loop: no pool (or no flags) or too
// few positions.
bool FaceDet_PrewalkPoses(FaceDetCore* d, i32 pass) {
  d->walkReady = 0;
  const i32 fresh = d->freshCount[0];
  if (!d->pool || !d->walkPass || fresh < kMinPooledWalk || !WorkerPool_CallerHasSeveralProcessors()) return false;
  // More bands than workers: window costs vary with the skin mask and the
  // found faces, and the batch hands out bands one at a time.
  const i32 want = 2 * (static_cast<i32>(WorkerPool_GetThreadCount(d->pool)) + 1);
  const i32 per = VlBand_Count(want, 12);
  const FaceCandidate* list = d->positions;
  i32 cut[13];
  i32 n = 0;
  cut[0] = 0;
  for (i32 k = 0; k < per && cut[n] < fresh; ++k) {
    i32 end = k == per - 1 ? fresh : static_cast<i32>(static_cast<i64>(fresh) * (k + 1) / per);
    if (end <= cut[n]) continue;
    while (end < fresh && list[end].position <= list[end - 1].position + 1) ++end;
    cut[++n] = end;
  }
  WalkBand bands[5 * 12];
  i32 real[5];
  for (i32 m = 0; m < 5; ++m) {
    FacePairCascade* t = d->pair[m];
    real[m] = t->stageCount;
    t->stageCount = real[m] < 3 ? real[m] : 3;
    for (i32 b = 0; b < n; ++b)
      bands[m * n + b] = WalkBand{d, t, list, d->walkPass + static_cast<size_t>(m) * d->positionCap, cut[b], cut[b + 1],
                                  pass, 2, true};
  }
  VlBand_Run(d->pool, VlBand_Task<WalkBand, WalkBandRun>, bands, 5 * n);
  for (i32 m = 0; m < 5; ++m) d->pair[m]->stageCount = real[m];
  d->walkReady = 1;
  return true;
}

namespace {

void ScanLargeImpl(FaceScanCtx& c, FaceCandidate* list, i32 count, i32 cap, FacePairCascade* t, i32 pose) {
  FaceDetCore* d = c.d;
  const i32 real = t->stageCount;
  t->stageCount = real < 2 ? real : 2;
  i64 lastPos = -1;
  i32 lastRej = 0;  // stage the last evaluated window failed at, -1 when it passed
  i32 copied = 0;
  // Large-scale levels are the pyramid's smallest (a few hundred positions
  // at most), below the pooled walk's cut-off: this walk stays serial.
  for (i32 i = 0; i < count; ++i) {
    const u32 p = list[i].position;
    if (FaceDet_InFoundFace(d, p)) continue;
    if (static_cast<i64>(p) <= lastPos + 1 && lastRej >= 0 && lastRej <= 1) continue;
    i32 score;
    const i32 r = FaceCas_PairEvalWindow(t, &list[i], c.pass, &score, 0);
    lastPos = p;
    lastRej = r == 1 ? -1 : -r;
    if (r == 1 && count + copied < cap) list[count + copied++] = list[i];
  }
  t->stageCount = real;
  for (i32 i = 0; i < copied; ++i) {
    const FaceCandidate& w = list[count + i];
    i32 score;
    if (real <= 2 || FaceCas_PairEvalWindow(t, &w, c.pass, &score, 2) == 1) {
      if (real <= 2) FaceCas_PairEvalWindow(t, &w, c.pass, &score, 0);
      const i64 next = i + 1 < copied ? static_cast<i64>(list[count + i + 1].position) : -1;
      FaceDet_AddCandidate(&c, &w, score, t, pose, next);
    }
  }
}

inline u32 CarryPosition(u32 pos) {
  const u32 x = pos & 511, y = pos >> 9;
  const u32 nx = ((x * 78643u + 32768u) >> 16) + 2, ny = ((y * 78643u + 32768u) >> 16) + 2;
  return (ny << 9) | (nx & 511);
}

// Survivor segment of (pass r, pose m): behind the fresh positions and the
// survivors of every earlier pass and pose.
i32 SegmentStart(const FaceDetCore* d, i32 r, i32 m) {
  i32 at = d->freshCount[0];
  for (i32 pr = 1; pr <= 4; ++pr)
    for (i32 pm = 0; pm < 6; ++pm) {
      if (pr == r && pm == m) return at;
      at += d->survivors[pr - 1][pm];
    }
  return at;
}

void ScanLevelImpl(FaceScanCtx& c, FacePairCascade* t, i32 pose) {
  FaceDetCore* d = c.d;
  FaceCandidate* list = d->positions;
  const i32 cap = d->positionCap;
  const i32 seg = SegmentStart(d, c.pass, pose);
  i32& kept = d->survivors[c.pass - 1][pose];
  const i32 real = t->stageCount;
  if (d->toggle == 1) {
    for (i32 i = 0; i < kept; ++i) {
      const FaceCandidate& w = list[seg + i];
      if (!InLevel(d, w.position) || FaceDet_InFoundFace(d, w.position)) continue;
      i32 score;
      if (FaceCas_PairEvalWindow(t, &w, c.pass, &score, real > 3 ? 3 : 0) == 1) {
        const i64 next = i + 1 < kept ? static_cast<i64>(list[seg + i + 1].position) : -1;
        FaceDet_AddCandidate(&c, &w, score, t, pose, next);
      }
    }
    return;
  }
  // Fresh positions: the cheap stages first; passing windows join the segment.
  t->stageCount = real < 3 ? real : 3;
  const i32 base = seg + kept;
  i32 added = 0;
  i64 lastPos = -1;
  i32 lastRej = 0;
  const i32 fresh = d->freshCount[0];
  // Survivor segments start at or after the fresh positions: the copies
  // never overwrite an entry the walk reads.
  if (d->walkReady) {  // set only while RunPass scans the poses with d->pair[pose]
    const u8* flags = d->walkPass + static_cast<size_t>(pose) * d->positionCap;
    for (i32 i = 0; i < fresh; ++i)
      if (flags[i] && base + added < cap) list[base + added++] = list[i];
  } else {
    for (i32 i = 0; i < fresh; ++i) {
      const FaceCandidate& w = list[i];
      if (w.norm == 0 || FaceDet_InFoundFace(d, w.position)) continue;
      if (static_cast<i64>(w.position) <= lastPos + 1 && lastRej >= 0 && lastRej <= 2) continue;
      i32 score;
      const i32 r = FaceCas_PairEvalWindow(t, &w, c.pass, &score, 0);
      lastPos = w.position;
      lastRej = r == 1 ? -1 : -r;
      if (r == 1 && base + added < cap) list[base + added++] = w;
    }
  }
  t->stageCount = real;
  i32 stay = 0;
  for (i32 i = 0; i < added; ++i) {
    const FaceCandidate w = list[base + i];
    i32 score;
    const i32 r = real > 3 ? FaceCas_PairEvalWindow(t, &w, c.pass, &score, 3)
                           : FaceCas_PairEvalWindow(t, &w, c.pass, &score, 0);
    if (r == 1) {
      const i64 next = i + 1 < added ? static_cast<i64>(list[base + i + 1].position) : -1;
      FaceDet_AddCandidate(&c, &w, score, t, pose, next);
    }
    if (r == -3 || r == -4 || r == -5) continue;
    FaceCandidate carried{CarryPosition(w.position), w.norm};
    list[base + stay++] = carried;
  }
  kept += stay;
}

}  // namespace

void FaceDet_AddCandidate(FaceScanCtx* c, const FaceCandidate* win, i32 score, FacePairCascade* t, i32 pose,
                          i64 nextPos) {
  AddCandidateImpl(*c, *win, score, t, pose, nextPos);
}

void FaceDet_ScanLarge(FaceScanCtx* c, FaceCandidate* list, i32 count, i32 cap, FacePairCascade* t, i32 pose) {
  ScanLargeImpl(*c, list, count, cap, t, pose);
}

void FaceDet_ScanLevel(FaceScanCtx* c, FacePairCascade* t, i32 pose) { ScanLevelImpl(*c, t, pose); }

namespace {

bool ModeIsMulti(i32 mode) { return mode == 2 || mode == 8; }

// One pass of orientation r at the current scale.
void RunPass(FaceScanCtx& c, bool large) {
  FaceDetCore* d = c.d;
  const i32 r = c.pass;
  const i32 step = FaceDet_GridStep(d->levelQ10);
  const bool fits = d->levelW - 20 >= 0 && d->levelH - 20 >= 0;
  FaceDet_FoundFaceList(d, c.acc);
  if (large) {
    if (fits) {
      static const f64 kRegion[4] = {0.0, 1.0, 1.5, 1.75};
      static const f64 kRegionEnd[4] = {1.0, 1.5, 1.75, 4.0};
      FaceCandidate* list = d->positions + static_cast<i64>(kRegion[r - 1] * d->regionQ);
      const i32 cap = static_cast<i32>((kRegionEnd[r - 1] - kRegion[r - 1]) * d->regionQ);
      for (i32 m = 0; m < 6; ++m) d->survivors[r - 1][m] = 0;
      for (FacePairCascade* t : d->pair) FaceCas_PairSetScale(t, 1.0);
      const i32 n = FaceDet_BuildPositions(d, list, cap, (d->levelH - 20) * 1024, step, (d->levelW - 20) * 1024);
      d->freshCount[r - 1] = n;
      FaceCas_PairNormList512(d->pair[0], 4, list, n);
      for (i32 m = 0; m < 5; ++m) {
        FaceDet_ScanLarge(&c, list, n, cap, d->pair[m], m);
        FaceDet_GroupPass(c.mem, d->all, d->grouped[r - 1], r, d->setAside);
      }
    }
    if (std::fabs(d->switchScale * 1.2 - d->curScale) < 1.0 / 8388608.0) {
      const bool lastPass = (d->orientMode == 8 && r == 4) || (d->orientMode == 2 && r == 3);
      if ((d->orientMode >= 3 && d->orientMode <= 7) || lastPass || d->grouped[r - 1]->total > 0) d->toggle ^= 1;
    }
  } else {
    bool run = true;
    if (d->toggle == 0 && (r == 1 || d->lockState != 0 || !ModeIsMulti(d->orientMode))) {
      if (!fits) {
        run = false;
        d->freshCount[0] = 0;
      } else {
        std::memset(d->survivors, 0, sizeof(d->survivors));
        for (FacePairCascade* t : d->pair) FaceCas_PairSetScale(t, 1.0);
        const i32 n =
            FaceDet_BuildPositions(d, d->positions, d->positionCap, (d->levelH - 20) * 1024, step, (d->levelW - 20) * 1024);
        d->freshCount[0] = n;
        FaceCas_PairNormList512(d->pair[0], 4, d->positions, n);
      }
    }
    if (run && fits) {
      if (d->toggle == 0) FaceDet_PrewalkPoses(d, r);
      for (i32 m = 0; m < 5; ++m) FaceDet_ScanLevel(&c, d->pair[m], m);
      d->walkReady = 0;
      FaceDet_GroupPass(c.mem, d->all, d->grouped[r - 1], r, d->setAside);
    }
  }
  FaceDet_SelectFaces(c.acc, d, d->grouped[r - 1], d->work1, c.mem, &d->result, d->cb, d->cbUser, r);
  d->curPass = r;
  FaceDet_VerifyFaces(c.mem, c.acc, d);
}

void PadLevel(FaceDetCore* d) {
  FaceImage* L0 = d->levels[0];
  const i32 w = d->levelW, h = d->levelH, p = L0->pitch;
  for (i32 y = h - 1; y >= 0; --y) {
    u8* row = L0->data + static_cast<size_t>(y + 10) * p;
    std::memmove(row + 10, L0->data + static_cast<size_t>(y) * p, static_cast<size_t>(w));
  }
  for (i32 y = 0; y < h + 20; ++y) {
    u8* row = L0->data + static_cast<size_t>(y) * p;
    if (y < 10 || y >= h + 10) {
      std::memset(row, 128, static_cast<size_t>(w + 20));
    } else {
      std::memset(row, 128, 10);
      std::memset(row + w + 10, 128, 10);
    }
  }
  d->levelW = w + 20;
  d->levelH = h + 20;
  d->padded = 1;
}

}  // namespace

i32 FaceDet_Scan(MemHandle mem, FaceDetHandle h, FaceStorage* storage, FacePassCallback cb, void* user) {
  FaceDetCore* d = h->core;
  FaceCandList* acc = h->accepted;
  d->cb = cb;
  d->cbUser = user;
  d->all = FaceSeq_Create(0, 96, sizeof(FaceCand), storage, mem);
  for (FaceSeq*& g : d->grouped) g = FaceSeq_Create(0, 96, sizeof(FaceCand), storage, mem);
  d->work1 = FaceSeq_Create(0, 96, sizeof(FaceCand), storage, mem);
  d->work2 = FaceSeq_Create(0, 96, sizeof(FaceCand), storage, mem);
  d->setAside = FaceSeq_Create(0, 96, sizeof(FaceCand), storage, mem);
  bool ok = d->all && d->work1 && d->work2 && d->setAside;
  for (FaceSeq* g : d->grouped) ok = ok && g;
  if (!ok) return FACE_ERR_NOMEM;
  for (i32 i = 0; i < acc->count; ++i) acc->state[i] = 0;
  d->toggle = 0;
  std::memset(d->survivors, 0, sizeof(d->survivors));
  std::memset(d->freshCount, 0, sizeof(d->freshCount));
  d->lockState = 0;
  d->lockedPass = 0;
  d->everAccepted = 0;
  const bool multi = ModeIsMulti(d->orientMode);
  i32 passes = d->orientMode == 8 ? 4 : (d->orientMode == 2 ? 3 : 1);
  i32 fixedPass = 1;
  if (d->orientMode == 4) fixedPass = 2;
  if (d->orientMode == 5) fixedPass = 3;
  if (d->orientMode == 6) fixedPass = 4;
  FaceScanCtx c{d, acc, mem, 1};
  d->curScale = d->startScale;
  do {
    FaceDet_RaiseMinScale(d, acc);
    d->levelScaleF = static_cast<f32>(d->curScale);
    d->levelQ10 = static_cast<i32>(d->curScale * 1024.0);
    d->levelW = static_cast<i32>(d->Ww / d->curScale);
    d->levelH = static_cast<i32>(d->Hw / d->curScale);
    d->padded = 0;
    const bool large = d->curScale > d->switchScale;
    // A level that would not fit its images is not scanned.
    const bool pad = d->levelW < 25 || d->levelH < 25;
    const i32 needW = d->levelW + (pad ? 20 : 0), needH = d->levelH + (pad ? 20 : 0);
    if (d->levelW >= 1 && d->levelH >= 1 && needW <= d->W0 && needW <= 511 && needH <= d->W0) {
      FaceDet_PrepareImage(d, 0);
      if (pad) PadLevel(d);
      const FaceSize size{d->levelW, d->levelH};
      FaceImg_Integral16Wide(d->levels[0]->data, d->levels[0]->pitch, reinterpret_cast<u16*>(d->integral16->data),
                             d->integral16->pitch, d->toggle == 0 ? reinterpret_cast<u32*>(d->squared->data) : nullptr,
                             d->squared->pitch, size);
      for (i32 L = 1; L <= 3; ++L) FaceImg_BlockMean(d->levels[L], d->integral16, d->levelW, d->levelH, L, 0, 0);
      if (d->lockState != 0) {
        c.pass = d->lockedPass;
        RunPass(c, large);
      } else {
        for (i32 p = 1; p <= passes; ++p) {
          c.pass = multi ? p : fixedPass;
          RunPass(c, large);
          for (i32 i = 0; i < acc->count; ++i)
            if (acc->state[i]) d->everAccepted = 1;
          if (multi && acc->count > 0 && d->everAccepted) {
            d->lockState = 1;
            d->lockedPass = c.pass;
            break;
          }
        }
        if (!multi) d->lockedPass = 0;
      }
    }
    d->curScale *= 1.0 / 1.2;
    if (d->curScale <= d->switchScale) d->toggle ^= 1;
    if (d->toggle == 1) {
      bool any = false;
      for (i32 r = 1; r <= 4; ++r) {
        if (d->lockState != 0 && r != d->lockedPass) continue;
        for (i32 m = 0; m < 6; ++m) any = any || d->survivors[r - 1][m] != 0;
      }
      if (!any) {
        d->curScale *= 1.0 / 1.2;
        d->toggle = 0;
      }
    }
  } while (d->curScale >= d->minScale);
  d->curPass = d->lockState != 0 ? d->lockedPass : (multi ? 1 : fixedPass);
  FaceDet_FinalGrouping(mem, h);
  return FACE_OK;
}
