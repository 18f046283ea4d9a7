// Work-size ghost masks and the three 16-bit fusion weights: the decision
// grids enlarged to work size, cut against the difference masks, brightness
// classes of the reference, seams along image edges, guided smoothing.
#include <algorithm>
#include <vector>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "hdrgain/hdr_gain_rows.h"
#include "hdrpipe/hdr_gfbands.h"
#include "hdrpipe/seg/hdr_seam.h"
#include "platform/mmem.h"

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

// A W x H plane at a row stride.
struct Pl {
  // The stride s may be larger than the plane's width, so planes with different strides can be
  // mixed in one operation.
  u8* p;
  i32 s;
  u8& at(i32 x, i32 y) const { return p[static_cast<size_t>(y) * s + x]; }
};

struct Geo {
  i32 W, H;
};

template <class F>
void Each(const Geo& g, F f) {
  for (i32 y = 0; y < g.H; ++y)
    for (i32 x = 0; x < g.W; ++x) f(x, y);
}

void Copy(const Geo& g, Pl dst, Pl src) {
  Each(g, [&](i32 x, i32 y) { dst.at(x, y) = src.at(x, y); });
}
void Clear(const Geo& g, Pl a) {
  Each(g, [&](i32 x, i32 y) { a.at(x, y) = 0; });
}
void Minus(const Geo& g, Pl a, Pl b) {  // a -= b
  Each(g, [&](i32 x, i32 y) {
    if (b.at(x, y)) a.at(x, y) = 0;
  });
}
void Or(const Geo& g, Pl a, Pl b) {  // a |= b
  Each(g, [&](i32 x, i32 y) {
    if (b.at(x, y)) a.at(x, y) = 255;
  });
}
// Also normalises a to 0 or 255, so interpolated values from an enlarged grid become a plain mask.
void And(const Geo& g, Pl a, Pl b) {
  Each(g, [&](i32 x, i32 y) { a.at(x, y) = (a.at(x, y) && b.at(x, y)) ? 255 : 0; });
}
void Er(const Geo& g, Pl a, i32 r) { HdrMask_Erode(a.p, a.s, g.W, g.H, r); }
void Di(const Geo& g, Pl a, i32 r) { HdrMask_Dilate(a.p, a.s, g.W, g.H, r); }
bool Any(const Geo& g, Pl a) {
  for (i32 y = 0; y < g.H; ++y)
    for (i32 x = 0; x < g.W; ++x)
      if (a.at(x, y)) return true;
  return false;
}

// Bilinear enlargement of a padded cell grid (4 x 4 work pixels per cell)
// from its inner cell (1, 1). The map is given as the gw - 1 x gh - 1 cells
// from there, so no read can leave the grid.
void Up(const Geo& g, Pl dst, const u8* grid, i32 gw, i32 gh) {
  HdrGain_ApplyRows8(dst.p, g.W, g.H, dst.s, grid + gw + 1, gw - 1, gh - 1, gw, nullptr, 2);
}

// Copy of a grid eroded by r (r = 0: not eroded) into scratch.
const u8* Eroded(u8* scratch, const u8* grid, i32 gw, i32 gh, i32 r) {
  // The erosion works in place, so it runs on a copy to keep the caller's grid intact.
  std::copy(grid, grid + static_cast<size_t>(gw) * gh, scratch);
  if (r > 0) HdrMask_Erode(scratch, gw, gw, gh, r);
  return scratch;
}

// Returns null when the allocation fails. Callers rely on the zero fill: masks and weights below
// are written only where they are set.
u8* Zalloc(MemHandle mem, size_t n) {
  u8* p = static_cast<u8*>(MMemAlloc(mem, n));
  if (p) MMemSet(p, 0, n);
  return p;
}

template <class T>
void Release(MemHandle mem, T*& p) {
  // Taking the pointer by reference and nulling it makes a second release of the same variable
  // harmless.
  if (p) MMemFree(mem, p);
  p = nullptr;
}

// Labels a compact copy of a plane; calls keep(k, component) per component
// and clears the component's pixels in `a` when it answers false. Skipped
// without memory.
template <class F>
void PruneComponents(MemHandle mem, const Geo& g, Pl a, F keep) {
  u8* c = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(g.W) * g.H));
  HdrCclMap map{};
  if (!c || HdrCcl_Create(mem, &map, 0, 0, g.W, g.H, g.W, g.H, 256) != 0) {
    Release(mem, c);
    return;
  }
  // Labels are indexed with a stride of g.W, while the plane may have a wider one, hence the
  // compact copy.
  Copy(g, {c, g.W}, a);
  const i32 n = HdrCcl_Label(mem, &map, c, 8, 255, 1);
  for (i32 k = 1; k <= n; ++k) {
    const HdrComponent& cp = map.components[k - 1];
    // keep also gets the label plane, so it can count or mark the component's own pixels in other
    // masks before they are cleared.
    if (keep(k, cp, map.labels)) continue;
    for (i32 y = cp.top; y <= cp.bottom; ++y)
      for (i32 x = cp.left; x <= cp.right; ++x)
        if (map.labels[static_cast<size_t>(y) * g.W + x] == k) a.at(x, y) = 0;
  }
  HdrCcl_Destroy(mem, &map);
  Release(mem, c);
}

}  // namespace

extern "C" {

// Turns the decision grids into work-size ghost masks, builds hard weights for the three exposures
// from them and the brightness classes, then smooths the dark and bright weights. The exposure and
// difference masks passed in are modified, and so may be the first two context grids. On success
// the context owns the new masks and weights; the memory failure below returns before it is
// touched.
i32 HdrGhost_MasksAndWeights(MemHandle mem, HdrFrontContext* ctx, i32 gw, i32 gh, const u8* qg, u8* expMaskDark,
                             u8* expMaskBright, u8* maskDarkDiff2, u8* maskBrightDiff2) {
  const ImageFrame* fr = ctx->apWorkFrame[ctx->iRefIdx];
  const ImageFrame* fdk = ctx->apWorkFrame[ctx->iDarkIdx];
  const ImageFrame* fbr = ctx->apWorkFrame[ctx->iBrightIdx];
  const ImageFrame* copy0 = ctx->apWorkCopy[0];
  // Work planes are allocated with the first work copy's size but indexed with the reference pitch
  // P, so M must cover P * H.
  const size_t M = static_cast<size_t>(copy0->iHeight) * copy0->iPitch[0];
  const Geo g{fr->iWidth, fr->iHeight};
  const i32 P = fr->iPitch[0];
  const i32 W = g.W, H = g.H;
  const size_t N = static_cast<size_t>(gw) * gh;
  u8** grids = ctx->apu8GhostGrid;  // dark, reference, bright, bright-low

  // Step 1 (the weight block with it: nothing of the context changes unless
  // every block is there).
  u8* gs = Zalloc(mem, 3 * N);
  u8* F[7] = {};
  u8* E[8] = {};
  u8* S = Zalloc(mem, M);
  u8* U = Zalloc(mem, M);
  i16* wt[3] = {};
  // After the first failure the chain stops allocating. The remaining pointers stay null from
  // their initialisers, which Release accepts.
  bool ok = gs && S && U;
  for (auto& f : F) ok = ok && (f = Zalloc(mem, M)) != nullptr;
  for (auto& e : E) ok = ok && (e = Zalloc(mem, M)) != nullptr;
  for (auto& w : wt) ok = ok && (w = reinterpret_cast<i16*>(Zalloc(mem, 2 * M))) != nullptr;
  ImageFrame* tmp = nullptr;
  ok = ok && HdrImage_Create(&tmp, W, H, 0x701, mem) == 0;
  if (!ok) {
    Release(mem, gs);
    Release(mem, S);
    Release(mem, U);
    for (auto& f : F) Release(mem, f);
    for (auto& e : E) Release(mem, e);
    for (auto& w : wt) Release(mem, w);
    HdrImage_Free(&tmp, mem);
    return HDRF_ERR_NOMEM;
  }
  auto pl = [P](u8* p) { return Pl{p, P}; };
  const Pl Y{fr->pu8Plane[0], P}, Uc{fr->pu8Plane[1], fr->iPitch[1]}, Vc{fr->pu8Plane[2], fr->iPitch[2]};
  const Pl Sd{fdk->pu8Plane[0], fdk->iPitch[0]}, Sb{fbr->pu8Plane[0], fbr->iPitch[0]};
  // The difference masks are compact at stride W, whereas the exposure masks use the pitch P.
  const Pl sS = pl(S), sU = pl(U), mDD{maskDarkDiff2, W}, mBD{maskBrightDiff2, W};
  const Pl eD = pl(expMaskDark), eB = pl(expMaskBright);
  Pl f[7], e[8];
  for (int i = 0; i < 7; ++i) f[i] = pl(F[i]);
  for (int i = 0; i < 8; ++i) e[i] = pl(E[i]);

  // Step 2: bright reference areas near blue-ish chroma.
  const Pl T{tmp->pu8Plane[0], tmp->iPitch[0]};
  Each(g, [&](i32 x, i32 y) {
    sS.at(x, y) = Y.at(x, y) >= 253 ? 255 : 0;
    T.at(x, y) = Uc.at(x, y) <= 119 ? 255 : 0;
  });
  // Both masks grow before they are intersected, so a bright pixel and a low-U pixel need only be
  // close, not identical: six columns apart still leaves a common area.
  Di(g, sS, 4);
  Di(g, T, 4);
  HdrGhost_AndMask(S, W, H, P, T.p, T.s);
  HdrImage_Free(&tmp, mem);

  // Step 3: brightness classes.
  const int Tl = std::max<int>(static_cast<int>(ctx->uDarkLimit), 64);
  Each(g, [&](i32 x, i32 y) {
    // Strong colour raises the level: Y = 220, U = 120, V = 140 gives 220 + (8 + 12) / 2 = 230,
    // which lands in the bright class although Y alone would not. Levels between the two limits
    // set no class.
    const int L = Y.at(x, y) + (Abs(Uc.at(x, y) - 128) + Abs(Vc.at(x, y) - 128)) / 2;
    if (L > 224) {
      f[2].at(x, y) = 255;
      if (L > 248) f[5].at(x, y) = 255;
    } else if (L < Tl) {
      f[3].at(x, y) = 255;
      if (L <= 63) f[6].at(x, y) = 255;
    }
  });

  // Step 4: saturation linked to dark-only ghosts. Without its two planes the
  // linking is skipped and only the grid count can drop the dark frame.
  ctx->iGhostSatFlag = 0;
  bool bigSat = false;
  {
    u8* K = Zalloc(mem, static_cast<size_t>(W) * H);
    u8* D = Zalloc(mem, static_cast<size_t>(W) * H);
    HdrCclMap map{};
    if (K && D && HdrCcl_Create(mem, &map, 0, 0, W, H, W, H, 256) == 0) {
      const Pl k{K, W}, d{D, W};
      Each(g, [&](i32 x, i32 y) { k.at(x, y) = Y.at(x, y) > 252 ? 255 : 0; });
      // Erosion followed by dilation removes saturated specks too thin to survive a radius of 2.
      Er(g, k, 2);
      Di(g, k, 2);
      // Without qg the plane stays zero, no component gets a hit and nothing is linked.
      if (qg) Up(g, d, qg, gw, gh);
      const i32 n = HdrCcl_Label(mem, &map, K, 8, 255, 1);
      i64 AS = 0;
      for (i32 c = 1; c <= n; ++c) {
        const HdrComponent& cp = map.components[c - 1];
        i32 hits = 0;
        for (i32 y = cp.top; y <= cp.bottom; ++y)
          for (i32 x = cp.left; x <= cp.right; ++x)
            if (map.labels[static_cast<size_t>(y) * W + x] == c && d.at(x, y)) ++hits;
        // One common pixel is not enough. From two on, the whole saturated component is marked,
        // not just the overlap.
        if (hits <= 1) continue;
        for (i32 y = cp.top; y <= cp.bottom; ++y)
          for (i32 x = cp.left; x <= cp.right; ++x)
            if (map.labels[static_cast<size_t>(y) * W + x] == c) sU.at(x, y) = 255;
        AS += cp.area;
      }
      // For 1024 x 768 the flag needs more than 24576 linked pixels, and dropping the dark frame
      // on this ground needs more than 49152.
      ctx->iGhostSatFlag = AS > static_cast<i64>(W) * H / 32 ? 1 : 0;
      bigSat = AS > static_cast<i64>(W) * H / 16;
      HdrCcl_Destroy(mem, &map);
    }
    Release(mem, K);
    Release(mem, D);
  }
  size_t c0 = 0;
  for (size_t i = 0; i < N; ++i) c0 += grids[0][i] != 0;
  // Once the dark frame is dropped, its exclusion classes are emptied and the reference ghost
  // cells move to the dark grid, so step 7 finds no reference ghosts. c0 keeps the count from
  // before the move, and erodeDark depends on that.
  if (c0 > N / 2 || bigSat) {
    Clear(g, f[2]);
    Clear(g, f[5]);
    for (size_t i = 0; i < N; ++i) {
      if (grids[1][i]) grids[0][i] = 255;
      grids[1][i] = 0;
    }
    ctx->uGhostDrop |= 1;
  }
  // Step 7 erodes the dark grid by 3 only while it covers less than a third.
  const bool erodeDark = c0 < N / 3;

  // Step 5.
  Copy(g, f[4], f[2]);
  Di(g, f[4], 1);
  Di(g, f[5], 4);
  And(g, f[5], f[4]);
  Di(g, f[6], 4);
  And(g, f[6], f[4]);
  Or(g, f[5], f[6]);
  // F2 is opened to lose thin specks. F3 is opened and then closed: erode 1, dilate 2, erode 1.
  Er(g, f[2], 1);
  Di(g, f[2], 1);
  Er(g, f[3], 1);
  Di(g, f[3], 2);
  Er(g, f[3], 1);
  Di(g, mDD, 1);

  // Step 6: difference masks.
  Copy(g, f[4], mBD);
  Di(g, mBD, 2);
  Minus(g, mBD, eB);
  Or(g, mBD, f[4]);
  Or(g, mDD, mBD);

  // Step 7: ghost masks from the grids (F0 serves as the enlargement scratch).
  auto fromGrid = [&](Pl out, const u8* grid, i32 r) {
    // A ghost cell counts where the difference mask confirms it, while the eroded core of the grid
    // counts without confirmation. This needs mDD as step 6 leaves it.
    Up(g, out, grid, gw, gh);
    And(g, out, mDD);
    Up(g, f[0], Eroded(gs, grid, gw, gh, r), gw, gh);
    Or(g, out, f[0]);
  };
  fromGrid(e[0], grids[1], 2);
  // With radius 0 the core is the whole grid, so the difference mask no longer restricts the
  // result.
  fromGrid(e[1], grids[0], erodeDark ? 3 : 0);
  PruneComponents(mem, g, e[0], [&](i32 k, const HdrComponent& cp, const i16* labels) {
    i32 hits = 0;
    for (i32 y = cp.top; y <= cp.bottom; ++y)
      for (i32 x = cp.left; x <= cp.right; ++x)
        if (labels[static_cast<size_t>(y) * W + x] == k && sU.at(x, y)) ++hits;
    // A reference ghost with more than 10 pixels on linked saturation moves to U, and the Or below
    // hands it to the dark ghosts. Pruning must therefore come before E0 is subtracted from E1.
    if (hits <= 10) return true;
    for (i32 y = cp.top; y <= cp.bottom; ++y)
      for (i32 x = cp.left; x <= cp.right; ++x)
        if (labels[static_cast<size_t>(y) * W + x] == k) sU.at(x, y) = 255;
    return false;
  });
  Or(g, e[1], sU);
  fromGrid(e[2], grids[2], 2);
  fromGrid(e[3], grids[3], 2);
  // Reference and bright-low ghosts take precedence: their pixels leave the dark and bright masks
  // before E4 joins those two.
  Minus(g, e[1], e[0]);
  Minus(g, e[2], e[0]);
  Minus(g, e[1], e[3]);
  Minus(g, e[2], e[3]);
  Copy(g, e[4], e[1]);
  Or(g, e[4], e[2]);

  // Step 8: exposure masks.
  Er(g, eB, 1);
  Di(g, eB, 8);
  Er(g, eB, 6);
  Er(g, eD, 1);
  Di(g, eD, 1);

  // Step 9.
  Copy(g, f[4], e[4]);
  Di(g, f[4], 1);
  // The one-pixel rim around ghosts is dropped inside S, while the ghost pixels themselves are put
  // back by the Or.
  Minus(g, f[4], sS);
  Or(g, f[4], e[4]);
  Minus(g, f[5], f[4]);
  Minus(g, f[5], e[3]);
  Or(g, f[5], e[0]);
  Minus(g, f[2], eD);
  Minus(g, f[2], e[4]);
  Minus(g, f[2], e[3]);
  // The forced ghosts are added after the subtractions so that none of the exposure or ghost masks
  // can remove them.
  Or(g, f[2], e[0]);
  Minus(g, f[3], eB);
  Minus(g, f[3], e[4]);
  Minus(g, f[3], e[0]);
  Or(g, f[3], e[3]);

  // Step 10: seams between the reference and each other exposure.
  Copy(g, f[0], f[2]);
  Er(g, f[0], 2);
  Or(g, f[0], e[0]);
  Copy(g, f[1], f[2]);
  Di(g, f[1], 8);
  Minus(g, f[1], e[1]);
  Minus(g, f[1], eD);
  Or(g, f[1], e[0]);
  HdrSeam_LabelPadded(mem, ctx->apWorkCopy[ctx->iRefIdx], ctx->apWorkCopy[ctx->iDarkIdx], F[0], F[1], W, H, P);
  Copy(g, f[2], f[0]);
  Copy(g, f[0], f[3]);
  // The margins are reversed for the bright frame: 8 pixels inwards and 2 outwards.
  Er(g, f[0], 8);
  Or(g, f[0], e[3]);
  Copy(g, f[1], f[3]);
  Di(g, f[1], 2);
  Minus(g, f[1], eB);
  Minus(g, f[1], e[2]);
  Or(g, f[1], e[3]);
  HdrSeam_LabelPadded(mem, ctx->apWorkCopy[ctx->iRefIdx], ctx->apWorkCopy[ctx->iBrightIdx], F[0], F[1], W, H, P);
  Copy(g, f[3], f[0]);

  // Step 11, 12.
  Copy(g, f[4], f[2]);
  Di(g, f[4], 8);
  And(g, f[4], f[5]);
  Or(g, f[2], f[4]);
  if (ctx->uGhostDrop == 1) Clear(g, f[2]);
  if (ctx->uGhostDrop == 2) Clear(g, f[3]);
  Copy(g, f[4], e[4]);
  Or(g, f[4], e[0]);
  Or(g, f[4], e[3]);

  // Step 13: small dark exclusions lying mostly in the dark ghost grid.
  if (ctx->uMode == 0x400) {
    u8* up = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W) * H));
    if (up) {
      const Pl u{up, W};
      Up(g, u, grids[0], gw, gh);
      PruneComponents(mem, g, f[2], [&](i32 k, const HdrComponent& cp, const i16* labels) {
        // Components of 251 pixels or more stay. A smaller one goes when over half of it lies on
        // dark ghost cells: of 100 pixels, 51 remove it and 50 do not.
        if (cp.area >= 251) return true;
        i32 in = 0;
        for (i32 y = cp.top; y <= cp.bottom; ++y)
          for (i32 x = cp.left; x <= cp.right; ++x)
            if (labels[static_cast<size_t>(y) * W + x] == k && u.at(x, y)) ++in;
        return !(2 * in > cp.area);
      });
      MMemFree(mem, up);
    }
  }

  // Step 14: conflicts between the two exclusions (D2 in F0, D3 in F1).
  Copy(g, f[0], f[2]);
  // Exclusions too thin for a radius of 4 vanish here. The others reach about 12 pixels beyond
  // their outline, and a conflict is where the two zones meet.
  Er(g, f[0], 4);
  Di(g, f[0], 16);
  Copy(g, f[1], f[3]);
  Er(g, f[1], 4);
  Di(g, f[1], 16);
  {
    const u8* bm = ctx->pu8BrightMask;
    const bool regions = ctx->iBrightRegions >= 1;
    // The 16-pixel margin also keeps the neighbour reads at x - 1, x + 1 and y - 1 inside the
    // frame.
    for (i32 y = 16; y <= H - 17; ++y)
      for (i32 x = 16; x <= W - 17; ++x) {
        if (!f[0].at(x, y) || !f[1].at(x, y) || f[4].at(x, y)) continue;
        const bool inBright = bm && bm[static_cast<size_t>(y) * P + x];
        if (!regions && !inBright) continue;
        bool good = Sb.at(x, y) < 208 && Sb.at(x - 1, y) < 208 && Sb.at(x + 1, y) < 208 && Sb.at(x, y - 1) < 208;
        if (regions) good = good && (!inBright || Sd.at(x, y) < 64);
        // A pixel goes to the bright exclusion when the bright frame is well below clipping there,
        // otherwise to the dark one. The tests read F0, F1 and F4, which this loop does not write,
        // so the scan order has no influence.
        if (good)
          f[3].at(x, y) = 255;
        else
          f[2].at(x, y) = 255;
      }
  }

  // Step 15: weights.
  i16 *wr = wt[0], *wd = wt[1], *wb = wt[2];
  Each(g, [&](i32 x, i32 y) {
    const size_t o = static_cast<size_t>(y) * P + x;
    const int a = f[2].at(x, y), b = f[3].at(x, y);
    // The three weights add up to 256 here: b = 100 gives 155 + 101. The dark exclusion wins where
    // both are set, and weights not written stay zero from the allocation.
    if (a == 0 && b == 0) {
      wr[o] = 256;
    } else if (a == 0) {
      wr[o] = static_cast<i16>(255 - b);
      wb[o] = static_cast<i16>(b + 1);
    } else {
      wr[o] = static_cast<i16>(255 - a);
      wd[o] = static_cast<i16>(a + 1);
    }
  });

  // Step 16: faces mostly on reference-weighted, bright pixels.
  ctx->lFaceOnRef = 0;
  if (const ImageFrame* fm = ctx->pFaceMask) {
    i64 n = 0, r = 0, br = 0, d = 0, sum = 0;
    for (i32 y = 0; y < std::min(H, fm->iHeight); ++y)
      for (i32 x = 0; x < std::min(W, fm->iWidth); ++x) {
        if (fm->pu8Plane[0][static_cast<size_t>(y) * fm->iPitch[0] + x] <= 8) continue;
        const size_t o = static_cast<size_t>(y) * P + x;
        ++n;
        sum += Y.at(x, y);
        if (wr[o] >= 1)
          ++r;
        else if (wb[o] >= 1)
          ++br;
        else
          ++d;
      }
    // The mean is rounded and must exceed 140: a sum of 1405 over 10 pixels gives 1410 / 10 = 141
    // and passes. Testing n first guards the division.
    if (n > 0 && r >= d && r >= br && r > 0 && (sum + n / 2) / n > 140) ctx->lFaceOnRef = 1;
  }

  // Step 17.
  const bool m400 = ctx->uMode == 0x400;
  Copy(g, f[0], m400 ? e[4] : e[1]);
  Di(g, f[0], 2);
  if (!m400) {
    Copy(g, f[1], f[2]);
    Di(g, f[1], 1);
  }

  // Steps 18, 19: guided smoothing of the dark and bright weights.
  i16* cp = reinterpret_cast<i16*>(MMemAlloc(mem, 2 * M));
  // Without this buffer the weights stay hard. wr is not smoothed in either case, so the sum of
  // 256 is assured only up to this point.
  if (cp) {
    auto G18 = [&](i32 x, i32 y) {
      return m400 ? (e[4].at(x, y) || e[0].at(x, y) || e[3].at(x, y)) : (e[1].at(x, y) || e[0].at(x, y));
    };
    std::copy(wd, wd + M, cp);
    // cp holds the weights from before smoothing. It restores wd if the filter fails and tells the
    // corrections below which pixels had no weight.
    if (HdrGuidedFilter_ApplyEx(mem, fdk, cp, 4, nullptr, wd, 1, P, 2.0) != 0) std::copy(cp, cp + M, wd);
    Each(g, [&](i32 x, i32 y) {
      const size_t o = static_cast<size_t>(y) * P + x;
      // Smoothing must not bleed weight into ghost areas. Elsewhere in S, former dark pixels are
      // tripled up to 255 (60 becomes 180), and outside mode 0x400 their rim is doubled while
      // below 98 (97 becomes 194).
      if (G18(x, y) && cp[o] == 0)
        wd[o] = 0;
      else if (cp[o] > 0 && sS.at(x, y) && !f[0].at(x, y))
        wd[o] = static_cast<i16>(std::min(3 * wd[o], 255));
      else if (!m400 && cp[o] == 0 && f[1].at(x, y) && sS.at(x, y) && !f[0].at(x, y) && 2 * wd[o] < 196)
        wd[o] = static_cast<i16>(2 * wd[o]);
    });
    std::copy(wb, wb + M, cp);
    if (HdrGuidedFilter_ApplyEx(mem, fbr, cp, 4, nullptr, wb, 1, P, 2.0) != 0) std::copy(cp, cp + M, wb);
    Each(g, [&](i32 x, i32 y) {
      const size_t o = static_cast<size_t>(y) * P + x;
      const bool G = m400 ? G18(x, y) : (e[2].at(x, y) || e[3].at(x, y));
      if (G && cp[o] == 0)
        wb[o] = 0;
      else if (wd[o] > 16)
        wb[o] = std::min(wb[o], cp[o]);
    });
    MMemFree(mem, cp);
  }

  // Step 20.
  std::copy(E[0], E[0] + M, E[5]);
  std::copy(E[3], E[3] + M, E[6]);
  std::copy(E[4], E[4] + M, E[7]);
  for (int i = 5; i < 8; ++i) HdrBoxBlur_U8(mem, E[i], W, H, P, 8, 2);
  u8** fields[8] = {&ctx->pu8GhostMaskRef,  &ctx->pu8GhostMaskDark,      &ctx->pu8GhostMaskBright,
                    &ctx->pu8GhostMaskBrightLow, &ctx->pu8GhostMaskAny, &ctx->pu8GhostSoftRef,
                    &ctx->pu8GhostSoftBrightLow, &ctx->pu8GhostSoftAny};
  // The order of fields must match the indices of E. Old blocks are freed through mem before the
  // new ones take their place.
  for (int i = 0; i < 8; ++i) {
    Release(mem, *fields[i]);
    *fields[i] = E[i];
  }
  ctx->lGhostBrightAny = Any(g, e[2]) ? 1 : 0;
  ctx->lGhostRefAny = Any(g, e[0]) ? 1 : 0;
  Release(mem, ctx->pi16WeightRef);
  Release(mem, ctx->pi16WeightDark);
  Release(mem, ctx->pi16WeightBright);
  ctx->pi16WeightRef = wr;
  ctx->pi16WeightDark = wd;
  ctx->pi16WeightBright = wb;
  Release(mem, ctx->pu8SatLinkMask);
  ctx->pu8SatLinkMask = U;
  // U, the E planes and the weights now belong to the context, so just the scratch planes are
  // freed.
  for (auto& p : F) Release(mem, p);
  Release(mem, gs);
  Release(mem, S);
  return HDRF_OK;
}

}  // extern "C"
