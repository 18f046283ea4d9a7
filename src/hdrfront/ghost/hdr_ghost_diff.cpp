// Per-pixel difference maps of the dark and bright exposures against the
// reference, in eight row bands on threads of their own.
#include <algorithm>

#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "hdrpipe/hdr_thread.h"

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

// Read-only view of one 8-bit plane without a bounds check. The neighbour reads in
// HdrGhost_DiffBand stay inside the image because Clip keeps x and y off the one-pixel border.
struct Plane {
  const u8* p;
  i32 pitch;
  int operator()(i32 x, i32 y) const { return p[static_cast<size_t>(y) * pitch + x]; }
};

Plane P0(const ImageFrame* f) { return {f->pu8Plane[0], f->iPitch[0]}; }

// The band clipped to the inner image (the one-pixel frame is never written).
void Clip(const HdrGhostBandJob* j, i32* x0, i32* x1, i32* y0, i32* y1) {
  *x0 = std::max(j->pBand[0], 1);
  *x1 = std::min(j->pBand[2], j->iWidth - 1);
  *y0 = std::max(j->pBand[1], 1);
  *y1 = std::min(j->pBand[3], j->iHeight - 1);
}

void* DiffTrampoline(void* job) { return HdrGhost_DiffBand(static_cast<HdrGhostBandJob*>(job)); }
void* ChromaTrampoline(void* job) { return HdrGhost_ChromaDiffBand(static_cast<HdrGhostBandJob*>(job)); }

// Eight bands of rect; a band whose thread cannot be started runs here.
void RunEight(SyncThreadFn fn, HdrFrontContext* ctx, u8* const out[4], i32 width, i32 height, const i32 rect[4]) {
  HdrGhostBandJob jobs[8];
  i32 bands[8][4];
  u64 threads[8];
  const i32 d = rect[3] - rect[1];
  for (int k = 0; k < 8; ++k) {
    bands[k][0] = rect[0];
    // Each band ends on the same expression the next one starts with, so the threads write
    // disjoint rows and leave no gap. With d = 100 the edges fall at 0, 12, 25, 37, 50, 62, 75, 87
    // and 100.
    bands[k][1] = rect[1] + static_cast<i32>((static_cast<i64>(k) * d) / 8);
    bands[k][2] = rect[2];
    bands[k][3] = rect[1] + static_cast<i32>((static_cast<i64>(k + 1) * d) / 8);
    jobs[k].pCtx = ctx;
    for (int p = 0; p < 4; ++p) jobs[k].pu8Out[p] = out[p];
    jobs[k].iWidth = width;
    jobs[k].iHeight = height;
    jobs[k].pBand = bands[k];
  }
  for (int k = 0; k < 8; ++k) threads[k] = SyncThread_Create(fn, &jobs[k]);
  for (int k = 0; k < 8; ++k)
    if (!threads[k]) fn(&jobs[k]);
  // jobs and bands live on this stack frame, so the started threads must have finished before the
  // function returns.
  for (int k = 0; k < 8; ++k) {
    if (!threads[k]) continue;
    SyncThread_Wait(threads[k], -1);
    SyncThread_Close(threads[k]);
  }
}

bool HasFrames(const HdrFrontContext* ctx) {
  for (int i : {ctx->iDarkIdx, ctx->iRefIdx, ctx->iBrightIdx}) {
    if (i < 0 || i > 2 || !ctx->apWorkFrame[i] || !ctx->apWorkCopy[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Outputs 0 and 2 hold the dark difference, 1 and 3 the bright one. Outputs 0 and 1 are minima
// that also take in the four neighbours, so a small misalignment counts for less there. The
// exposure rules that follow scale or overwrite these values, so their order matters.
void* HdrGhost_DiffBand(HdrGhostBandJob* job) {
  const HdrFrontContext* c = job->pCtx;
  // One pitch serves the three work copies and both work frames, so their luma planes must share
  // it; the blurred images bring their own.
  const i32 pitch = c->apWorkFrame[c->iDarkIdx]->iPitch[0];
  const Plane R{c->apWorkCopy[c->iRefIdx]->pu8Plane[0], pitch};
  const Plane D{c->apWorkCopy[c->iDarkIdx]->pu8Plane[0], pitch};
  const Plane Bm{c->apWorkCopy[c->iBrightIdx]->pu8Plane[0], pitch};
  const Plane bR = P0(c->pBlurRef), bD = P0(c->pBlurDark);
  const Plane Sd{c->apWorkFrame[c->iDarkIdx]->pu8Plane[0], pitch};
  const Plane Sb{c->apWorkFrame[c->iBrightIdx]->pu8Plane[0], pitch};
  const int L = c->iFrameCount == 2 ? c->iHighlightLevel : 128;
  const int T1 = c->iBayerMode == 1 ? 192 : 224, T2 = c->iBayerMode == 1 ? 96 : 64;
  const i32 W = job->iWidth;
  i32 x0, x1, y0, y1;
  Clip(job, &x0, &x1, &y0, &y1);
  static const int nx[4] = {-1, 1, 0, 0}, ny[4] = {0, 0, -1, 1};
  for (i32 y = y0; y < y1; ++y)
    for (i32 x = x0; x < x1; ++x) {
      const int r = R(x, y), sd = Sd(x, y), sb = Sb(x, y), dv = D(x, y);
      int p3 = Abs(r - Bm(x, y));
      int p1 = p3;
      int sumD = 0, sumBD = 0;
      for (int n = 0; n < 4; ++n) {
        p1 = std::min(p1, Abs(r - Bm(x + nx[n], y + ny[n])));
        sumD += Abs(r - D(x + nx[n], y + ny[n]));
        sumBD += Abs(r - bD(x + nx[n], y + ny[n]));
      }
      int p2 = std::min(Abs(r - dv), Abs(bR(x, y) - bD(x, y)));
      int p0 = std::min(p2, std::min(sumD >> 2, sumBD >> 2));
      // A nearly white bright exposure differs from the reference through clipping, so the
      // difference is no sign of motion.
      if (r > 192 && sb >= 241) p1 = p3 = 0;
      // Damps differences where the dark exposure holds little signal. With p = 60, r = 32 and sd
      // = 10 the result is 60 * 32 >> 6 = 30, halved to 15.
      auto dark = [&](int p) {
        if (sd < 16) {
          if (r < 64) p = (p * r) >> 6;
          return p >> 1;
        }
        return sd < 32 ? (2 * p) / 3 : p;
      };
      p0 = dark(p0);
      p2 = dark(p2);
      if (r > 240 && sd > L) p0 = p2 = 0;
      if (sb > T1 && r > T2 && p3 < T2) p1 = p3 = 0;
      if (r > 160 && sd > 128) {
        // Applying the factor twice squares the falloff towards white. At r = 255 a p0 of 100
        // becomes 50 and then 25.
        p0 = p0 * (352 - r) / 192;
        p0 = p0 * (352 - r) / 192;
        p2 = p2 * (352 - r) / 192;
        p2 = p2 * (352 - r) / 192;
      }
      // Below 32 the scaled values are replaced by a plain decision: 128 if the dark exposure is
      // brighter than both the reference and 32, else 0.
      if (r < 32) p0 = p2 = (sd <= r || sd <= 32) ? 0 : 128;
      if (r < 64 && sb < r) p1 = p3 = 128;
      // sd < r implies that r is at least 1, so the divisions cannot hit zero.
      if (sd < r && dv > r) {
        p0 = p0 * sd / r;
        p2 = p2 * sd / r;
      }
      const size_t o = static_cast<size_t>(y) * W + x;
      job->pu8Out[0][o] = static_cast<u8>(p0);
      job->pu8Out[1][o] = static_cast<u8>(p1);
      job->pu8Out[2][o] = static_cast<u8>(p2);
      job->pu8Out[3][o] = static_cast<u8>(p3);
    }
  return nullptr;
}

void* HdrGhost_ChromaDiffBand(HdrGhostBandJob* job) {
  const HdrFrontContext* c = job->pCtx;
  const ImageFrame* rc = c->apWorkCopy[c->iRefIdx];
  const ImageFrame* bc = c->apWorkCopy[c->iBrightIdx];
  const i32 pitch = c->apWorkFrame[c->iDarkIdx]->iPitch[0];
  const Plane R{rc->pu8Plane[0], pitch}, Ur{rc->pu8Plane[1], pitch}, Vr{rc->pu8Plane[2], pitch};
  const Plane Ub{bc->pu8Plane[1], pitch}, Vb{bc->pu8Plane[2], pitch};
  i32 x0, x1, y0, y1;
  Clip(job, &x0, &x1, &y0, &y1);
  for (i32 y = y0; y < y1; ++y)
    for (i32 x = x0; x < x1; ++x) {
      u8 v = 0;
      // Chroma is read at luma coordinates with the luma pitch, so its planes must be full size. U
      // 120 against 126 and V 130 against 127 sum to 9, which marks the pixel.
      if (R(x, y) < 64 && Abs(Ur(x, y) - Ub(x, y)) + Abs(Vr(x, y) - Vb(x, y)) >= 9) v = 255;
      job->pu8Out[0][static_cast<size_t>(y) * job->iWidth + x] = v;
    }
  return nullptr;
}

i32 HdrGhost_ChromaDiff8(HdrFrontContext* ctx, u8* out, i32 width, i32 height, const i32 rect[4]) {
  if (!ctx || !out || !rect || !HasFrames(ctx)) return HDRF_ERR_ARG;
  u8* const planes[4] = {out, nullptr, nullptr, nullptr};
  RunEight(ChromaTrampoline, ctx, planes, width, height, rect);
  return HDRF_OK;
}

i32 HdrGhost_Diff8(HdrFrontContext* ctx, u8* const out[4], i32 width, i32 height, const i32 rect[4]) {
  // The blurred pair must exist before the call; HdrGhost_AnalyseMotion makes it just before and
  // frees it right after.
  if (!ctx || !out || !rect || !HasFrames(ctx) || !ctx->pBlurDark || !ctx->pBlurRef) return HDRF_ERR_ARG;
  for (int p = 0; p < 4; ++p)
    if (!out[p]) return HDRF_ERR_ARG;
  RunEight(DiffTrampoline, ctx, out, width, height, rect);
  return HDRF_OK;
}

}  // extern "C"
