// The two segmentations on the max-flow graph.
//
// Edge weight between neighbours: K / (d + 1), d their squared colour
// difference (three bytes, or the two lumas of YUYV), the same both ways;
// every pixel holds a down and a right weight. Terminal capacities are
// shifted left by 16 before they enter the graph.
#include <cmath>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_graph.h"
#include "facemask/fm_hist.h"
#include "facemask/fm_image.h"
#include "facemask/fm_math.h"
#include "facemask/fm_pixel.h"
#include "platform/mmem.h"

namespace {

// Separates subject from background by turning pixels into graph nodes and taking a minimum cut.
// Both segmentations go the same way: weights from Diff between neighbours, a subject and a
// background cost per node through FmGraph_AddTWeights, edges, FmGraph_MaxFlow, then the side bits
// written out as 255 or 0. FmSeg_GraphCut makes a node of every pixel and derives its costs from
// the image and its trimap, while FmSeg_GraphCutModel cuts only the undecided pixels with
// histograms made beforehand. Node numbers follow row order in both, and the edge code depends on
// that.
inline i64 Diff(const FaceMaskImage* img, i64 x0, i64 y0, i64 x1, i64 y1) {
  i64 a[3], b[3];
  FmPixel_Colour(img, x0, y0, a);
  FmPixel_Colour(img, x1, y1, b);
  if (img->lFormat == FM_FMT_YUYV) return (a[0] - b[0]) * (a[0] - b[0]);
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Rounds to nearest for v >= 0, so 2.5 gives 3. The cast cuts towards zero, so -1.2 gives 0.
inline i64 Round(f32 v) { return static_cast<i64>(static_cast<f64>(v) + 0.5); }

// The bitmap may be larger than the image; only the image's area is used.
bool Fits(const FaceMaskImage* img, const FmBitmap* b) {
  return b->pu8Data && b->lDepth == 8 && b->lWidth >= img->iWidth && b->lHeight >= img->iHeight;
}

bool Known(const FaceMaskImage* img) {
  return img->lFormat == FM_FMT_BGR || img->lFormat == FM_FMT_YUV444 || img->lFormat == FM_FMT_YUYV;
}

}  // namespace

i64 FmSeg_GraphCut(MemHandle mem, const FaceMaskImage* img, const FmBitmap* trimap, const void* aux, FmBitmap* out,
                   const FmBitmap* prior) {
  // The trimap is last read in the cost loop, before out is written, which is what lets both be
  // one bitmap. Its 0 and 255 pixels only change finite costs, so strong edges can still overrule
  // them.
  if (!img || !trimap || !aux || !out) return FM_ERR_NULL;
  if (!Known(img) || !FaceMaskImage_PlanesReady(img) || !Fits(img, trimap) || !Fits(img, out)) return FM_ERR_ARG;
  const i64 w = img->iWidth, h = img->iHeight;
  const bool yuyv = img->lFormat == FM_FMT_YUYV;
  // The prior is checked for YUYV only, because the other formats never read it.
  if (prior && yuyv && (!prior->pu8Data || prior->lDepth != 32 || prior->lWidth < w || prior->lHeight < h)) {
    return FM_ERR_ARG;
  }
  // The graph's node count is known now; more than the max-flow takes is
  // refused before anything is allocated (the output stays as it was).
  if (w * h + 10 > FM_GRAPH_MAX_NODES) return FM_ERR_GRAPH_TOO_LARGE;
  FmBitmap* nodes = FmBitmap_Create(mem, w, h, 32, 1);
  FmBitmap* weights = FmBitmap_Create(mem, w, h, 32, 4);  // two i64 per pixel
  FmBitmap* sure = nullptr;
  FmGraph g{};
  FmColourHist fg{}, bg{};
  i64 st = FM_OK;
  // Exits after the allocations go through here. The normal path has already freed some of these
  // objects by then, so the release helpers must accept them a second time.
  auto done = [&](i64 status) {
    FmColourHist_Free(mem, &fg);
    FmColourHist_Free(mem, &bg);
    FmBitmap_Release(mem, &sure);
    FmBitmap_Release(mem, &weights);
    FmGraph_Destroy(mem, &g);
    FmBitmap_Release(mem, &nodes);
    return status;
  };
  if (!nodes || !weights) return done(FM_ERR_NO_MEMORY);
  // K is on the scale of the shifted terminal capacities: 147456000 is 2250 << 16. Equal colours
  // give the full K, and a squared difference of 99 gives a hundredth of it.
  const i64 K = yuyv ? 29491200 : 147456000;
  auto wt = [&](i64 x, i64 y) { return reinterpret_cast<i64*>(FmBitmap_Row(weights, y)) + 2 * x; };
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      // YUYV keeps no right weight on the last row and no down weight on the
      // last column.
      const bool down = y < h - 1 && (!yuyv || x < w - 1), right = x < w - 1 && (!yuyv || y < h - 1);
      if (down) wt(x, y)[0] = K / (Diff(img, x, y, x, y + 1) + 1);
      if (right) wt(x, y)[1] = K / (Diff(img, x, y, x + 1, y) + 1);
    }
  // Four links per pixel are enough: each pixel adds at most a down and a right edge, of two links
  // each.
  if ((st = FmGraph_Create(mem, &g, w * h + 10, 4 * w * h)) != FM_OK) return done(st);
  const i64 first = FmGraph_AddNodes(&g, w * h);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) reinterpret_cast<i32*>(FmBitmap_Row(nodes, y))[x] = static_cast<i32>(first + y * w + x);
  // Colour statistic of the sure subject.
  sure = FmBitmap_Create(mem, w, h, 8, 1);
  if (!sure) return done(FM_ERR_NO_MEMORY);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) FmBitmap_Row(sure, y)[x] = FmBitmap_Row(trimap, y)[x] == 255 ? 255 : 0;
  i64 stats[6] = {0, 0, 0, 0, 0, 0};
  if ((st = FmStats_MeanVar(img, sure, stats)) < 0) return done(st);
  // Inverse variances with 16 fraction bits: a variance of 255 gives 256. The + 1 avoids a
  // division by zero on a flat colour.
  const i64 iw[3] = {65536 / (stats[3] + 1), 65536 / (stats[4] + 1), 65536 / (stats[5] + 1)};
  // Soft-vote histograms of the trimap; only the subject's enters the costs.
  const i64 bins[3] = {yuyv ? 8 : 16, yuyv ? 32 : 16, yuyv ? 32 : 16};
  for (int k = 0; k < 3; ++k) fg.lBins[k] = bg.lBins[k] = bins[k];
  if ((st = FmColourHist_Alloc(mem, &fg)) != FM_OK || (st = FmColourHist_Alloc(mem, &bg)) != FM_OK) return done(st);
  st = yuyv ? FmColourHist_VoteYuyvSoft(img, trimap, &fg, &bg) : FmColourHist_VoteBgrSoft(img, trimap, &fg, &bg);
  if (st != FM_OK) return done(st);
  const i64 P = fg.lPeak;
  // Stops YUYV before the division by P; the other formats continue with Q = 0 instead.
  if (yuyv && P == 0) return done(FM_ERR_ZERO_RATIO);
  const i64 Q = yuyv ? 335544320 / P : (P ? 167772160 / P : 0);
  const f32 lnP = FmMath_LnInt(P);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      i64 c[3];
      FmPixel_Colour(img, x, y, c);
      // Squared distance from the subject's mean colour, each channel divided by its variance,
      // with 16 fraction bits.
      const i64 D = iw[0] * (c[0] - stats[0]) * (c[0] - stats[0]) + iw[1] * (c[1] - stats[1]) * (c[1] - stats[1]) +
                    iw[2] * (c[2] - stats[2]) * (c[2] - stats[2]);
      // The first channel is the most significant. With 16 bins each, colour (200, 100, 50) falls
      // in 12, 6 and 3, so the index is (12 * 16 + 6) * 16 + 3 = 3171.
      const i64 bin = (((c[0] * bins[0]) >> 8) * bins[1] + ((c[1] * bins[1]) >> 8)) * bins[2] + ((c[2] * bins[2]) >> 8);
      const i64 n = fg.plBin[bin];
      const i64 L = n == 0 ? 15 : Round(lnP - FmMath_LnInt(n));
      // Cost of calling the pixel subject: about 0.2 of half the distance plus 0.8 of L. The
      // factors lie just below those fractions, so a distance of 10 with L = 5 gives 4, not 5.
      i64 B = ((D >> 17) * 13107 + L * 52428) >> 16;
      // Cost of calling it background: up to 10 for closeness to the mean, plus a share that grows
      // with the bin count. Outside YUYV, D = 0 and n = P = 1000 give 19, since Q was rounded
      // down.
      i64 S = (167772160 / ((D >> 16) + 1) + n * Q) >> 24;
      const u8 t = FmBitmap_Row(trimap, y)[x];
      if (!yuyv) {
        if (t == 0) {
          S = 0;
          B += 50;
        } else if (t == 255) {
          S += 100;
        }
      } else {
        if (t == 255) S += 100;
        if (prior) {
          const i32 p = reinterpret_cast<const i32*>(FmBitmap_Row(prior, y))[x];
          // Only positive prior values count, each adding twice its amount: 3 adds 6 to the
          // background side.
          if (p > 0) B += static_cast<i64>(2.0f * static_cast<f32>(p));
        }
      }
      FmGraph_AddTWeights(&g, static_cast<i32>(first + y * w + x), S << 16, B << 16);
    }
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      const i32 i = static_cast<i32>(first + y * w + x);
      // Each pair is linked once, from its upper or left pixel, with the same capacity both ways.
      if (y < h - 1) FmGraph_AddEdge(&g, i, i + static_cast<i32>(w), wt(x, y)[0], wt(x, y)[0]);
      if (x < w - 1) FmGraph_AddEdge(&g, i, i + 1, wt(x, y)[1], wt(x, y)[1]);
    }
  // From here only the graph is needed, so this memory is returned before the max-flow allocates
  // its own.
  FmColourHist_Free(mem, &fg);
  FmColourHist_Free(mem, &bg);
  FmBitmap_Release(mem, &sure);
  FmBitmap_Release(mem, &weights);
  if ((st = FmGraph_MaxFlow(mem, &g)) < 0) return done(st);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x)
      FmBitmap_Row(out, y)[x] = (g.pstNode[first + y * w + x].uFlags & 1u) ? 0 : 255;
  return done(FM_OK);
}

i64 FmSeg_GraphCutModel(MemHandle mem, const FaceMaskImage* img, const FmBitmap* map, const FmColorModel* model,
                        FmBitmap* out) {
  // Only pixels at 128 become nodes, and they get no edges to decided ones, so the decided pixels
  // do not pull on the cut. With none undecided the graph is empty and out simply keeps the 255
  // pixels.
  if (!img || !map || !model || !out) return FM_ERR_NULL;
  if (!Known(img) || !FaceMaskImage_PlanesReady(img) || !Fits(img, map) || !Fits(img, out)) return FM_ERR_ARG;
  const i64 w = img->iWidth, h = img->iHeight;
  const bool yuyv = img->lFormat == FM_FMT_YUYV;
  FmBitmap* nodes = FmBitmap_Create(mem, w, h, 32, 1);
  FmBitmap* weights = FmBitmap_Create(mem, w, h, 32, 4);
  FmGraph g{};
  auto done = [&](i64 status) {
    FmBitmap_Release(mem, &weights);
    FmGraph_Destroy(mem, &g);
    FmBitmap_Release(mem, &nodes);
    return status;
  };
  if (!nodes || !weights) return done(FM_ERR_NO_MEMORY);
  auto undecided = [&](i64 x, i64 y) { return FmBitmap_Row(map, y)[x] == 128; };
  i64 U = 0;
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) U += undecided(x, y);
  const i64 K = yuyv ? 3276800 : 9830400;
  auto wt = [&](i64 x, i64 y) { return reinterpret_cast<i64*>(FmBitmap_Row(weights, y)) + 2 * x; };
  for (i64 y = 0; y + 1 < h; ++y)
    for (i64 x = 0; x + 1 < w; ++x) {
      if (!undecided(x, y)) continue;
      // Also computed towards decided neighbours, but an edge is added only where both ends are
      // undecided.
      wt(x, y)[0] = K / (Diff(img, x, y, x, y + 1) + 1);
      wt(x, y)[1] = K / (Diff(img, x, y, x + 1, y) + 1);
    }
  // The spare 50 count as well, so at most 81870 undecided pixels are accepted.
  if (U + 50 > FM_GRAPH_MAX_NODES) return done(FM_ERR_GRAPH_TOO_LARGE);
  i64 st = FmGraph_Create(mem, &g, U + 50, 4 * U + 50);
  if (st != FM_OK) return done(st);
  if (!model->pFgHist || !model->pBgHist) return done(FM_ERR_NULL);
  const i64 n = model->lBins;
  // The YUYV index always uses 32 steps per channel and reaches 32767, so the histograms need at
  // least 32768 bins. Otherwise the index stays below n * n * n, the length both histograms must
  // have.
  if (n < 1 || n > 256 || (yuyv && n * n * n < 32768)) return done(FM_ERR_ARG);
  const i64 first = FmGraph_AddNodes(&g, U);
  const f32 lnFg = FmMath_LnInt(model->lFgCount), lnBg = FmMath_LnInt(model->lBgCount);
  i64 next = first;
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      i32& id = reinterpret_cast<i32*>(FmBitmap_Row(nodes, y))[x];
      // Decided pixels keep -1; the code below tests the map before it uses an id as an index.
      id = -1;
      if (!undecided(x, y)) continue;
      id = static_cast<i32>(next++);
      i64 c[3];
      FmPixel_Colour(img, x, y, c);
      // For YUYV (200, 128, 128) this is 25 * 1024 + 16 * 32 + 16 = 26128.
      const i64 b = yuyv ? (c[0] >> 3) * 1024 + (c[1] >> 3) * 32 + (c[2] >> 3)
                         : ((c[0] * n) >> 8) * n * n + ((c[1] * n) >> 8) * n + ((c[2] * n) >> 8);
      const u64 nb = model->pBgHist[b], nf = model->pFgHist[b];
      // The costs are crossed: a colour rare in the background histogram makes the background side
      // dear, and the reverse for B. A bin of 10 out of 1000 costs ln 100, rounded to 5; an empty
      // bin costs 15.
      const i64 S = nb == 0 ? 15 : Round(lnBg - FmMath_LnInt(static_cast<i64>(nb)));
      const i64 B = nf == 0 ? 15 : Round(lnFg - FmMath_LnInt(static_cast<i64>(nf)));
      if ((st = FmGraph_AddTWeights(&g, id, S << 16, B << 16)) != FM_OK) return done(st);
    }
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      if (!undecided(x, y)) continue;
      const i32 i = reinterpret_cast<i32*>(FmBitmap_Row(nodes, y))[x];
      if (y + 1 < h && undecided(x, y + 1)) {
        FmGraph_AddEdge(&g, i, reinterpret_cast<i32*>(FmBitmap_Row(nodes, y + 1))[x], wt(x, y)[0], wt(x, y)[0]);
      }
      // Ids were given out in row order, so an undecided right neighbour is always i + 1. The one
      // below has no fixed offset and is looked up.
      if (x + 1 < w && undecided(x + 1, y)) FmGraph_AddEdge(&g, i, i + 1, wt(x, y)[1], wt(x, y)[1]);
    }
  if ((st = FmGraph_MaxFlow(mem, &g)) < 0) return done(st);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      const u8 m = FmBitmap_Row(map, y)[x];
      const i32 i = reinterpret_cast<i32*>(FmBitmap_Row(nodes, y))[x];
      // The test for 128 must come before the node access, since i is -1 for the other pixels.
      const bool subject = m == 255 || (m == 128 && !(g.pstNode[i].uFlags & 1u));
      FmBitmap_Row(out, y)[x] = subject ? 255 : 0;
    }
  return done(FM_OK);
}
