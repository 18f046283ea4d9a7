// The classic packed-layout disparity driver.
//
// Row layouts: the full-size grey views are packed (rows of the view width)
// with census offsets of that width; the reduced grey guide, the reduced map
// and its confidence are packed while the semi-global matcher works on them
// and are then spread to rows of the reduced width rounded up to 128 for
// every later step; the reduced colour image keeps the aligned colour pitch
// the arms and the temporal filter read; the full-size map and confidence
// have rows of the view width rounded up to 128.
#include <cstdlib>
#include <cstring>

#include "depth/depth_arms.h"
#include "depth/depth_bilateral.h"
#include "depth/depth_census.h"
#include "depth/depth_cost.h"
#include "depth/depth_crossagg.h"
#include "depth/depth_downscale.h"
#include "depth/depth_dtf.h"
#include "depth/depth_guided.h"
#include "depth/depth_median.h"
#include "depth/depth_process.h"
#include "depth/depth_remap.h"
#include "depth/depth_segment.h"
#include "depth/depth_sgm.h"
#include "platform/mmem.h"

namespace {

inline i32 Pitch128(i32 w) { return (w + 127) & ~127; }
inline size_t Al(size_t v) { return (v + 63) & ~static_cast<size_t>(63); }

// Packed rows of `width` bytes spread to `pitch` in place (last row first).
void Spread(u8* p, i32 width, i32 rows, i32 pitch) {
  for (i32 y = rows - 1; y > 0; --y)
    std::memmove(p + static_cast<size_t>(y) * pitch, p + static_cast<size_t>(y) * width, static_cast<size_t>(width));
}

void MedianInPlace(u8* map, i32 width, i32 rows) {
  const i32 P = Pitch128(width);
  u8* copy = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(P) * (rows > 0 ? rows : 1)));
  if (!copy) return;
  std::memcpy(copy, map, static_cast<size_t>(P) * rows);
  const MedianRowsRecord rec{0, map, copy, 3, width, 1, rows - 1};
  Median_FilterRows(&rec);
  MMemFree(0, copy);
}

void Offsets5x5(i32 pitch, i32 out[25]) {
  for (i32 r = 0; r < 5; ++r)
    for (i32 c = 0; c < 5; ++c) out[5 * r + c] = (r - 2) * pitch + (c - 2);
}

}  // namespace

i32 DepthEngine_ClassicDisparity(DepthEngine* e) {
  const i32 w = e->iViewWidth, h = e->iViewHeight, fc = e->iReduceCols, fr = e->iReduceRows;
  const i32 N = e->iDispMax - e->iDispMin + 1;
  const i32 wr = fc > 0 ? w / fc : 0, hr = fr > 0 ? h / fr : 0;
  const ImageFrame& mv = e->stMainColourView;
  const ImageFrame& av = e->stAuxColourView;
  const i32 wc = mv.iWidth, hc = mv.iHeight, wa = av.iWidth, ha = av.iHeight;
  const i32 P = Pitch128(w), Pr = Pitch128(wr), Pc = CrossArms_ColourPitch(wr);
  const size_t n = static_cast<size_t>(w) * h, nr = static_cast<size_t>(wr) * hr;
  const size_t Nn = N > 0 ? static_cast<size_t>(N) : 0;
  // The regions in order, each held to what its layout needs.
  const size_t szA = 4 * static_cast<size_t>(wc) * hc, szB = 4 * static_cast<size_t>(wa) * ha;
  const size_t szK = 2 * nr * Nn, szGrey = static_cast<size_t>(Pr) * hr, szConf = static_cast<size_t>(P) * h;
  const size_t szColour = static_cast<size_t>(Pc) * hr;
  const size_t carve = Al(szA) + Al(szB) + Al(szK) + Al(szGrey) + Al(szConf) + 2 * Al(n) + Al(szColour);
  const f32 er = e->fSizeReserve;
  const f32 fn = static_cast<f32>(n), fnr = static_cast<f32>(nr);
  const size_t formula = static_cast<size_t>(8.0f * fn * (er + 1.0f) + 4.0f * fnr * static_cast<f32>(N) + fnr +
                                             4.0f * fn + 1024.0f + 3.0f * fnr + 1024.0f);
  const size_t bytes = formula > carve ? formula : carve;
  u8* block = static_cast<u8*>(MMemAlloc(e->hMem, bytes > 0 ? bytes : 1));
  if (!block) return 4;
  if (e->iDispMax < e->iDispMin) {
    MMemFree(e->hMem, block);
    return 5;
  }
  u8* at = block;
  auto take = [&](size_t b) {
    u8* p = at;
    at += Al(b);
    return p;
  };
  u32* A = reinterpret_cast<u32*>(take(szA));
  u32* Bc = reinterpret_cast<u32*>(take(szB));
  i16* K = reinterpret_cast<i16*>(take(szK));
  u8* redGrey = take(szGrey);
  u8* conf = take(szConf);
  u8* mainGrey = take(n);
  u8* auxGrey = take(n);
  u8* redColour = take(szColour);

  const i32 stepM = w > 0 && e->pCurMain ? e->pCurMain->iWidth / w / 2 : 1;
  const i32 stepA = w > 0 && e->pCurAux ? e->pCurAux->iWidth / w / 2 : 1;
  Remap_Luma(e->pCurMain, mainGrey, wc, hc, e->pfMainRemapX, e->pfMainRemapY, stepM > 1 ? stepM : 1);
  Remap_Luma(e->pCurAux, auxGrey, wa, ha, e->pfAuxRemapX, e->pfAuxRemapY, stepA > 1 ? stepA : 1);
  DownScale_Area_stride(0, mainGrey, redGrey, w, h, w, wr, fc, 1);

  // A packed three-byte copy of the colour view: the reduction's source and
  // the solver's guide (a grey view repeats its byte).
  const bool greyView = mv.uPixFmt == PIXFMT_GRAY8;
  u8* guide = static_cast<u8*>(std::malloc(3 * (n > 0 ? n : 1)));
  if (guide)
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) {
        const u8* s = mv.pu8Plane[0] + static_cast<size_t>(y) * mv.iPitch[0] + (greyView ? x : 3 * x);
        u8* o = guide + 3 * (static_cast<size_t>(y) * w + x);
        o[0] = s[0];
        o[1] = greyView ? s[0] : s[1];
        o[2] = greyView ? s[0] : s[2];
      }
  if (guide) {
    const ImageFrame src{greyView ? static_cast<u32>(PIXFMT_RGB24) : mv.uPixFmt, w, h, {guide}, {3 * w, 0, 0, 0}};
    ImageFrame red{0, wr, hr, {redColour}, {0, 0, 0, 0}};
    DownScale_Area_Color(0, &src, &red, fc);
  } else {
    std::memset(redColour, 0, szColour);
  }

  i32 offM[25], offA[25];
  Offsets5x5(wc, offM);
  Offsets5x5(wa, offA);
  Census_Mean(e->hMem, mainGrey, w, h, 5, 5, offM, A);
  Census_Mean(e->hMem, auxGrey, wa, ha, 5, 5, offA, Bc);
  const CensusCostRecord rec{e, A, Bc, K, 1, hr - 1, 0};
  CensusCost_VolumeRows(&rec);
  if (hr > 0) {
    std::memset(K, 0, 2 * static_cast<size_t>(wr) * Nn);
    std::memset(K + static_cast<size_t>(hr - 1) * wr * Nn, 0, 2 * static_cast<size_t>(wr) * Nn);
  }
  CrossAgg_RunWithArms(e, K, redColour, 501);
  u8* map = e->pTaskMap;
  e->iMapPitch = P;  // the pitch the full-size map ends with
  Sgm_Match(K, wr, hr, N, redGrey, map, conf);
  Spread(redGrey, wr, hr, Pr);
  Spread(map, wr, hr, Pr);
  Spread(conf, wr, hr, Pr);
  MedianInPlace(map, wr, hr);
  SegmentRefine_Apply(e->hMem, redGrey, map, conf, wr, hr, Pr, N);
  const i32 k = 256 / N;
  for (i32 y = 0; y < hr; ++y) {
    u8* r = map + static_cast<size_t>(y) * Pr;
    for (i32 x = 0; x < wr; ++x) r[x] = static_cast<u8>((r[x] * k) & 255);
  }
  if (e->iMode == DEPTH_MODE_0) {
    auto keep = [&] {
      std::memcpy(e->pPrevMap, map, static_cast<size_t>(Pr) * hr);
      std::memcpy(e->pPrevConf, conf, static_cast<size_t>(Pr) * hr);
      std::memcpy(e->pPrevColour, redColour, szColour);
    };
    if (e->llFirstFrame == 1) {
      keep();
      e->llFirstFrame = 0;
    }
    TemporalFilter_Apply(map, redColour, nullptr, e->pPrevMap, e->pPrevColour, nullptr, wr, hr, 0.0f, 0.0f,
                         e->fBlendWeight);
    keep();
    if (DepthEngine_LoadFlag(&e->llRectifyPending) == 0) ++e->iFrameCount;
  }
  // Enlargement in place, backwards: each reduced value is read before its
  // place is written.
  const i32 Wc = wr * fc, Hc = hr * fr;
  for (i32 y = h - 1; y >= 0 && hr > 0 && wr > 0; --y) {
    const i32 ys = y < Hc ? y / fr : hr - 1;
    for (i32 x = w - 1; x >= 0; --x) {
      const i32 xs = x < Wc ? x / fc : wr - 1;
      const size_t s = static_cast<size_t>(ys) * Pr + xs, d = static_cast<size_t>(y) * P + x;
      map[d] = static_cast<u8>(255 - map[s]);
      conf[d] = y < Hc && x < Wc ? conf[s] : 0;
    }
  }
  f32* weights = static_cast<f32*>(std::malloc(sizeof(f32) * (n > 0 ? n : 1)));
  if (!weights) {
    MMemFree(e->hMem, block);
    std::free(guide);
    return -1;
  }
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const f32 v = static_cast<f32>(conf[static_cast<size_t>(y) * P + x] + 16) * 0.00390625f;
      weights[static_cast<size_t>(y) * w + x] = v < 0.95f ? v : 0.95f;
    }
  MMemFree(e->hMem, block);
  if (guide) BilateralSolver_Refine(e->hMem, guide, map, weights, w, h);
  std::free(weights);
  std::free(guide);
  MedianInPlace(map, w, h);
  if (e->iOrient == 0 || e->iOrient == 1)
    for (i32 y = 0; y < h; ++y) {
      u8* r = map + static_cast<size_t>(y) * P;
      for (i32 x = 0; x < w; ++x) r[x] = static_cast<u8>(255 - r[x]);
    }
  if (greyView)
    GuidedSmooth_Aligned(0, &mv, map);
  else
    GuidedSmooth_ColourAligned(0, &mv, map);
  DomainTransform_Smooth(e->hMem, map, w, h, 2, e->pKernelPool, 60.0f, e->iMode != 0 ? 30.0f : 5.0f);
  return 0;
}
