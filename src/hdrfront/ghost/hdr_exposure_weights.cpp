// Exposure weight maps and the local brightness match of the dark frame.
#include "hdrfront/ghost/hdr_exposure_weights.h"

#include <algorithm>
#include <cstdlib>

#include "face/face_types.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The zero fill matters: the per-pixel loops skip the outermost ring, which therefore enters the
// blurs as 0.
u8* Zalloc(MemHandle mem, size_t n) {
  u8* p = static_cast<u8*>(MMemAlloc(mem, n));
  if (p) MMemSet(p, 0, n);
  return p;
}

// Takes the pointer by reference and clears it, so releasing the same variable twice is harmless
// and the failure path can run at any stage.
void Release(MemHandle mem, u8*& p) {
  if (p) MMemFree(mem, p);
  p = nullptr;
}

struct Ramp {
  int dark, bright, ref;
};

// The parts add up to 255 at both ends and 256 in the middle. The ends use 255 because a single
// weight must fit a byte: r = 0 gives bright 255. At r = 64 the split is 0, 127, 128 and at r =
// 255 it is 190, 0, 65.
Ramp OrdinaryRamp(int r) {
  if (r <= 64) return {0, 255 - 2 * r, 2 * r};
  if (r <= 191) return {r - 64, 192 - r, 128};
  return {r - 65, 0, 320 - r};
}

// The sum is not constant here: r = 0 gives 128 in total, r = 100 gives 256.
Ramp BayerRamp(int r, int d) {
  Ramp w;
  if (r <= 63)
    w = {0, 128, 2 * r};
  else if (r <= 192)
    w = {r - 64, 192 - r, 128};
  else
    w = {128, 0, 320 - r};
  // Fades the dark frame where it is itself dark: r = 200 with d = 32 halves the dark weight from
  // 128 to 64. The other two weights are not raised to make up for it.
  if (d < 64) w.dark = (w.dark * d) >> 6;
  return w;
}

i32 BuildWeights(MemHandle mem, HdrFrontContext* ctx, ImageFrame** frames, bool bayer) {
  if (!ctx || !frames) return HDRF_ERR_ARG;
  const ImageFrame* f0 = frames[0];
  // The three indices are used unchecked, so they must be valid for the array. Frame 0 sets width,
  // height and output pitch; the other frames are read over that same area with their own pitches.
  const ImageFrame* fr = frames[ctx->iRefIdx];
  const ImageFrame* fd = frames[ctx->iDarkIdx];
  const ImageFrame* fb = frames[ctx->iBrightIdx];
  if (!f0 || !fr || !fd || !fb) return HDRF_ERR_ARG;
  const i32 W = f0->iWidth, H = f0->iHeight, P = f0->iPitch[0];
  if (W < 1 || H < 1 || P < W) return HDRF_ERR_ARG;
  const size_t plane = static_cast<size_t>(P) * H;

  // Everything this call needs is taken before the context is touched, so a
  // failure leaves the context's planes as they were.
  u8* wDark = Zalloc(mem, plane);
  u8* wBright = Zalloc(mem, plane);
  u8* wRef = Zalloc(mem, plane);
  u8* edge = Zalloc(mem, plane);
  u8* work = Zalloc(mem, 2 * plane);
  u8* saved[3] = {nullptr, nullptr, nullptr};
  bool ok = wDark && wBright && wRef && edge && work;
  // Not zero-filled, because each copy is overwritten in full later. After one failed allocation
  // the rest are not tried and stay null, which the failure path accepts.
  if (ok && !bayer)
    for (auto& s : saved) ok = ok && (s = static_cast<u8*>(MMemAlloc(mem, plane))) != nullptr;
  auto fail = [&]() {
    Release(mem, wDark);
    Release(mem, wBright);
    Release(mem, wRef);
    Release(mem, edge);
    Release(mem, work);
    for (auto& s : saved) Release(mem, s);
    return HDRF_ERR_NOMEM;
  };
  if (!ok) return fail();

  u8* grad = work;
  u8* sharp = work + plane;
  const u8* R = fr->pu8Plane[0];
  const u8* D = fd->pu8Plane[0];
  const u8* B = fb->pu8Plane[0];
  const i32 pr = fr->iPitch[0], pd = fd->iPitch[0], pb = fb->iPitch[0];
  // Images under 3 pixels in either direction have no inner pixels, so their maps stay zero.
  const bool inner = H > 2 && W > 2;
  if (inner) {
    for (i32 y = 1; y < H - 1; ++y)
      for (i32 x = 1; x < W - 1; ++x) {
        auto g = [x, y](const u8* F, i32 p) {
          const u8* c = F + static_cast<size_t>(y) * p + x;
          return (Abs(c[-1] - c[1]) + Abs(c[-p] - c[p])) >> 1;
        };
        // The strongest gradient of the three frames counts, so a place is flat only if it is flat
        // in all of them. Each gradient is half the sum of two byte differences and so fits a
        // byte.
        grad[static_cast<size_t>(y) * P + x] =
            static_cast<u8>(std::max(g(D, pd), std::max(g(B, pb), g(R, pr))));
        const int r = R[static_cast<size_t>(y) * pr + x];
        const Ramp w = bayer ? BayerRamp(r, D[static_cast<size_t>(y) * pd + x]) : OrdinaryRamp(r);
        const size_t o = static_cast<size_t>(y) * P + x;
        wDark[o] = static_cast<u8>(w.dark);
        wBright[o] = static_cast<u8>(w.bright);
        wRef[o] = static_cast<u8>(w.ref);
      }
  }
  if (HdrBoxBlur_U8(mem, grad, W, H, P, 4, 1) != 0) return fail();
  if (inner) {
    for (i32 y = 1; y < H - 1; ++y)
      for (i32 x = 1; x < W - 1; ++x) {
        const size_t o = static_cast<size_t>(y) * P + x;
        const int G = grad[o];
        // sharp marks where the weights shall keep their unblurred values: flat areas, and
        // textured ones whose reference exceeds 192. For levels 5 to 8 it stays 0 while edge
        // climbs in steps of 63, so a level of 6 gives 126.
        if (G <= 4) {
          edge[o] = 0;
          sharp[o] = 255;
        } else if (G <= 8) {
          edge[o] = static_cast<u8>((G - 4) * 63);
        } else {
          edge[o] = 255;
          if (R[static_cast<size_t>(y) * pr + x] > 192) sharp[o] = 255;
        }
      }
  }
  // Blurring the mask gives it soft borders, so that sharp and smoothed weights merge without a
  // visible step.
  if (HdrBoxBlur_U8(mem, sharp, W, H, P, 8, 2) != 0 || HdrBoxBlur_U8(mem, sharp, W, H, P, 8, 1) != 0) return fail();
  u8* planes[3] = {wDark, wBright, wRef};
  for (u8* w : planes) {
    // grad is reused here for the unblurred weight, which is possible only because the edge loop
    // is done with the gradients. sharp sits in the second half of the same block and must survive
    // all three rounds.
    MMemCpy(grad, w, plane);
    if (HdrBoxBlur_U8(mem, w, W, H, P, 16, 1) != 0) return fail();
    HdrFront_BlendByMask(w, grad, sharp, W, H, P);
  }
  Release(mem, work);

  // No step from here on can fail, so old planes are released only when their replacements are
  // complete. The context owns the new planes afterwards.
  Release(mem, ctx->pu8WeightDark);
  Release(mem, ctx->pu8WeightBright);
  Release(mem, ctx->pu8WeightRef);
  Release(mem, ctx->pu8EdgeWeight);
  ctx->pu8WeightDark = wDark;
  ctx->pu8WeightBright = wBright;
  ctx->pu8WeightRef = wRef;
  ctx->pu8EdgeWeight = edge;
  // The Bayer variant leaves the saved planes of an earlier call in the context untouched.
  if (!bayer) {
    for (int i = 0; i < 3; ++i) MMemCpy(saved[i], planes[i], plane);
    Release(mem, ctx->pu8WeightDarkSaved);
    Release(mem, ctx->pu8WeightBrightSaved);
    Release(mem, ctx->pu8WeightRefSaved);
    ctx->pu8WeightDarkSaved = saved[0];
    ctx->pu8WeightBrightSaved = saved[1];
    ctx->pu8WeightRefSaved = saved[2];
  }
  return HDRF_OK;
}

// One edge-aware pass over a line of n signed values at `stride` guided by g
// at `gstride`. S and G hold n + 1 entries; both prefixes are complete before
// the first write, so writing in place leaves later windows unchanged.
void EdgeAwareLine(i8* s, i32 stride, const u8* g, i32 gstride, i32 n, i32 a, i32 b, i32* S, i32* G) {
  S[0] = 0;
  for (i32 k = 0; k < n; ++k) S[k + 1] = S[k] + s[static_cast<size_t>(k) * stride];
  G[0] = 0;
  // G accumulates the absolute change of the guide along the line, so G[x] - G[k] measures how
  // much edge lies between two positions, not how far apart they are.
  for (i32 k = 0; k + 1 < n; ++k)
    G[k + 1] = G[k] + Abs(g[static_cast<size_t>(k + 1) * gstride] - g[static_cast<size_t>(k) * gstride]);
  // The window of x reaches back while the guide has changed by at most a, and forward by at most
  // b. For the guide 10, 10, 100 with limits 64 and 63, G is 0, 0, 90: the first two values are
  // averaged together and the third stands alone. G never decreases, so lo and hi only move
  // forward and the line costs linear time.
  i32 lo = 0, hi = 0;
  for (i32 x = 0; x < n; ++x) {
    while (G[x] - G[lo] > a) ++lo;
    while (hi < n && G[hi] - G[x] <= b) ++hi;
    const i32 m = hi - lo;
    const i32 v = m ? (S[hi] - S[lo] + (m >> 1)) / m : 0;
    s[static_cast<size_t>(x) * stride] = static_cast<i8>(Clamp(v, -128, 127));
  }
}

// Face path: 3 x 3 mean difference (dark minus reference), three edge-aware
// passes guided by the dark copy, subtracted from the dark copy.
void FaceTransfer(MemHandle mem, u8* D, i32 pd, const u8* R, i32 pr, i32 W, i32 H) {
  ImageFrame* diff = nullptr;
  if (HdrImage_Create(&diff, W, H, 0x701, mem) != 0) return;
  i8* d = reinterpret_cast<i8*>(diff->pu8Plane[0]);
  const i32 pdf = diff->iPitch[0];
  i32* cs = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * 2 * (W + 2)));
  if (!cs) {
    HdrImage_Free(&diff, mem);
    return;
  }
  i32* csD = cs;
  i32* csR = cs + (W + 2);
  // Repeats edge rows by clamping. When the sums move to y = 1 this removes row 0 once and adds
  // row 2, leaving rows 0, 1 and 2.
  auto row = [H](i32 y) { return Clamp(y, 0, H - 1); };
  // Column sums over rows y - 1 .. y + 1 (edge rows repeated), entries 1..W,
  // entries 0 and W + 1 repeating the edge columns.
  for (i32 x = 0; x < W; ++x) {
    csD[x + 1] = 0;
    csR[x + 1] = 0;
    for (i32 k = -1; k <= 1; ++k) {
      csD[x + 1] += D[static_cast<size_t>(row(k)) * pd + x];
      csR[x + 1] += R[static_cast<size_t>(row(k)) * pr + x];
    }
  }
  for (i32 y = 0; y < H; ++y) {
    if (y > 0) {
      const size_t out = static_cast<size_t>(row(y - 2)), in = static_cast<size_t>(row(y + 1));
      for (i32 x = 0; x < W; ++x) {
        csD[x + 1] += D[in * pd + x] - D[out * pd + x];
        csR[x + 1] += R[in * pr + x] - R[out * pr + x];
      }
    }
    csD[0] = csD[1];
    csD[W + 1] = csD[W];
    csR[0] = csR[1];
    csR[W + 1] = csR[W];
    for (i32 x = 0; x < W; ++x) {
      const i32 sd = csD[x] + csD[x + 1] + csD[x + 2];
      const i32 sr = csR[x] + csR[x + 1] + csR[x + 2];
      // 7282 / 65536 is close to 1 / 9, the share of each pixel in the 3 x 3 sum: a difference of
      // 90 becomes 10.
      d[static_cast<size_t>(y) * pdf + x] = static_cast<i8>(Clamp(((sd - sr) * 7282) >> 16, -128, 127));
    }
  }
  MMemFree(mem, cs);

  // One size serves both directions, since the buffers hold row prefixes as well as column
  // prefixes.
  const i32 n = std::max(W, H) + 1;
  i32* S = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * n));
  i32* G = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * n));
  if (S && G) {
    // Rows, then columns, with wide limits carry the difference far across even areas; the last
    // row pass has limits of only 4 and 3 and stops at faint edges.
    for (i32 y = 0; y < H; ++y)
      EdgeAwareLine(d + static_cast<size_t>(y) * pdf, 1, D + static_cast<size_t>(y) * pd, 1, W, 64, 63, S, G);
    for (i32 x = 0; x < W; ++x) EdgeAwareLine(d + x, pdf, D + x, pd, H, 64, 63, S, G);
    for (i32 y = 0; y < H; ++y)
      EdgeAwareLine(d + static_cast<size_t>(y) * pdf, 1, D + static_cast<size_t>(y) * pd, 1, W, 4, 3, S, G);
    // D guides all the passes above, so it may change only now. The difference is dark minus
    // reference, hence the subtraction; the plain path stores the opposite sign and adds.
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        u8& v = D[static_cast<size_t>(y) * pd + x];
        v = static_cast<u8>(Clamp(v - d[static_cast<size_t>(y) * pdf + x], 0, 255));
      }
  }
  if (S) MMemFree(mem, S);
  if (G) MMemFree(mem, G);
  HdrImage_Free(&diff, mem);
}

// Plain path: radius-64 box mean of the clamped difference, added.
void PlainTransfer(MemHandle mem, u8* D, i32 pd, const u8* R, i32 pr, i32 W, i32 H) {
  // The buffer takes the row stride of the reference plane, not that of the dark plane, so the two
  // must not be mixed when indexing.
  i8* d = static_cast<i8*>(MMemAlloc(mem, static_cast<size_t>(H) * pr));
  if (!d) return;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x)
      d[static_cast<size_t>(y) * pr + x] = static_cast<i8>(
          Clamp(R[static_cast<size_t>(y) * pr + x] - D[static_cast<size_t>(y) * pd + x], -128, 127));
  // Without its mean the raw difference would copy the reference's detail
  // into the dark frame: the transfer is skipped then.
  if (HdrBoxBlur_U8Compact(mem, d, W, H, pr, 64, 1) == 0)
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        u8& v = D[static_cast<size_t>(y) * pd + x];
        v = static_cast<u8>(Clamp(v + d[static_cast<size_t>(y) * pr + x], 0, 255));
      }
  MMemFree(mem, d);
}

}  // namespace

extern "C" {

i32 HdrFront_BlendByMask(u8* plane, const u8* sharp, const u8* mask, i32 width, i32 height, i32 pitch) {
  // Fewer than 9 rows leave no row between 4 and height - 5. A narrow plane needs no test of its
  // own because the inner loop then does not run.
  if (height < 9) return 0;
  for (i32 y = 4; y <= height - 5; ++y)
    for (i32 x = 4; x <= width - 5; ++x) {
      const size_t o = static_cast<size_t>(y) * pitch + x;
      // A mask of 64 or more takes the sharp value outright. A mask of 32 gives w = 128, so sharp
      // 200 over plane 100 becomes 150.
      const int w = std::min(4 * mask[o], 256);
      plane[o] = static_cast<u8>((sharp[o] * w + plane[o] * (256 - w) + 128) >> 8);
    }
  return 0;
}

i32 HdrFront_BuildWeightMaps(MemHandle mem, HdrFrontContext* ctx, ImageFrame** frames) {
  return BuildWeights(mem, ctx, frames, false);
}

i32 HdrFront_BuildWeightMapsBayer(MemHandle mem, HdrFrontContext* ctx, ImageFrame** frames) {
  return BuildWeights(mem, ctx, frames, true);
}

i32 HdrFront_LocalBrightnessMatch(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames) {
  if (!ctx || !workFrames) return 0;
  ImageFrame* dc = ctx->apWorkCopy[ctx->iDarkIdx];
  ImageFrame* rc = ctx->apWorkCopy[ctx->iRefIdx];
  if (dc && rc && dc->pu8Plane[0] && rc->pu8Plane[0]) {
    // The size comes from the reference copy, so the dark copy must be at least as large.
    const i32 W = rc->iWidth, H = rc->iHeight;
    const i32 faces = ctx->pFaceInfo ? ctx->pFaceInfo->count : 0;
    if (faces < 1)
      PlainTransfer(mem, dc->pu8Plane[0], dc->iPitch[0], rc->pu8Plane[0], rc->iPitch[0], W, H);
    else
      FaceTransfer(mem, dc->pu8Plane[0], dc->iPitch[0], rc->pu8Plane[0], rc->iPitch[0], W, H);
  }
  ImageFrame* bc = ctx->apWorkCopy[ctx->iBrightIdx];
  ImageFrame* bf = workFrames[ctx->iBrightIdx];
  ImageFrame* c0 = ctx->apWorkCopy[0];
  // Independent of the transfer above: it runs even when that was skipped. A single pitch, that of
  // copy 0, is handed over for all planes, so the bright copy and the bright work frame must share
  // it.
  if (ctx->iBayerMode == 0 && bc && bf && c0)
    HdrFront_RunRowJobs8(bc->pu8Plane[1], bc->pu8Plane[2], bf->pu8Plane[0], bc->pu8Plane[0], c0->iWidth,
                         c0->iHeight, c0->iPitch[0]);
  return 0;
}

}  // extern "C"
