// Correction-plane refinement and the final luma fusion: each correction
// plane smoothed by a guided filter steered by its own frame, exact values
// kept where the picture is flat, seams around ghosts repaired, skies
// smoothed, the ghost weights normalised and the corrected frames fused.
// With deferred alignment trouble a single-frame result is made instead.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_convert.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "hdrpipe/hdr_gfbands.h"
#include "hdrpipe/seg/hdr_ccl.h"
#include "platform/mmem.h"

namespace {

// The dark plane's coefficient pass uses the same radius and epsilon as the plane filters, so its
// coefficients are made at the same scale as the smoothed corrections.
constexpr i32 kGuideRadius = 16;
constexpr double kGuideEps = 4.0;

inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }
inline i32 Clip(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The blocks one call takes, released on every way out.
struct Taken {
  MemHandle mem;
  // Room for 12 blocks with no bound check in Get. RefineCorrections takes seven and SeamRepair
  // five, so a stage that needs more than 12 must enlarge this first.
  void* p[12] = {};
  i32 n = 0;
  explicit Taken(MemHandle m) : mem(m) {}
  void* Get(size_t bytes) {
    void* b = MMemAlloc(mem, bytes);
    // A failed allocation is not recorded, so callers can ask for several blocks, test them
    // together and return, and the destructor frees just those obtained.
    if (b) p[n++] = b;
    return b;
  }
  ~Taken() {
    for (i32 i = 0; i < n; ++i) MMemFree(mem, p[i]);
  }
};

// Roughness |p - left| + |p - right| + |p - up| + |p - down| (edges
// replicated), capped at 255, of a plane of W elements per row.
void Roughness(const i16* p, u8* out, i32 W, i32 H, i32 outPitch) {
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i32 v = p[y * W + x];
      // The clamped index makes a missing neighbour equal to the pixel itself, so it adds 0. For v
      // = 10 with neighbours 12, 9, 10 and 14 the sum is 2 + 1 + 0 + 4 = 7.
      const i32 l = p[y * W + Max(x - 1, 0)], r = p[y * W + Min(x + 1, W - 1)];
      const i32 u = p[Max(y - 1, 0) * W + x], d = p[Min(y + 1, H - 1) * W + x];
      out[y * outPitch + x] = static_cast<u8>(Min(std::abs(v - l) + std::abs(v - r) + std::abs(v - u) + std::abs(v - d), 255));
    }
}

// Mixes plane F toward U by (64 - k) / 64, k = rule(m).
template <typename K>
void MixBack(i16* F, const i16* U, const u8* m, i32 W, i32 H, i32 P, K kOf) {
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      // k must lie in 0..64: 64 keeps F and 0 gives U. With U = 10, F = 20 and k = 48 the sum is
      // 160 + 960 + 32 = 1152, and the shift gives 18. The mask has P bytes per row, the planes W
      // elements.
      const i32 k = kOf(m[y * P + x]);
      const size_t o = static_cast<size_t>(y) * W + x;
      F[o] = static_cast<i16>((U[o] * (64 - k) + F[o] * k + 32) >> 6);
    }
}

void Identity256(u16* c) {
  for (i32 v = 0; v < 256; ++v) c[v] = static_cast<u16>(v);
}

// Removes labelled components of F below minArea; copies those above
// bigArea into G (when given). 4 when the labelling cannot be made.
i32 SortComponents(MemHandle mem, u8* F, u8* G, i32 W, i32 H, i32 P, i32 capacity, i64 minArea, i64 bigArea) {
  HdrCclMap map;
  memset(&map, 0, sizeof(map));
  if (HdrCcl_Create(mem, &map, 0, 0, W, H, P, H, capacity) != 0) return HDRF_ERR_NOMEM;
  // From here on the map has to be destroyed on both ways out, including the failed labelling
  // below.
  const i32 count = HdrCcl_Label(mem, &map, F, 8, 255, 1);
  if (count < 0) {
    HdrCcl_Destroy(mem, &map);
    return HDRF_ERR_NOMEM;
  }
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      // Labels are stored W per row while the masks use pitch P. Label 0 is background, and label
      // n has its area in components[n - 1].
      const i32 lab = map.labels[y * W + x];
      if (lab <= 0 || lab > count) continue;
      const i64 area = map.components[lab - 1].area;
      if (area < minArea) F[y * P + x] = 0;
      // G is only ever set here, never cleared, so the caller zeroes it first. The area tests are
      // strict: a component of exactly minArea stays in F, and one of exactly bigArea is not
      // copied.
      if (G && area > bigArea) G[y * P + x] = 255;
    }
  HdrCcl_Destroy(mem, &map);
  return HDRF_OK;
}

struct Geometry {
  // Size and luma pitch of work frame 0. Masks and weight planes are walked with P elements per
  // row, correction planes with W, so an offset for one kind does not fit the other when P differs
  // from W.
  i32 W, H, P;
};

// Sky smoothing of one correction plane (B7). first: the pass that grows
// the sky seed from the flat regions.
i32 SmoothSky(MemHandle mem, HdrFrontContext* ctx, i16* corr, const ImageFrame* texFrame, bool first, u8* S, u8* F,
              u8* G, u8* T, i16* blur, const Geometry& g) {
  // Builds a sky mask S, finds fine texture T inside it, and blends corr toward a blurred copy
  // where T is strong. S, F, G, T and blur are caller's scratch; with first unset, F and G are not
  // touched.
  const i32 W = g.W, H = g.H, P = g.P;
  const ImageFrame* ref = ctx->apWorkFrame[ctx->iRefIdx];
  const u8* Y = ref->pu8Plane[0];
  const u8* U = ref->pu8Plane[1];
  const u8* V = ref->pu8Plane[2];
  const i32 PY = ref->iPitch[0], PU = ref->iPitch[1], PV = ref->iPitch[2];
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i32 u = U[y * PU + x] - 128, v = V[y * PV + x] - 128;
      // Bright pixels pass on luma alone, and a raised U lowers the luma needed. With Y = 150, u =
      // 12 and v = -4 the sum is 150 + 8 + 36 = 194, which is enough.
      S[y * P + x] = (Y[y * PY + x] + ((std::abs(u) + std::abs(v)) >> 1) + 3 * u >= 193) ? 255 : 0;
    }
  if (first) {
    // Flat regions: the complement of the dilated edge map.
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const i32 a = Y[Max(y - 1, 0) * PY + x] - Y[Min(y + 1, H - 1) * PY + x];
        const i32 b = Y[y * PY + Max(x - 1, 0)] - Y[y * PY + Min(x + 1, W - 1)];
        F[y * P + x] = (std::abs(a) + std::abs(b) > 32) ? 255 : 0;
      }
    // Widening the edges before inverting keeps flat regions clear of them. The erosion and
    // dilation by 3 that follow remove flat strips too narrow to be a region and restore the size
    // of the rest.
    HdrMask_Dilate(F, P, W, H, 2);
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) F[y * P + x] = F[y * P + x] ? 0 : 255;
    HdrMask_Erode(F, P, W, H, 3);
    HdrMask_Dilate(F, P, W, H, 3);
    memset(G, 0, static_cast<size_t>(P) * H);
    const i64 area = static_cast<i64>(W) * H;
    // For 600 x 400 pixels, regions under 8000 pixels leave F and those over 12000 also enter G.
    // The sizes between stay in F alone and must pass the stricter brightness test below.
    if (SortComponents(mem, F, G, W, H, P, 255, area / 30, area / 20) != 0) return HDRF_ERR_NOMEM;
    HdrMask_Dilate(F, P, W, H, 4);
    HdrMask_Dilate(G, P, W, H, 2);
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const i32 yy = Y[y * PY + x], u = U[y * PU + x] - 128;
        // A region in F needs luma 141 or more. The largest ones may be much darker, as a luma of
        // 80 with u = 10 gives 100 and passes.
        if ((F[y * P + x] && yy >= 141) || (G[y * P + x] && yy + 2 * std::abs(u) > 96)) S[y * P + x] = 255;
      }
    // Dilating and then eroding by the same amount closes small holes in the grown mask without
    // widening it overall.
    HdrMask_Dilate(S, P, W, H, 2);
    HdrMask_Erode(S, P, W, H, 2);
  }
  // Texture inside the sky.
  const u8* L = texFrame->pu8Plane[0];
  const i32 PL = texFrame->iPitch[0];
  memset(T, 0, static_cast<size_t>(P) * H);
  // The test reads two pixels to each side, so a frame of two pixels is left out and keeps the
  // zero from the memset.
  for (i32 y = 2; y < H - 2; ++y)
    for (i32 x = 2; x < W - 2; ++x) {
      const i32 v = L[y * PL + x];
      const i32 c = std::abs(v - L[y * PL + x - 1]) + std::abs(v - L[y * PL + x + 1]) +
                    std::abs(v - L[(y - 1) * PL + x]) + std::abs(v - L[(y + 1) * PL + x]);
      const i32 far = std::abs(L[(y - 2) * PL + x] - L[(y + 2) * PL + x]) + std::abs(L[y * PL + x - 2] - L[y * PL + x + 2]);
      // Comparing near and far differences separates fine texture from a plain slope. A ramp of 10
      // per column gives c = 20 and far = 40 and is rejected; a dot 10 above its surroundings
      // gives c = 40 and far = 0 and is marked.
      if (c > 16 && c > 2 * far && v < 192 && S[y * P + x]) T[y * P + x] = 255;
    }
  HdrMask_Dilate(T, P, W, H, 3);
  HdrMask_Erode(T, P, W, H, 3);
  // Specks under 50 pixels are dropped. With no G the last argument has no effect.
  if (SortComponents(mem, T, nullptr, W, H, P, 256, 50, 0) != 0) return HDRF_ERR_NOMEM;
  HdrMask_Dilate(T, P, W, H, 2);
  // The blur turns the hard mask into a ramp, so that the smoothing below fades out instead of
  // ending in a visible step.
  if (HdrBoxBlur_U8(mem, T, W, H, P, 2, 1) != 0) return HDRF_ERR_NOMEM;
  memcpy(blur, corr, sizeof(i16) * W * H);
  if (HdrBoxBlur_U16(mem, blur, W, H, W, 8, 1) != 0) return HDRF_ERR_NOMEM;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i32 m = T[y * P + x];
      if (m <= 128) continue;
      const size_t o = static_cast<size_t>(y) * W + x;
      // The upper half of the mask range becomes the blend weight: m = 192 gives a = 128, an even
      // mix, and m = 255 gives 254 of 256. Values up to 128 leave the correction untouched.
      const i32 a = 2 * (m - 128);
      corr[o] = static_cast<i16>((corr[o] * (256 - a) + a * blur[o] + 128) >> 8);
    }
  return HDRF_OK;
}

// Neutralises corrections, shifts and displacements, gives one frame the full weight and converts
// that frame again as the result. It runs before the stage's plane checks, so it tests the planes
// itself.
i32 Fallback(MemHandle mem, HdrFrontContext* ctx, const Geometry& g) {
  u16* C = static_cast<u16*>(ctx->pu16GhostGridC);
  if (!C) return HDRF_OK;
  const i32 W = g.W, H = g.H, P = g.P;
  const i32 gw = ctx->iGridColsPad, gh = ctx->iGridRowsPad;
  const size_t N = static_cast<size_t>(gw) * gh;
  // The three grids share one block of 3 * N elements that starts at C. A and B are views into it
  // and must not be freed on their own.
  ctx->pu16GhostGridA = C + N;
  ctx->pu16GhostGridB = C + 2 * N;
  // 256 is neutral for the curve path because the fusion subtracts 256 again: a curve value of 100
  // plus 256 comes out as 100.
  const i16 u = static_cast<i16>(ctx->iBayerMode ? 128 : 256);
  const size_t WH = static_cast<size_t>(W) * H;
  for (i16* pl : {ctx->pi16CorrRef, ctx->pi16CorrDark, ctx->pi16CorrBright})
    if (pl)
      for (size_t i = 0; i < WH; ++i) pl[i] = u;
  for (i16* pl : ctx->api16CorrExtra)
    if (pl) memset(pl, 0, WH * sizeof(i16));
  if (ctx->pi16GridAux) memset(ctx->pi16GridAux, 0, N * sizeof(i16));

  // Base frame: the brightest unless its top levels (186 and above) hold
  // half of its pixels or more, or the scene is of another kind.
  u64 T = 0, S = 0;
  // Without a histogram T stays 0 and the reference is used. With T = 1000, S = 499 still selects
  // the brightest frame, while S = 500 does not.
  if (const u32* h = ctx->apu32Hist[ctx->iBrightIdx])
    for (i32 v = 0; v < 256; ++v) {
      T += h[v];
      if (v >= 186) S += h[v];
    }
  const i16 sc = ctx->i16SceneCode;
  const bool sceneOk = sc == 0 || sc == 5 || sc == 8 || sc == 9;
  const i32 k = (sceneOk && T > 0 && 2 * S < T) ? ctx->iBrightIdx : ctx->iRefIdx;

  memset(ctx->aiShift, 0, sizeof(ctx->aiShift));
  const size_t disp = static_cast<size_t>(Max(ctx->iDispCols, 0)) * Max(ctx->iDispRows, 0);
  for (i32 i = 0; i < ctx->iFrameCount && i < 3; ++i) {
    if (ctx->api32DispX[i]) memset(ctx->api32DispX[i], 0, disp * sizeof(i32));
    if (ctx->api32DispY[i]) memset(ctx->api32DispY[i], 0, disp * sizeof(i32));
  }
  // The two selectors differ because the argument orders differ: the 16-bit calls pass the
  // reference plane first, the 8-bit call passes it second. The brightest is third in both.
  const i32 sel16 = k == ctx->iRefIdx ? 0 : 2, sel8 = k == ctx->iRefIdx ? 1 : 2;
  HdrFront_SelectWeight16(reinterpret_cast<i16*>(C), reinterpret_cast<i16*>(C + N), reinterpret_cast<i16*>(C + 2 * N),
                          gw, gh, sel16);
  HdrFront_SelectWeight16(ctx->pi16WeightRef, ctx->pi16WeightDark, ctx->pi16WeightBright, P, H, sel16);
  if (ctx->pu8WeightDark && ctx->pu8WeightRef && ctx->pu8WeightBright)
    HdrFront_SelectWeight8(ctx->pu8WeightDark, ctx->pu8WeightRef, ctx->pu8WeightBright, P, H, sel8);

  if (ctx->pSrcFrames && ctx->apWorkFrame[k]) {
    // The chosen frame is converted from its source again with the fallback gains, overwriting the
    // work frame, before it is copied to the result.
    const i32 rc = HdrConvert_ToWorkFormat(&ctx->pSrcFrames[k], ctx->apWorkFrame[k], nullptr, 8, &ctx->stFallbackGains);
    if (rc == HDRF_ERR_NOMEM) return HDRF_ERR_NOMEM;
    if (ctx->pWorkYuv) HdrImage_Copy(ctx->pWorkYuv, ctx->apWorkFrame[k]);
  }
  if (!ctx->pu16RefCurve) {
    // One block holds both curves, with the dark one at offset 256, so only the start of the block
    // may be freed. Curves that already exist are reused, and then just the reference one is reset
    // below.
    u16* curves = static_cast<u16*>(MMemAlloc(mem, 512 * sizeof(u16)));
    if (!curves) return HDRF_ERR_NOMEM;
    ctx->pu16RefCurve = curves;
    ctx->pu16DarkCurve = curves + 256;
    Identity256(ctx->pu16DarkCurve);
  }
  Identity256(ctx->pu16RefCurve);
  ctx->iToneLevel += 20;
  // Cleared after the last step that can fail, so a return of 4 leaves the deferred status set.
  ctx->lDeferredStatus = 0;
  return HDRF_OK;
}

}  // namespace

extern "C" {

// The value 255 does not fit a byte fill of 16-bit elements, hence the loop. A selector outside
// 0..2 sets all three planes to 0.
i32 HdrFront_SelectWeight16(i16* a, i16* b, i16* c, i32 rowLength, i32 rows, i32 selector) {
  if (!a || !b || !c) return HDRF_OK;
  const size_t n = static_cast<size_t>(rowLength) * rows;
  i16* pl[3] = {a, b, c};
  for (i32 i = 0; i < 3; ++i)
    for (size_t e = 0; e < n; ++e) pl[i][e] = static_cast<i16>(i == selector ? 255 : 0);
  return HDRF_OK;
}

void HdrFront_SelectWeight8(u8* a, u8* b, u8* c, i32 rowLength, i32 rows, i32 selector) {
  if (!a || !b || !c) return;
  const size_t n = static_cast<size_t>(rowLength) * rows;
  memset(a, selector == 0 ? 255 : 0, n);
  memset(b, selector == 1 ? 255 : 0, n);
  memset(c, selector == 2 ? 255 : 0, n);
}

// Each target mix follows the plane's own blurred roughness. The planes are changed in place, so a
// caller that must survive a failure passes copies, as RefineCorrections does with its snapshots.
i32 HdrFront_SeamRepair(MemHandle mem, i16* a, const i16* aTarget, i16* b, const i16* bTarget, const i16* weightA,
                        const i16* weightB, i32 W, i32 H, i32 weightPitch) {
  Taken t(mem);
  const size_t n = static_cast<size_t>(W) * H;
  u8* MA = static_cast<u8*>(t.Get(n));
  u8* MB = static_cast<u8*>(t.Get(n));
  u8* scratch = static_cast<u8*>(t.Get(n));
  u8* GA = static_cast<u8*>(t.Get(n));
  u8* GB = static_cast<u8*>(t.Get(n));
  if (!MA || !MB || !scratch || !GA || !GB) return HDRF_ERR_NOMEM;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      MA[y * W + x] = weightA[y * weightPitch + x] > 127 ? 255 : 0;
      MB[y * W + x] = weightB[y * weightPitch + x] > 127 ? 255 : 0;
    }
  for (u8* M : {MA, MB}) {
    // The erosion needs the mask as it was before the dilation, so the copy comes first. Removing
    // the eroded core from the dilated mask leaves a ring around the seam, 16 outward and 8
    // inward.
    memcpy(scratch, M, n);
    HdrMask_Erode(scratch, W, W, H, 8);
    HdrMask_Dilate(M, W, W, H, 16);
    for (size_t i = 0; i < n; ++i)
      if (scratch[i]) M[i] = 0;
  }
  // Plane a is also repaired along the seams of the second weight. Plane b has no such limit and
  // follows its roughness everywhere.
  for (size_t i = 0; i < n; ++i)
    if (MB[i]) MA[i] = 255;
  Roughness(a, GA, W, H, W);
  if (HdrBoxBlur_U8(mem, GA, W, H, W, 3, 3) != 0) return HDRF_ERR_NOMEM;
  for (size_t i = 0; i < n; ++i) {
    if (!MA[i]) continue;
    // Roughness of 64 or more takes the target outright. With a = 300, target 260 and tt = 16 the
    // sum is 14400 + 4160 + 32 = 18592, and the shift gives 290.
    const i32 tt = Min(GA[i], 64);
    a[i] = static_cast<i16>((a[i] * (64 - tt) + tt * aTarget[i] + 32) >> 6);
  }
  Roughness(b, GB, W, H, W);
  // A failure here returns after a has already been changed.
  if (HdrBoxBlur_U8(mem, GB, W, H, W, 3, 1) != 0) return HDRF_ERR_NOMEM;
  for (size_t i = 0; i < n; ++i) {
    const i32 tt = Min(GB[i], 64);
    b[i] = static_cast<i16>((b[i] * (64 - tt) + tt * bTarget[i] + 32) >> 6);
  }
  return HDRF_OK;
}

// Size and weight pitch come from work frame 0, while each frame's luma is read with its own
// pitch. The curves are required only outside Bayer mode, where the raw bytes are used instead.
i32 HdrFront_FuseLuma(MemHandle mem, HdrFrontContext* ctx) {
  (void)mem;
  if (!ctx || !ctx->apWorkFrame[0] || !ctx->pWorkYuv) return HDRF_ERR_ARG;
  const i32 W = ctx->apWorkFrame[0]->iWidth, H = ctx->apWorkFrame[0]->iHeight, P = ctx->apWorkFrame[0]->iPitch[0];
  const ImageFrame* fR = ctx->apWorkFrame[ctx->iRefIdx];
  const ImageFrame* fD = ctx->apWorkFrame[ctx->iDarkIdx];
  const ImageFrame* fB = ctx->apWorkFrame[ctx->iBrightIdx];
  const i16* Wr = ctx->pi16WeightRef;
  const i16* Wd = ctx->pi16WeightDark;
  const i16* Wb = ctx->pi16WeightBright;
  if (!fR || !fD || !fB || !Wr || !Wd || !Wb || !ctx->pi16CorrRef || !ctx->pi16CorrDark || !ctx->pi16CorrBright)
    return HDRF_ERR_ARG;
  const bool bayer = ctx->iBayerMode != 0;
  if (!bayer && (!ctx->pu16RefCurve || !ctx->pu16DarkCurve)) return HDRF_ERR_ARG;
  // Removes the 256 offset of the corrections and limits the result to a byte: 100 + 280 = 380
  // gives 124, and sums below 256 give 0.
  auto c = [](i32 v) { return v < 256 ? 0 : (v > 511 ? 255 : v - 256); };
  u8* Y = ctx->pWorkYuv->pu8Plane[0];
  const i32 PY = ctx->pWorkYuv->iPitch[0];
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * P + x, ow = static_cast<size_t>(y) * W + x;
      const i32 wr = Wr[o], wd = Wd[o], wb = Wb[o];
      // The clip bounds the index into the reciprocal table to 0..768.
      const i32 s = Clip(wr + wd + wb, 0, 768);
      const i64 q = ctx->pi32Recip ? ctx->pi32Recip[s] : (s > 0 ? (32768 + s / 2) / s : 0);
      const i32 R = fR->pu8Plane[0][y * fR->iPitch[0] + x];
      const i32 D = fD->pu8Plane[0][y * fD->iPitch[0] + x];
      const i32 B = fB->pu8Plane[0][y * fB->iPitch[0] + x];
      const i32 r = c((bayer ? R : ctx->pu16RefCurve[R]) + ctx->pi16CorrRef[ow]);
      const i32 d = c((bayer ? D : ctx->pu16DarkCurve[D]) + ctx->pi16CorrDark[ow]);
      const i32 b = c(B + ctx->pi16CorrBright[ow]);
      // q is about 32768 / s, so the shift by 15 completes the division. With wr = wd = 128 and wb
      // = 0, q is 128, and r = 100 with d = 60 gives 80.
      const i64 v = (d * (wd * q) + r * (wr * q) + b * (wb * q)) >> 15;
      // The rounded q can overshoot: s = 500 gives q = 66, and three values of 255 then come out
      // as 256, so the upper limit is needed.
      Y[y * PY + x] = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return HDRF_OK;
}

// The step order matters. The snapshots C1 to C3 are taken before any filter and later serve as
// the less smoothed side of the mixes, and the weights are normalised only after the masks have
// been derived from them.
i32 HdrFront_RefineCorrections(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->apWorkFrame[0]) return HDRF_ERR_ARG;
  const Geometry g{ctx->apWorkFrame[0]->iWidth, ctx->apWorkFrame[0]->iHeight, ctx->apWorkFrame[0]->iPitch[0]};
  if (ctx->lDeferredStatus != 0) return Fallback(mem, ctx, g);
  const i32 W = g.W, H = g.H, P = g.P;
  const ImageFrame* fR = ctx->apWorkFrame[ctx->iRefIdx];
  const ImageFrame* fD = ctx->apWorkFrame[ctx->iDarkIdx];
  const ImageFrame* fB = ctx->apWorkFrame[ctx->iBrightIdx];
  i16* cR = ctx->pi16CorrRef;
  i16* cD = ctx->pi16CorrDark;
  i16* cB = ctx->pi16CorrBright;
  i16* Wr = ctx->pi16WeightRef;
  i16* Wd = ctx->pi16WeightDark;
  i16* Wb = ctx->pi16WeightBright;
  if (!fR || !fD || !fB || !cR || !cD || !cB || !Wr || !Wd || !Wb) return HDRF_ERR_ARG;
  const size_t WH = static_cast<size_t>(W) * H, PH = static_cast<size_t>(P) * H;
  // Leaves room for the one-element border that HdrFront_PrepareCorrectionRows adds in place.
  // Until then the rows are W elements long.
  const size_t padded = static_cast<size_t>(W + 2) * (H + 2);

  // Every block is taken before anything changes, so a 4 leaves the
  // context as it was.
  Taken t(mem);
  u8* E = static_cast<u8*>(t.Get(PH));
  i16* C0 = static_cast<i16*>(t.Get(4 * WH * sizeof(i16)));
  i16* G = static_cast<i16*>(t.Get(PH * sizeof(i16)));
  u8* m = static_cast<u8*>(t.Get(PH));
  u8* sk[3] = {static_cast<u8*>(t.Get(PH)), static_cast<u8*>(t.Get(PH)), static_cast<u8*>(t.Get(PH))};
  // Taken outside Taken because the context will own it, which is why the failure path frees it by
  // hand.
  i16* coef = static_cast<i16*>(MMemAlloc(mem, 6 * padded * sizeof(i16)));
  if (!E || !C0 || !G || !m || !sk[0] || !sk[1] || !sk[2] || !coef) {
    MMemFree(mem, coef);
    return HDRF_ERR_NOMEM;
  }
  memset(coef, 0, 6 * padded * sizeof(i16));
  // The old block goes only once its replacement is in hand. pu32CoefB points into the same block
  // and is released with it.
  if (ctx->pi16CoefA) MMemFree(mem, ctx->pi16CoefA);
  ctx->pi16CoefA = coef;
  ctx->pu32CoefB = reinterpret_cast<u32*>(coef + padded);
  i16* C1 = C0 + WH;
  i16* C2 = C0 + 2 * WH;
  i16* C3 = C0 + 3 * WH;
  memcpy(C1, cR, WH * sizeof(i16));
  memcpy(C2, cD, WH * sizeof(i16));
  memcpy(C3, cB, WH * sizeof(i16));
  const u8* R = fR->pu8Plane[0];
  const u8* D = fD->pu8Plane[0];
  const i32 PR = fR->iPitch[0], PD = fD->iPitch[0];
  auto guided = [&](const ImageFrame* guide, i16* plane) {
    // C0 keeps the unfiltered input after the call, and the step that restores exact values relies
    // on this. Later users of C0 overwrite it.
    memcpy(C0, plane, WH * sizeof(i16));
    return HdrGuidedFilter_ApplyEx(mem, guide, C0, kGuideRadius, nullptr, plane, 1, W, kGuideEps);
  };

  // B2, B3: reference correction, exact values kept on flat, ghost-free areas.
  if (guided(fR, cR) == HDRF_ERR_NOMEM) return HDRF_ERR_NOMEM;
  // The blur works on a copy because the raw dark weight is still needed by the later masks and
  // the fusion.
  memcpy(G, Wd, PH * sizeof(i16));
  if (HdrBoxBlur_U16(mem, G, W, H, P, 5, 2) != 0) return HDRF_ERR_NOMEM;
  memset(E, 0, PH);
  for (i32 y = 1; y < H - 1; ++y)
    for (i32 x = 1; x < W - 1; ++x) {
      const i32 v = std::abs(R[y * PR + x - 1] - R[y * PR + x + 1]) + std::abs(R[(y - 1) * PR + x] - R[(y + 1) * PR + x]);
      E[y * P + x] = v > 32 ? 255 : 0;
    }
  // Eroding first drops isolated edge pixels; the dilation then spreads what is left into a margin
  // where the filtered value stays.
  HdrMask_Erode(E, P, W, H, 1);
  HdrMask_Dilate(E, P, W, H, 5);
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      if (E[y * P + x] || G[y * P + x] >= 32) continue;
      const size_t o = static_cast<size_t>(y) * W + x;
      const i32 orig = C0[o];
      i32 f = cR[o];
      // Small filter changes are undone and larger ones kept. For an original of 300, a filtered
      // 301 returns to 300, 302 becomes 301 and 303 stays.
      if (std::abs(orig - f) <= 1) f = orig;
      if (std::abs(orig - f) == 2) f = (orig + f) >> 1;
      cR[o] = static_cast<i16>(f);
    }

  // B4: dark correction; bright parts of the dark frame keep their exact value.
  if (HdrBoxBlur_U16(mem, cD, W, H, W, 8, 1) != 0) return HDRF_ERR_NOMEM;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * W + x;
      // Up to luma 128 the blurred correction is used alone, 160 mixes evenly, and from 191 on the
      // weight is 63 of 64 for the exact value.
      const i32 a = Min(Max(D[y * PD + x] - 128, 0), 63);
      cD[o] = static_cast<i16>((a * C2[o] + cD[o] * (64 - a) + 32) >> 6);
    }
  if (guided(fD, cD) == HDRF_ERR_NOMEM) return HDRF_ERR_NOMEM;
  // A second pass over the smoothed plane leaves the linear coefficients that the mix below
  // adjusts together with cD.
  if (HdrGuidedFilter_ApplyExCoef(mem, fD, cD, kGuideRadius, nullptr, ctx->pi16CoefA,
                                  reinterpret_cast<i32*>(ctx->pu32CoefB), 1, W, static_cast<float>(kGuideEps)) ==
      HDRF_ERR_NOMEM)
    return HDRF_ERR_NOMEM;

  // B5: bright correction and the seam repairs.
  if (guided(fB, cB) == HDRF_ERR_NOMEM) return HDRF_ERR_NOMEM;
  // The snapshots themselves are repaired, not the filtered planes, so that mixing back does not
  // bring rough seams into the result.
  if (HdrFront_SeamRepair(mem, C1, cR, C3, cB, Wr, Wb, W, H, P) != 0) return HDRF_ERR_NOMEM;
  Roughness(C2, m, W, H, P);
  if (HdrBoxBlur_U8(mem, m, W, H, P, 3, 1) != 0) return HDRF_ERR_NOMEM;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * W + x;
      const i32 tt = Min(m[y * P + x], 64);
      C2[o] = static_cast<i16>((C2[o] * (64 - tt) + tt * cD[o] + 32) >> 6);
    }

  // B6: mixing back.
  const auto k1 = [](i32 v) { return Max((v >> 1) - 64, 0); };
  // The edge map is no longer needed, so its block is reused, here and again as the texture mask
  // of the sky passes.
  u8* scratch = E;
  // Marks pixels where the reference weight is 0 and the dark weight is at most 15. After
  // dilation, dark pixels there that the bright mask also covers return to the snapshot.
  for (size_t i = 0; i < PH; ++i) scratch[i] = ((Wd[i] > 15 ? 256 : Wr[i]) == 0) ? 255 : 0;
  HdrMask_Dilate(scratch, P, W, H, 16);
  memset(m, 255, PH);
  const i32 darkLim = static_cast<i32>(ctx->uDarkLimit) + 31;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x)
      if (scratch[y * P + x] && R[y * PR + x] <= darkLim && ctx->pu8BrightMask && ctx->pu8BrightMask[y * P + x])
        m[y * P + x] = 0;
  if (ctx->pu8GhostMaskBrightLow) {
    // The dilation runs on a copy, which leaves the context's ghost mask unchanged.
    memcpy(scratch, ctx->pu8GhostMaskBrightLow, PH);
    HdrMask_Dilate(scratch, P, W, H, 16);
    for (size_t i = 0; i < PH; ++i)
      if (scratch[i]) m[i] = 0;
  }
  if (HdrBoxBlur_U8(mem, m, W, H, P, 16, 2) != 0) return HDRF_ERR_NOMEM;
  MixBack(cR, C1, m, W, H, P, k1);

  for (size_t i = 0; i < PH; ++i) {
    i32 w = Wd[i];
    // With no black dark ghosts flagged, a bright weight above 15 counts like a dark one, so the
    // filtered dark correction is kept there too.
    if (ctx->iGhostDarkBlack == 0 && Wb[i] > 15) w = 256;
    m[i] = w > 0 ? 255 : 0;
  }
  HdrMask_Erode(m, P, W, H, 4);
  HdrMask_Dilate(m, P, W, H, 4);
  if (HdrBoxBlur_U8(mem, m, W, H, P, 16, 1) != 0) return HDRF_ERR_NOMEM;
  u32* cb = ctx->pu32CoefB;
  const i16* ca = ctx->pi16CoefA;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * W + x;
      const i32 k = k1(m[y * P + x]);
      cD[o] = static_cast<i16>((C2[o] * (64 - k) + cD[o] * k + 32) >> 6);
      // Finds the offset that makes (ca * D + cb) >> 10 return the snapshot value at this pixel.
      // With C2 = 260, ca = 512 and D = 100 it is 266240 - 51200 = 215040, and adding 51200 back
      // gives 260 after the shift.
      const i64 exact = (static_cast<i64>(C2[o]) << 10) - static_cast<i64>(ca[o]) * D[y * PD + x];
      // The offset is mixed with the same k as cD, so plane and coefficients stay in step. It is
      // stored as signed bits in an unsigned plane, hence the cast through i32.
      const i64 mixed = ((exact * (64 - k) + k * static_cast<i64>(static_cast<i32>(cb[o]))) + 32) >> 6;
      cb[o] = static_cast<u32>(static_cast<i32>(mixed));
    }

  // Halving fits a weight of 256 into a byte as 128, which the rule below turns into 64, the
  // filtered value alone. A steady weight of 128 gives 64 and so k = 0, the snapshot.
  for (size_t i = 0; i < PH; ++i) m[i] = static_cast<u8>(Clip(Wb[i] >> 1, 0, 255));
  if (HdrBoxBlur_U8(mem, m, W, H, P, 8, 1) != 0) return HDRF_ERR_NOMEM;
  MixBack(cB, C3, m, W, H, P, [](i32 v) { return Min(Max(v - 64, 0), 64); });

  // B7: skies, first for the reference correction, then for the bright one.
  if (SmoothSky(mem, ctx, cR, fR, true, sk[0], sk[1], sk[2], E, C0, g) != 0) return HDRF_ERR_NOMEM;
  if (SmoothSky(mem, ctx, cB, fB, false, sk[0], sk[1], sk[2], E, C0, g) != 0) return HDRF_ERR_NOMEM;

  // B7a: textured bright areas of the reference correction.
  u8* T = sk[1];
  u8* M = sk[2];
  for (i32 y = 0; y < H; ++y) memcpy(T + y * P, R + y * PR, W);
  if (HdrBoxBlur_U8(mem, T, W, H, P, 4, 1) != 0) return HDRF_ERR_NOMEM;
  const u8* RU = fR->pu8Plane[1];
  const i32 PRU = fR->iPitch[1];
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      // T holds the blurred luma until this line replaces it with the texture test, so the
      // comparison must read it first.
      T[y * P + x] = std::abs(R[y * PR + x] - T[y * P + x]) > 1 ? 255 : 0;
      M[y * P + x] = (Wr[y * P + x] > 128 && R[y * PR + x] > 128 && RU[y * PRU + x] > 128) ? 255 : 0;
    }
  HdrMask_Dilate(T, P, W, H, 6);
  HdrMask_Erode(T, P, W, H, 4);
  HdrMask_Erode(M, P, W, H, 2);
  HdrMask_Dilate(M, P, W, H, 2);
  // The opening by 2 removes specks, and this further erosion pulls the mask inward so that the
  // blur below fades out mostly within the area.
  HdrMask_Erode(M, P, W, H, 8);
  for (size_t i = 0; i < PH; ++i)
    if (!T[i]) M[i] = 0;
  if (HdrBoxBlur_U8(mem, M, W, H, P, 8, 1) != 0) return HDRF_ERR_NOMEM;
  memcpy(C0, cR, WH * sizeof(i16));
  if (HdrBoxBlur_U16(mem, C0, W, H, W, 8, 1) != 0) return HDRF_ERR_NOMEM;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * W + x;
      // Differences of one level are left as they are; larger ones move toward the blur by the
      // feathered mask, at most 255 of 256.
      if (std::abs(cR[o] - C0[o]) <= 1) continue;
      const i32 mm = M[y * P + x];
      cR[o] = static_cast<i16>((mm * C0[o] + cR[o] * (256 - mm) + 128) >> 8);
    }

  // B7b: weight normalisation.
  for (size_t i = 0; i < PH; ++i) {
    i32 wd = Clip(Wd[i], 0, 256), wb = Clip(Wb[i], 0, 256), wr = Wr[i];
    if (wr + wb > 256) {
      const i32 s = wr + wd + wb;
      if (s == 0) {
        wr = 255;
      } else {
        // The three results are computed from the old values before any is replaced. For wr = 256,
        // wd = 0 and wb = 128, s is 384 and the new weights are 171, 0 and 85, which sum to 256.
        const i32 nd = (s / 2 + 256 * wd) / s, nb = (s / 2 + 256 * wb) / s, nr = (s / 2 + 256 * wr) / s;
        wd = nd, wb = nb, wr = nr;
      }
    }
    Wd[i] = static_cast<i16>(wd);
    Wb[i] = static_cast<i16>(wb);
    Wr[i] = static_cast<i16>(wr);
  }

  // B8.
  return HdrFront_FuseLuma(mem, ctx);
}

}  // extern "C"
