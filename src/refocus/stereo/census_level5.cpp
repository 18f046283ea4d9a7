// Multi-scale pipeline (level 5) of the census stereo matcher.
#include "refocus/stereo/census_level5.h"

#include "platform/mmem.h"
#include "refocus/stereo/census_stages.h"
#include "refocus/stereo/cross_gradient.h"
#include "refocus/stereo/lr_check.h"
#include "refocus/stereo/select_wta.h"
#include "refocus/stereo/stereo_color.h"
#include "refocus/stereo/stereo_smooth.h"

namespace {

// Matches the views at several image scales and selects disparities from the weighted sum of the
// aggregated costs. CensusStereo_ScaleWeights fixes the number of scales; the coarse ones run
// first, and Accumulate spreads their volumes over the finest scale's grid into acc. The finest
// scale is matched last, Combine folds acc into its volume, and selection, left-right check and
// clean-up follow. The scales share V, A and the arm planes, and the image block holds first the
// pyramid and then the finest views, so the coarse work must be complete before the finest starts.
inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline size_t MaxZ(size_t a, size_t b) { return a > b ? a : b; }
// Reinterprets the table in place, without a copy, for the selection functions that take signed
// entries.
inline const i16* AsI16(const u16* p) { return reinterpret_cast<const i16*>(p); }

// acc[j][i][k] (+)= w * A[row[j]][col[i]][disp[k]] over the reduced grid.
template <typename T>
void Accumulate(float* acc, const T* A, i32 aPitch, i32 Ns, const u16* rowT, const u16* colT, const u16* dispT,
                i32 Hs, i32 Ws, i32 N, float w, bool first) {
  for (i32 j = 0; j < Hs; ++j) {
    // Rows are addressed by aPitch, pixels by Ns and disparities by dispT, so one coarse cost can
    // serve several reduced pixels and disparities.
    const T* arow = A + static_cast<i64>(rowT[j]) * aPitch;
    float* out = acc + static_cast<size_t>(j) * Ws * N;
    for (i32 i = 0; i < Ws; ++i) {
      const T* px = arow + static_cast<i64>(colT[i]) * Ns;
      float* o = out + static_cast<size_t>(i) * N;
      // The first volume overwrites acc, which is why acc is never cleared after allocation. Later
      // volumes add to it.
      if (first)
        for (i32 k = 0; k < N; ++k) o[k] = w * static_cast<float>(px[dispT[k]]);
      else
        for (i32 k = 0; k < N; ++k) o[k] += w * static_cast<float>(px[dispT[k]]);
    }
  }
}

// A = trunc(acc + w0 * A + 0.5).
template <typename T>
void Combine(T* A, const float* acc, size_t count, float w0) {
  // Adding 0.5 before truncation rounds non-negative sums to nearest: acc 10.2, w0 0.5 and A 21
  // give 10.2 + 10.5 + 0.5 = 21.2, stored as 21.
  for (size_t e = 0; e < count; ++e) A[e] = static_cast<T>(static_cast<i32>(acc[e] + w0 * static_cast<float>(A[e]) + 0.5f));
}


}  // namespace

// Writes as many weights as the returned count, finest scale first; entries beyond that stay
// untouched. They sum to one up to rounding, so the combined costs keep the range of a single
// volume.
i32 CensusStereo_ScaleWeights(i32 N, float* weights) {
  static const float kNum[5] = {1.0f, 2.0f, 5.0f, 13.0f, 34.0f};
  i32 S = 1;
  if (N >= 128) S = 5;
  else if (N >= 64) S = 4;
  else if (N >= 32) S = 3;
  else if (N >= 16) S = 2;
  if (S == 1) {
    weights[0] = 1.0f;
    return 1;
  }
  float sum = 0.0f;
  for (i32 k = 0; k < S; ++k) sum += kNum[k];
  // Reads the table backwards to give the finest scale the largest share: N = 40 gives three
  // scales weighted 5/8, 2/8 and 1/8.
  for (i32 k = 0; k < S; ++k) weights[k] = kNum[S - 1 - k] / sum;
  return S;
}

i32 CensusStereo_RunLevel5(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
                           const IntRect* region) {
  const i32 H = main->iHeight, W = main->iWidth, WB = aux->iWidth, HB = aux->iHeight;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum, mode = ctx->iMode;
  const size_t n = static_cast<size_t>(Hs) * Ws;
  float w[5];
  const i32 S = CensusStereo_ScaleWeights(N, w);
  const CensusStereoPenalties pen = CensusStereo_ModePenalties(mode);
  // The larger of the two reduction ratios, each truncated. F then becomes the smallest power of
  // two that is at least 2 and not below R: ratios 3 and 2 give R = 3, F = 4 and two halvings.
  const i32 R = static_cast<i32>(MaxZ(static_cast<size_t>(static_cast<float>(ctx->iColDiv) / ctx->iColMul),
                                      static_cast<size_t>(static_cast<float>(ctx->iRowDiv) / ctx->iRowMul)));
  i32 F = 2;
  while (F < R) F *= 2;
  i32 halvings = 0;
  for (i32 f = 1; f < F; f *= 2) ++halvings;

  CensusStereoBuffers buf(ctx->hMem);
  // Room for the nine tables carved out below: two each of H, W, Hs and Ws entries, plus N for
  // dispT. A new table needs this count raised as well.
  const size_t idxEntries = static_cast<size_t>(N) + 2 * static_cast<size_t>(Ws + Hs + W + H);
  u16* idx = static_cast<u16*>(buf.Take(ctx->hMem, 2 * idxEntries));
  const size_t lvl3Bytes = static_cast<size_t>(W) * H + 4 * n + static_cast<size_t>(WB) * HB;
  // Two auxiliary slots and two colour slots, the second of each at half size. A colour slot has
  // four bytes per pixel, three for colour and one for the grey plane behind it.
  const size_t pyrBytes = static_cast<size_t>(WB) * HB + 4 * (static_cast<size_t>(W) * H + (W / 2) * (H / 2)) +
                          static_cast<size_t>(WB / 2) * (HB / 2);
  // One block serves both the pyramid and the finest views, so it takes the larger of the two
  // sizes.
  u8* img = idx ? static_cast<u8*>(buf.Take(ctx->hMem, MaxZ(lvl3Bytes, pyrBytes))) : nullptr;
  u8* weights = img ? static_cast<u8*>(buf.Take(ctx->hMem, 4 * n)) : nullptr;
  u8* V = weights ? static_cast<u8*>(buf.Take(0, n * N)) : nullptr;
  void* A = V ? buf.Take(0, n * N * (pen.tiny ? 1 : 2)) : nullptr;
  i16* scratch = A ? static_cast<i16*>(buf.Take(ctx->hMem, 2 * n)) : nullptr;
  float* acc = scratch ? static_cast<float*>(buf.Take(0, n * N * sizeof(float))) : nullptr;
  // The chained requests stop at the first failure, so testing the last pointer covers them all.
  if (!acc) return VL_NO_MEMORY;

  u16* RowDown = idx;
  u16* ColDown = RowDown + H;
  u16* RowUp = ColDown + W;
  u16* ColUp = RowUp + Hs;
  u16* identRows = ColUp + Ws;
  u16* identCols = identRows + H;
  u16* rowT = identCols + W;
  u16* colT = rowT + Hs;
  u16* dispT = colT + Ws;
  CensusStereo_BuildIndexTables(H, W, Hs, Ws, ctx->iRowDiv, ctx->iRowMul, RowDown, RowUp, ctx->iColDiv,
                                ctx->iColMul, ColDown, ColUp);
  // Coarse scales are matched at every pixel of their own pyramid image, so their row and column
  // maps are the identity. Those images are smaller than the view and use just the front of these
  // tables.
  for (i32 y = 0; y < H; ++y) identRows[y] = static_cast<u16>(y);
  for (i32 x = 0; x < W; ++x) identCols[x] = static_cast<u16>(x);
  u8* const arms[4] = {weights, weights + n, weights + 2 * n, weights + 3 * n};
  i32 st = VL_OK;

  if (S > 1) {
    // Ping-pong pyramid slots: RGB and grey of two sizes, auxiliary of two.
    u8* auxSlot[2] = {img, img + static_cast<size_t>(WB) * HB};
    u8* rgbSlot[2] = {auxSlot[1] + static_cast<size_t>(WB / 2) * (HB / 2), nullptr};
    rgbSlot[1] = rgbSlot[0] + 4 * static_cast<size_t>(W) * H;
    i32 cur = 0;
    i32 h = H, wd = W, hb = HB, wb = WB;
    IntRect reg = *region;
    i32 Ns = N, dMs = dMin;
    CensusStereo_Nv21ToBgr(pool, main->pu8Plane[0], main->iPitch[0], main->pu8Plane[1], main->iPitch[1],
                           rgbSlot[0], 3 * W, H, W);
    // Copied row by row to drop the source pitch, since the pyramid slots are packed.
    for (i32 y = 0; y < HB; ++y)
      MMemCpy(auxSlot[0] + static_cast<size_t>(y) * WB, aux->pu8Plane[0] + static_cast<i64>(y) * aux->iPitch[0],
              WB);
    // One halving of the colour image, the auxiliary view, the region and
    // the window.
    auto halve = [&](bool withGrey) -> i32 {
      const i32 nh = h / 2, nw = wd / 2, nhb = hb / 2, nwb = wb / 2;
      // Checked before anything is written or changed, so a refused halving leaves the current
      // slot and sizes as they were.
      if (nh < 5 || nw < 5 || nwb < 5 || nhb < 5) return VL_BAD_ARG;
      const i32 nxt = 1 - cur;
      i32 r = CensusStereo_PyrDownRgb(pool, rgbSlot[cur], 3 * wd, h, wd, rgbSlot[nxt], 3 * nw, nh, nw);
      if (r == VL_OK) r = CensusStereo_PyrDownGray(pool, auxSlot[cur], wb, hb, wb, auxSlot[nxt], nwb, nhb, nwb);
      if (r != VL_OK) return r;
      // Skipped for intermediate halvings whose image is never matched. The plane goes directly
      // behind the packed colour pixels, where the scale loop looks for it.
      if (withGrey)
        CensusStereo_BgrToGray(pool, rgbSlot[nxt], 3 * nw, rgbSlot[nxt] + 3 * static_cast<size_t>(nw) * nh, nw, nh,
                               nw);
      cur = nxt;
      h = nh;
      wd = nw;
      hb = nhb;
      wb = nwb;
      // The far edges are rebuilt from the halved size and not shifted, because the region must
      // match the image exactly. Left 3 and right 10 become 1 and 4, width 3 like 7 / 2, whereas
      // shifting right would give 5.
      reg.left >>= 1;
      reg.top >>= 1;
      reg.right = reg.left + wd;
      reg.bottom = reg.top + h;
      Ns >>= 1;
      dMs >>= 1;
      return VL_OK;
    };
    // Goes straight to the first coarse scale; only the last step produces the grey plane.
    for (i32 k = 0; k < halvings && st == VL_OK; ++k) st = halve(k == halvings - 1);
    i32 fs = F;
    for (i32 s = 1; s < S && st == VL_OK; ++s) {
      // Repeated halving can use up the disparities: N = 16 with F = 32 leaves 16 >> 5 = 0.
      if (Ns < 1) {
        st = VL_BAD_ARG;
        break;
      }
      const u8* rgb = rgbSlot[cur];
      const u8* grey = rgb + 3 * static_cast<size_t>(wd) * h;
      st = CensusStereo_TransformDriver(pool, ctx->hMem, grey, wd, h, wd, auxSlot[cur], wb, wb, &reg, V, wd * Ns, h,
                                        wd, dMs, Ns, mode, identRows, identCols);
      if (st == VL_OK) {
        const size_t ns = static_cast<size_t>(h) * wd;
        u8* const sArms[4] = {weights, weights + ns, weights + 2 * ns, weights + 3 * ns};
        st = CensusStereo_ColorFilterAggregate(pool, ctx->hMem, rgb, 3 * wd, grey, wd, sArms, wd, V, V, A, wd * Ns, h,
                                               wd, Ns, &pen, ctx->hArenaMem);
      }
      if (st != VL_OK) break;
      // Maps each reduced row to its view row and then to the coarse row. The clamp is needed
      // because halving drops an odd last row: with H = 11 and fs = 2, view row 10 would give row
      // 5 of an image that ends at 4.
      for (i32 j = 0; j < Hs; ++j) rowT[j] = static_cast<u16>(Min(RowUp[j] / fs, h - 1));
      for (i32 i = 0; i < Ws; ++i) colT[i] = static_cast<u16>(Min(ColUp[i] / fs, wd - 1));
      // The same clamp for disparities: with N = 17 and fs = 2, k = 16 gives 8 and is held at 7.
      for (i32 k = 0; k < N; ++k) dispT[k] = static_cast<u16>(Min(k / fs, Ns - 1));
      if (pen.tiny)
        Accumulate(acc, static_cast<const u8*>(A), wd * Ns, Ns, rowT, colT, dispT, Hs, Ws, N, w[s], s == 1);
      else
        Accumulate(acc, static_cast<const i16*>(A), wd * Ns, Ns, rowT, colT, dispT, Hs, Ws, N, w[s], s == 1);
      if (s + 1 < S) {
        // fs must double together with the image, or the tables above would point at the wrong
        // coarse pixels.
        st = halve(true);
        fs *= 2;
      }
    }
    if (st != VL_OK) return st;
  }

  // The finest scale, as at level 3.
  u8* smMain = img;
  u8* smAux = smMain + static_cast<size_t>(W) * H;
  u8* rgb = smAux + static_cast<size_t>(WB) * HB;
  u8* grey = rgb + 3 * n;
  const i32 VPitch = Ws * N;
  st = CensusStereo_BoxMean3x3(pool, main->pu8Plane[0], main->iPitch[0], smMain, W, H, W);
  if (st == VL_OK) st = CensusStereo_BoxMean3x3(pool, aux->pu8Plane[0], aux->iPitch[0], smAux, WB, HB, WB);
  if (st != VL_OK) return st;
  CensusStereo_YuvToRgb(pool, smMain, W, main->pu8Plane[1], main->iPitch[1], H, W, rgb, 3 * Ws, grey, Ws, Hs, Ws,
                        RowUp, ColUp);
  st = CensusStereo_TransformDriver(pool, ctx->hMem, smMain, W, H, W, smAux, WB, WB, region, V, VPitch, Hs, Ws, dMin,
                                    N, mode, RowUp, ColUp);
  if (st == VL_OK)
    st = CensusStereo_ColorFilterAggregate(pool, ctx->hMem, rgb, 3 * Ws, grey, Ws, arms, Ws, V, V, A, VPitch, Hs, Ws,
                                           N, &pen, ctx->hArenaMem);
  if (st == VL_OK)
    st = CensusStereo_CrossGradientMap(pool, ctx->hMem, grey, Ws, arms[0], arms[1], arms[2], arms[3], Ws, ctx->pGuard,
                                       ctx->iGuardPitch, Hs, Ws);
  if (st != VL_OK) return st;
  // With a single scale acc was never filled, so A must be used as it is.
  if (S > 1) {
    if (pen.tiny) Combine(static_cast<u8*>(A), acc, n * N, w[0]);
    else Combine(static_cast<i16*>(A), acc, n * N, w[0]);
  }
  // Nothing below reads acc, the float volume, so its memory is given back before selection.
  buf.Release(acc);

  if (pen.tiny) {
    CensusStereo_SelectWtaU8(pool, static_cast<const u8*>(A), VPitch, ctx->pRawDisp, ctx->iDispPitch, ctx->pConf,
                             ctx->iConfPitch, Hs, Ws, dMin, N);
    // The other view's disparities go to scratch, packed at Ws, for the left-right check.
    CensusStereo_SelectRightU8(pool, static_cast<const u8*>(A), VPitch, scratch, Ws, Hs, Ws, dMin, N, W,
                               AsI16(ColDown), AsI16(ColUp));
  } else {
    CensusStereo_SelectWtaS16(pool, static_cast<const i16*>(A), VPitch, ctx->pRawDisp, ctx->iDispPitch, ctx->pConf,
                              ctx->iConfPitch, Hs, Ws, dMin, N);
    CensusStereo_SelectRightS16(pool, static_cast<const i16*>(A), VPitch, scratch, Ws, Hs, Ws, dMin, N, W,
                                AsI16(ColDown), AsI16(ColUp));
  }
  // The check gets the raw map and this copy separately, so pRawDisp keeps the unchecked
  // selection. One copy of 2 * n bytes relies on the maps being packed, with a pitch of Ws.
  MMemCpy(ctx->pDisp, ctx->pRawDisp, 2 * n);
  // The check's tolerance is the column reduction rounded to nearest: 5 over 2 gives (5 + 1) / 2 =
  // 3.
  const i32 tol = (ctx->iColDiv + ctx->iColMul / 2) / ctx->iColMul;
  CensusStereo_LRCheckMap(pool, ctx->pRawDisp, scratch, ctx->pDisp, Ws, Hs, Ws, dMin, N, tol, W, ColDown, ColUp);
  st = CensusStereo_CleanupLevel3(ctx, pool, arms, Ws);
  if (st != VL_OK) return st;
  return CensusStereo_PointPairStage(ctx, pool, main->pu8Plane[0], main->iPitch[0], H, W, RowDown, ColDown, 2);
}
