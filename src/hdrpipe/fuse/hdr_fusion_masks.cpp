// Fusion mask pass: cell decisions (structure, clipping, black, ghost
// components), pixel masks (highlights, black, prefer regions), the seam cut
// and the guided smoothing of the dark weight.
#include "hdrpipe/fuse/hdr_fusion_masks.h"

#include <algorithm>
#include <cstdlib>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_guided.h"
#include "hdr/hdr_morph.h"
#include "hdr/hdr_pad.h"
#include "hdrgain/hdr_gain_rows.h"
#include "hdrpipe/fuse/hdr_fuse_util.h"
#include "hdrpipe/seg/hdr_ccl.h"
#include "hdrpipe/seg/hdr_ghost.h"
#include "hdrpipe/seg/hdr_seam.h"

using hdrfuse::Row8;

// Decides where the fused image takes the dark exposure and where the bright one, first on a
// coarse cell grid and then per pixel. Cell planes for structure, clipping and near-black feed the
// ghost stage, and each ghost component it returns is assigned to one exposure. Those choices are
// expanded to pixel prefer masks, combined with highlight and black masks, and passed to a seam
// cut whose labels become the weights. Later steps overwrite work images that earlier steps
// filled, so the step order is part of the logic. The small border helper gives the prefer masks a
// replicated frame.
void HdrMask_ReplicateBorder5(u8* plane, i32 width, i32 height, i32 pitch) {
  // At 11 pixels, row 5 and row height - 6 are the same row, so this is the smallest plane that
  // still has a source row and column.
  if (!plane || width < 11 || height < 11 || pitch < width) return;
  for (i32 y = 5; y <= height - 6; ++y) {
    u8* r = plane + static_cast<ptrdiff_t>(y) * pitch;
    MMemSet(r, r[5], 5);
    MMemSet(r + width - 5, r[width - 6], 5);
  }
  // Runs after the column fill, so the copied rows already carry replicated ends and the corners
  // are filled too.
  for (i32 y = 0; y < 5; ++y)
    MMemCpy(plane + static_cast<ptrdiff_t>(y) * pitch, plane + static_cast<ptrdiff_t>(5) * pitch, static_cast<size_t>(width));
  for (i32 y = height - 5; y < height; ++y)
    MMemCpy(plane + static_cast<ptrdiff_t>(y) * pitch, plane + static_cast<ptrdiff_t>(height - 6) * pitch,
            static_cast<size_t>(width));
}

namespace {

const i32 kBoxTwoPasses = 2;
const i32 kBoxOnePass = 1;

// A labelling map released with the object.
class Map {
 public:
  explicit Map(MemHandle mem) : mem_(mem) {}
  ~Map() {
    // Destroys the map only after a successful Create, so an early return on a failed one is
    // harmless here.
    if (made_) HdrCcl_Destroy(mem_, &m_);
  }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  i32 Create(i32 W, i32 H) {
    const i32 rc = HdrCcl_Create(mem_, &m_, 0, 0, W, H, W, 0, 256);
    made_ = rc == 0;
    return rc;
  }
  // Labels the 255 cells of plane (8-connected); 4 when the labeller fails.
  i32 Label(const u8* plane) { return HdrCcl_Label(mem_, &m_, plane, 8, 255, 1) < 0 ? VL_NO_MEMORY : VL_OK; }
  HdrCclMap* get() { return &m_; }

 private:
  MemHandle mem_;
  HdrCclMap m_{};
  bool made_ = false;
};

// Component k - 1 of the cell with label k; -1 for background.
inline i32 ComponentOf(const HdrCclMap* m, i32 i) { return m->labels[i] > 0 ? m->labels[i] - 1 : -1; }

// Mask operations over whole W0 x H0 planes.
template <typename F>
void ForEach(i32 W0, i32 H0, F f) {
  for (i32 y = 0; y < H0; ++y)
    for (i32 x = 0; x < W0; ++x) f(x, y);
}
inline u8& At(ImageFrame* img, i32 x, i32 y) { return Row8(img, y)[x]; }
inline void Erode(ImageFrame* m, i32 r) { HdrMask_Erode(m->pu8Plane[0], m->iPitch[0], m->iWidth, m->iHeight, r); }
inline void Dilate(ImageFrame* m, i32 r) { HdrMask_Dilate(m->pu8Plane[0], m->iPitch[0], m->iWidth, m->iHeight, r); }
// Erosion wipes out marks too thin to survive one pixel of shrinking, and the dilation grows the
// survivors back.
inline void Open(ImageFrame* m) {
  Erode(m, 1);
  Dilate(m, 1);
}
inline i32 Blur(MemHandle mem, ImageFrame* m, i32 r, i32 mode) {
  return HdrBoxBlur_U8(mem, m->pu8Plane[0], m->iWidth, m->iHeight, m->iPitch[0], r, mode);
}
inline void Fill(ImageFrame* m, u8 v) {
  for (i32 y = 0; y < m->iHeight; ++y) MMemSet(Row8(m, y), v, static_cast<size_t>(m->iWidth));
}
// Expands a W x H cell plane to working pixels, from cell (1, 1), 4 pixels per cell.
inline void Expand(const u8* cells, i32 W, i32 H, ImageFrame* dst) {
  HdrGain_ApplyRows8(dst->pu8Plane[0], dst->iWidth, dst->iHeight, dst->iPitch[0], cells + W + 1, W, H, W, nullptr, 2);
}

// The orientation code turned so that the network sees the subject upright,
// in degrees; code 2 faces the side where the bright clipped area is smaller.
i32 RotationFor(const HdrFaceInfo& face, const ImageFrame* T) {
  // Codes 1, 2, 3 and 4 give 0, 90, 270 and 180 degrees, since 3 and 4 swap before the final
  // formula. Code 2 becomes 270 instead when the marked pixels of T right of the face box, within
  // its rows, outnumber those on the left. A tie, or a box with no rows in the image, keeps 90.
  i32 code = face.orientation;
  if (code == 2) {
    const i32 W0 = T->iWidth, H0 = T->iHeight;
    const i32 top = std::max(face.box.top, 0), bottom = std::min(face.box.bottom, H0);
    const i32 left = std::min(std::max(face.box.left, 0), W0), right = std::min(std::max(face.box.right, 0), W0);
    i64 l = 0, r = 0;
    for (i32 y = top; y < bottom; ++y) {
      const u8* row = Row8(T, y);
      for (i32 x = 0; x < left; ++x) l += row[x] != 0;
      for (i32 x = right; x < W0; ++x) r += row[x] != 0;
    }
    if (r > l) code = 4;
  } else if (code == 3) {
    code = 4;
  } else if (code == 4) {
    code = 3;
  }
  return (code - 1) * 90;
}

}  // namespace

i32 HdrFusion_BuildMasks(MemHandle mem, HdrContext* ctx, const HdrMaskStages* stages) {
  if (!ctx || !stages || !stages->detectGhosts || !stages->joinFaceThread || !stages->subjectMask)
    return VL_BAD_ARG;
  const i32 Bi = ctx->brightIndex, Di = ctx->darkIndex;
  // The indices must name the two different slots, because the weights and grids of both are
  // addressed through them.
  if (Bi < 0 || Bi > 1 || Di < 0 || Di > 1 || Bi == Di || !ctx->workImage[Bi]) return VL_BAD_ARG;
  ImageFrame* wB = ctx->workImage[Bi];
  ImageFrame* wD = ctx->workImage[Di];
  const i32 W0 = wB->iWidth, H0 = wB->iHeight;
  const i32 gw = ctx->gridSize.cols, gh = ctx->gridSize.rows;
  const i32 W = ctx->gridSize.paddedCols, H = ctx->gridSize.paddedRows;
  using hdrfuse::Fits;
  if (W != gw + 2 || H != gh + 2 || gw < 1 || gh < 1 || !ctx->cellGrid[0] || !ctx->cellGrid[1] ||
      !Fits(wD, W0, H0) || !Fits(ctx->matchedImage[Di], W0, H0) || !Fits(ctx->faceMaskA, W0, H0) ||
      !Fits(ctx->faceMaskB, W0, H0) || !Fits(ctx->fusionWeight[0], W0, H0) || !Fits(ctx->fusionWeight[1], W0, H0) ||
      !Fits(ctx->darkPreferMask, W0, H0) || !Fits(ctx->brightPreferMask, W0, H0) ||
      !Fits(ctx->darkPreferSoft, W0, H0) || !Fits(ctx->brightPreferSoft, W0, H0) || !Fits(ctx->ghostDiff, W0, H0))
    return VL_BAD_ARG;
  // N includes the one-cell ring, so the area limits below that are fractions of N count ring
  // cells too.
  const i32 N = W * H;

  // 1. Set-up.
  hdrfuse::WorkBlock<u8> cells(mem, static_cast<size_t>(N) * 8);
  hdrfuse::WorkBlock<i16> scratch(mem, static_cast<size_t>(N));
  hdrfuse::WorkBlock<u8> labelBuf(mem, static_cast<size_t>(N));
  hdrfuse::WorkImages work(mem);
  ImageFrame* GP = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* BK = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* HL = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* HC = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* T = work.Create(W0, H0, HDR_FMT_GRAY8);
  if (!cells.get() || !scratch.get() || !labelBuf.get() || !GP || !BK || !HL || !HC || !T) return VL_NO_MEMORY;
  // The zero fill matters: step 2 skips the ring and writes K only for clipped cells, and PD and
  // PB are later only ever set, never cleared.
  MMemSet(cells.get(), 0, static_cast<size_t>(N) * 8);
  u8* S = cells.get();
  u8* K = S + N;
  u8* G = K + N;
  u8* PD = G + N;
  u8* PB = PD + N;
  u8* DK = PB + N;
  u8* FC = DK + N;
  u8* M = FC + N;  // a copy of one cell plane at a time
  // The grids are read as gw x gh cells and replaced by the padded W x H layout. Padding goes
  // through scratch because the row length changes, and each grid buffer must have room for N
  // values.
  for (i32 i : {Di, Bi}) {
    HdrPad_Replicate16(reinterpret_cast<const u16*>(ctx->cellGrid[i]), reinterpret_cast<u16*>(scratch.get()), gw, gh);
    MMemCpy(ctx->cellGrid[i], scratch.get(), static_cast<size_t>(N) * sizeof(i16));
  }
  const i16* cB = ctx->cellGrid[Bi];
  const i16* cD = ctx->cellGrid[Di];

  // 2. Structure and clipping cells.
  for (i32 y = 1; y <= H - 2; ++y)
    for (i32 x = 1; x <= W - 2; ++x) {
      const i32 i = y * W + x;
      // A cell clipped in the bright frame is always structure, and joins K only if the dark frame
      // is still at or below 224 there. With 240 bright and 180 dark both are set; with 240 and
      // 230 only S is.
      if (cB[i] > 224) {
        S[i] = 255;
        K[i] = cD[i] <= 224 ? 255 : 0;
      } else {
        // Central differences in x and y; the padded ring supplies neighbours for the outermost
        // real cells.
        const i32 gD = std::abs(cD[i + 1] - cD[i - 1]) + std::abs(cD[i + W] - cD[i - W]);
        const i32 gB = std::abs(cB[i + 1] - cB[i - 1]) + std::abs(cB[i + W] - cB[i - W]);
        // The dark gradient must exceed one and a half times the bright one: for gB = 10 the limit
        // is 15, so 16 marks the cell and 15 does not. Where the bright frame is flat, any dark
        // gradient marks it.
        S[i] = gD > ((3 * gB) >> 1) ? 255 : 0;
      }
    }
  // 3. Borders, opening of K, K into S.
  HdrPad_ReplicateCols8(S, W, H, 2);
  HdrPad_ReplicateCols8(K, W, H, 2);
  HdrMask_Erode(K, W, W, H, 1);
  HdrMask_Dilate(K, W, W, H, 1);
  for (i32 i = 0; i < N; ++i)
    if (K[i]) S[i] = 255;

  i32 rc;
  {
    // 4. Holes of S.
    Map m(mem);
    if ((rc = m.Create(W, H)) != VL_OK) return rc;
    if ((rc = m.Label(S)) != VL_OK) return rc;
    if ((rc = HdrCcl_LabelInverted(mem, m.get(), S, labelBuf.get(), 128)) != VL_OK) return rc;
    // 5. Nearly black cells, small components dropped.
    for (i32 i = 0; i < N; ++i) DK[i] = cD[i] < 32 ? 255 : 0;
    // Relabelling reuses the same map, so the components of S are gone from here on.
    if ((rc = m.Label(DK)) != VL_OK) return rc;
    for (i32 i = 0; i < N; ++i) {
      const i32 c = ComponentOf(m.get(), i);
      // With N = 3000, components under 10 cells are dropped. Below 300 cells the integer limit is
      // 0 and nothing is dropped.
      if (c >= 0 && m.get()->components[c].area < N / 300) DK[i] = 0;
    }
  }

  // 6. Ghosts.
  if ((rc = stages->detectGhosts(stages->user, mem, ctx, GP, S, K, G, W, H)) != VL_OK) return rc;
  // 7. The face thread's results are complete after the join.
  stages->joinFaceThread(stages->user, mem, ctx);

  // 8. CNN subject mask.
  HdrImage_Free(&ctx->cnnMask, mem);
  if (HdrImage_Create(&ctx->cnnMask, W0, H0, HDR_FMT_GRAY8, mem) != HDRIMG_OK) return VL_NO_MEMORY;
  Fill(ctx->cnnMask, 0);
  // Face results may be read only after the join above.
  if (ctx->faceInfo.count >= 1) {
    bool run = true;
    i32 rotation = ctx->faceInfo.orientation;
    // Values up to 4 are treated as orientation codes and converted; larger ones go to the network
    // unchanged, as degrees.
    if (ctx->faceInfo.orientation <= 4) {
      ImageFrame* test = nullptr;
      if (HdrImage_Create(&test, W0, H0, HDR_FMT_GRAY8, mem) != HDRIMG_OK) {
        run = false;  // no test image: the subject mask stays empty
      } else {
        ForEach(W0, H0, [&](i32 x, i32 y) { At(test, x, y) = Row8(wB, y)[x] >= 251 ? 255 : 0; });
        rotation = RotationFor(ctx->faceInfo, test);
        // From here faceInfo.orientation holds degrees, not a code.
        ctx->faceInfo.orientation = rotation;
        HdrImage_Free(&test, mem);
      }
    }
    if (run && (rc = stages->subjectMask(stages->user, mem, wB, rotation, ctx->cnnMask)) != VL_OK) return rc;
  }

  // 9. Face cells.
  HdrMask_BlockAnyToGrid(ctx->faceMaskB, FC, W, H);

  // 10. Ghost components: dark or bright.
  ctx->highlightGhostFlag = 0;
  {
    i32 bright251 = 0;
    for (i32 i = 0; i < N; ++i) bright251 += cB[i] >= 251;
    // More than an eighth of the cells nearly clipped relaxes the limit on black cells in the
    // third rule below.
    const bool saturated = bright251 > N / 8;
    Map mapS(mem), mapG(mem);
    if ((rc = mapS.Create(W, H)) != VL_OK || (rc = mapG.Create(W, H)) != VL_OK) return rc;
    if ((rc = mapS.Label(S)) != VL_OK || (rc = mapG.Label(G)) != VL_OK) return rc;
    const HdrCclMap* g = mapG.get();
    for (i32 c = 0; c < g->count; ++c) {
      const i32 area = g->components[c].area;
      // Counts over the component: a structure cells, b nearly black cells of the dark frame, hc
      // clipped cells of the bright frame, d face cells.
      i32 a = 0, b = 0, hc = 0, d = 0;
      for (i32 i = 0; i < N; ++i)
        if (ComponentOf(g, i) == c) {
          a += S[i] != 0;
          b += DK[i] != 0;
          hc += cB[i] >= 253;
          d += FC[i] != 0;
        }
      // The first matching rule wins, so the order carries meaning. Take N = 3000, area 20, a = 5,
      // b = 0 and hc = 6: without face cells the third rule picks dark. With d = 3 that rule
      // fails, a is below 33, 20 x 128 = 2560 is under N, and d > 1 then picks bright. Components
      // with at most 2 clipped cells that pass the first three rules stay bright, as there is
      // little to recover.
      bool dark;
      if (area == a)
        dark = true;
      else if (area < N / 300 && a > 0 && b == 0)
        dark = true;
      else if (a > 0 && hc > 2 && ((d == 0 && b <= 4) || (saturated && d == 0 && b < area / 8)))
        dark = true;
      else if (hc <= 2)
        dark = false;
      else if (a >= 33 && b < area / 16 && d == 0)
        dark = true;
      else if (static_cast<i64>(N) <= static_cast<i64>(area) * 128 || d > 1 || b > area / 64)
        dark = false;
      else
        dark = true;
      for (i32 i = 0; i < N; ++i)
        if (ComponentOf(g, i) == c) {
          // Membership comes from the labels of mapG, so clearing G here does not disturb the
          // scan. Components are disjoint, so the changes to S do not alter the counts of later
          // ones.
          if (dark) {
            PD[i] = 255;
            G[i] = 0;
            S[i] = 255;
          } else {
            PB[i] = 255;
          }
        }
      // A ghost kept bright despite clipped cells switches step 17 to its other smoothing and is
      // also read by the face pass.
      if (!dark && hc > 2) ctx->highlightGhostFlag = 1;
    }
  }
  // 11. Shrink G, drop small structure components, fill small holes.
  HdrMask_Erode(G, W, W, H, 4);
  HdrPad_ReplicateCols8(S, W, H, 2);
  {
    Map m(mem);
    if ((rc = m.Create(W, H)) != VL_OK || (rc = m.Label(S)) != VL_OK) return rc;
    HdrCclMap* s = m.get();
    for (i32 c = 0; c < s->count; ++c) {
      HdrComponent& comp = s->components[c];
      if (comp.area >= 9) continue;
      comp.index = -1;
      for (i32 y = comp.top; y <= comp.bottom; ++y)
        for (i32 x = comp.left; x <= comp.right; ++x) S[y * W + x] = 0;
    }
    if ((rc = HdrCcl_LabelInverted(mem, s, S, labelBuf.get(), 36)) != VL_OK) return rc;
  }

  // 12. Highlight pixels of the bright frame.
  for (i32 y = 0; y < H0; ++y) {
    const u8* Y = Row8(wB, y, 0);
    const u8* U = Row8(wB, y, 1);
    const u8* V = Row8(wB, y, 2);
    u8* hl = Row8(HL, y);
    u8* hc = Row8(HC, y);
    for (i32 x = 0; x < W0; ++x) {
      // Strong colour counts towards clipping, at half the summed chroma offsets. Y = 210, U =
      // 150, V = 138 gives 210 + 16 = 226, which marks HL but not HC. Chroma is read at the luma's
      // x and y, so planes 1 and 2 must be full size.
      const i32 s = Y[x] + ((std::abs(U[x] - 128) + std::abs(V[x] - 128)) >> 1);
      hl[x] = s > 224 ? 255 : 0;
      hc[x] = s > 248 ? 255 : 0;
    }
  }
  // T is taken before HL is opened. HC grows by 4 but the AND holds it within one pixel of the
  // unopened highlights.
  hdrfuse::CopyPlane8(T, HL);
  Dilate(T, 1);
  Dilate(HC, 4);
  HdrMask_And(HC->pu8Plane[0], W0, H0, HC->iPitch[0], T->pu8Plane[0], T->iPitch[0]);
  Open(HL);

  // 13. Dark pixels too dark to use (a stricter level inside the subject).
  ForEach(W0, H0, [&](i32 x, i32 y) {
    // A dark-frame luma of 50 is rejected inside the face mask yet accepted outside it.
    const i32 limit = At(ctx->faceMaskA, x, y) > 128 ? 64 : 32;
    At(BK, x, y) = Row8(wD, y)[x] < limit ? 255 : 0;
  });

  // 14. Prefer maps.
  Dilate(GP, 1);
  Open(BK);
  struct Prefer {
    const u8* cells;
    ImageFrame* mask;
  } prefer[2] = {{PB, ctx->brightPreferMask}, {PD, ctx->darkPreferMask}};
  // Each prefer mask starts as its expanded cells cut down to the ghost pixels in GP, which gives
  // it a finer outline than the grid.
  for (const Prefer& p : prefer) {
    Expand(p.cells, W, H, p.mask);
    HdrMask_And(p.mask->pu8Plane[0], W0, H0, p.mask->iPitch[0], GP->pu8Plane[0], GP->iPitch[0]);
    MMemCpy(M, p.cells, static_cast<size_t>(N));
    // Cells at least two cells inside the region are put back in full, so gaps in GP cannot punch
    // holes in its core.
    HdrMask_Erode(M, W, W, H, 2);
    Expand(M, W, H, T);
    ForEach(W0, H0, [&](i32 x, i32 y) {
      if (At(T, x, y)) At(p.mask, x, y) = 255;
    });
  }
  ImageFrame* dpm = ctx->darkPreferMask;
  ImageFrame* bpm = ctx->brightPreferMask;
  HdrMask_ReplicateBorder5(dpm->pu8Plane[0], W0, H0, dpm->iPitch[0]);
  HdrMask_ReplicateBorder5(bpm->pu8Plane[0], W0, H0, bpm->iPitch[0]);
  // Where both masks claim a pixel, dark wins; the later steps rely on the two being disjoint.
  ForEach(W0, H0, [&](i32 x, i32 y) {
    if (At(dpm, x, y)) At(bpm, x, y) = 0;
  });
  hdrfuse::CopyPlane8(T, bpm);
  Dilate(T, 1);
  ForEach(W0, H0, [&](i32 x, i32 y) {
    if (At(T, x, y)) At(HC, x, y) = 0;
    // Must follow the clearing above it, since the widened bright mask can overlap the dark one.
    // The two HL lines follow the same order for the same reason.
    if (At(dpm, x, y)) At(HC, x, y) = 255;
    if (At(BK, x, y) || At(bpm, x, y)) At(HL, x, y) = 0;
    if (At(dpm, x, y)) At(HL, x, y) = 255;
  });
  hdrfuse::CopyPlane8(ctx->darkPreferSoft, dpm);
  hdrfuse::CopyPlane8(ctx->brightPreferSoft, bpm);
  if ((rc = Blur(mem, ctx->darkPreferSoft, 8, kBoxTwoPasses)) != VL_OK) return rc;
  if ((rc = Blur(mem, ctx->brightPreferSoft, 8, kBoxTwoPasses)) != VL_OK) return rc;

  // 15. Seam between the exposures: U must come from the dark frame, V may.
  ImageFrame* U = T;
  // U and Vm take over the buffers of T and GP, whose earlier contents are lost from here.
  ImageFrame* Vm = GP;
  hdrfuse::CopyPlane8(U, HL);
  // Shrinking the highlights gives the pixels fixed to dark, and widening them by 8 gives the
  // outer limit. The cut is free to place the seam in the band between.
  Erode(U, 2);
  hdrfuse::CopyPlane8(Vm, HL);
  Dilate(Vm, 8);
  ForEach(W0, H0, [&](i32 x, i32 y) {
    if (At(dpm, x, y)) At(U, x, y) = 255;
    if (At(bpm, x, y) || At(BK, x, y)) At(Vm, x, y) = 0;
    // Written last so that a preferred dark pixel stays allowed even where the dark frame is too
    // black, which keeps U inside Vm there.
    if (At(dpm, x, y)) At(Vm, x, y) = 255;
  });
  // The seam call takes a single pitch for both masks.
  if (U->iPitch[0] != Vm->iPitch[0]) return VL_BAD_ARG;
  rc = HdrSeam_LabelPadded(mem, wB, ctx->matchedImage[Di], U->pu8Plane[0], Vm->pu8Plane[0], W0, H0, U->iPitch[0]);
  if (rc != VL_OK) return rc;
  // U now holds the cut's labels, and HL becomes the dark selection. It then grows by up to 8
  // pixels, but only into HC, so clipped rims go dark while unclipped surroundings keep the seam.
  hdrfuse::CopyPlane8(HL, U);
  Dilate(U, 8);
  HdrMask_And(U->pu8Plane[0], W0, H0, U->iPitch[0], HC->pu8Plane[0], HC->iPitch[0]);
  ForEach(W0, H0, [&](i32 x, i32 y) {
    if (At(U, x, y)) At(HL, x, y) = 255;
  });

  // 16. Weights, the dark one guided by the dark frame.
  ImageFrame* fD = ctx->fusionWeight[Di];
  ImageFrame* fB = ctx->fusionWeight[Bi];
  // The weights start as exact complements. Only the dark one is filtered afterwards, so the pair
  // no longer has to sum to 255.
  ForEach(W0, H0, [&](i32 x, i32 y) {
    const bool dark = At(HL, x, y) != 0;
    At(fD, x, y) = dark ? 255 : 0;
    At(fB, x, y) = dark ? 0 : 255;
  });
  auto guided = [&]() {
    // The filter reads a copy because fD is also its output. This overwrites U, so HL is the
    // surviving record of the selection.
    hdrfuse::CopyPlane8(U, fD);
    return HdrGuidedFilter_Apply(mem, wD, U, 4, nullptr, fD, 2.0);
  };
  if ((rc = guided()) != VL_OK) return rc;
  // Filtering can spread dark weight over the seam; this takes it back out of bright-preferred
  // pixels that were not selected as dark.
  ForEach(W0, H0, [&](i32 x, i32 y) {
    if (At(HL, x, y) == 0 && At(bpm, x, y)) At(fD, x, y) = 0;
  });

  // 17. Final smoothing of the dark weight.
  if (ctx->highlightGhostFlag == 0) {
    if ((rc = guided()) != VL_OK) return rc;
  } else {
    // U, Vm and BK are free to overwrite by now, as their earlier contents are not needed again.
    ImageFrame* X = U;
    ImageFrame* Yb = Vm;
    ImageFrame* Z = BK;
    hdrfuse::CopyPlane8(X, fD);
    hdrfuse::CopyPlane8(Yb, bpm);
    hdrfuse::CopyPlane8(Z, ctx->ghostDiff);
    if ((rc = Blur(mem, X, 8, kBoxOnePass)) != VL_OK || (rc = Blur(mem, Yb, 8, kBoxOnePass)) != VL_OK ||
        (rc = Blur(mem, Z, 2, kBoxTwoPasses)) != VL_OK || (rc = Blur(mem, Z, 4, kBoxOnePass)) != VL_OK)
      return rc;
    ForEach(W0, H0, [&](i32 x, i32 y) {
      const i32 xv = At(X, x, y);
      // Near a kept bright ghost the blurred weight loses 8 times the smoothed ghost difference:
      // 200 with a difference of 10 becomes 120, and from 25 on it is 0. Pixels outside the
      // blurred bright mask, or with a zero blurred weight, keep the result of step 16.
      if (At(Yb, x, y) && xv) At(fD, x, y) = static_cast<u8>(std::max(xv - 8 * At(Z, x, y), 0));
    });
  }
  return VL_OK;
}
