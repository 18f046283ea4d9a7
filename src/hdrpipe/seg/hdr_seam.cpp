// Graph-cut segmentation passes over HdrGraph.
#include "hdrpipe/seg/hdr_seam.h"

#include <cstdlib>
#include <cstring>

#include "hdr/hdr_image.h"
#include "hdrpipe/seg/hdr_graph.h"
#include "hdrpipe/seg/hdr_seam_pair.h"
#include "platform/mmem.h"

namespace {

// Turns images and masks into a grid graph, cuts it and writes the source side as 255. The three
// mask passes differ only in the weight function they hand to MaskCut, while the two band passes
// share Band, which takes its constraints from rectangles instead of masks. Both follow one order:
// check the images, create the graph, set terminals, set edges, run the flow, write the output,
// free the graph. HdrSeam_LabelPadded wraps one mask pass for raw buffers, and
// HdrSeam_ExposureMasks runs no cut but prepares two masks by threshold.
inline const u8* Px(const ImageFrame* f, i32 plane, i32 x, i32 y) {
  return f->pu8Plane[plane] + static_cast<ptrdiff_t>(y) * f->iPitch[plane] + x;
}

// An image whose planes 0 .. planes - 1 can be read over w x h.
bool Covers(const ImageFrame* f, i32 w, i32 h, i32 planes) {
  // The entry points first call this with a size of 1 x 1 on the image that sets the graph size,
  // which rules out null and empty images before its width and height are read.
  if (!f || f->iWidth < w || f->iHeight < h) return false;
  for (i32 p = 0; p < planes; ++p)
    if (!f->pu8Plane[p] || f->iPitch[p] < w) return false;
  return true;
}

// The shift by one leaves the node ring free: pixel (0, 0) becomes node 9, clear of the indices 0
// and 1 that the active queue reserves.
inline i32 NodeOf(const HdrGraph& g, i32 x, i32 y) { return HdrGraph_Node(g.nbx, x + 1, y + 1); }

// The operands are differences of two bytes, so the square is at most 255 * 255 = 65025.
inline u32 Sq(i32 v) { return static_cast<u32>(v * v); }

// The shared frame of the three mask-constrained passes; weight(x, y, qx, qy).
template <typename Weight>
i32 MaskCut(MemHandle mem, i32 w, i32 h, const ImageFrame* maskA, const ImageFrame* maskB, ImageFrame* out,
            Weight weight) {
  HdrGraph g;
  if (HdrGraph_Create(&g, mem, w, h) != VL_OK) return VL_NO_MEMORY;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const i32 v = NodeOf(g, x, y);
      if (*Px(maskA, 0, x, y) == 255) HdrGraph_SetTerminal(&g, v, HDR_SEAM_HARD, 0);
      // Runs after the mask A test on purpose of order: a pixel marked in both masks ends up tied
      // to the sink, because the later call overwrites the terminal.
      if (*Px(maskB, 0, x, y) == 0) HdrGraph_SetTerminal(&g, v, 0, HDR_SEAM_HARD);
    }
  // Each edge is set once, from its left or upper end. Stopping at w - 2 and h - 2 keeps the
  // weight function's reads at x + 1 and y + 1 inside the images.
  for (i32 y = 1; y <= h - 2; ++y)
    for (i32 x = 1; x <= w - 2; ++x) {
      const i32 v = NodeOf(g, x, y);
      const u32 wv = weight(x, y, x, y + 1);
      HdrGraph_SetEdge(&g, v, 2, wv, wv);
      const u32 wh = weight(x, y, x + 1, y);
      HdrGraph_SetEdge(&g, v, 1, wh, wh);
    }
  HdrGraph_MaxFlow(&g);
  // Must stay behind the terminal loop, since out may be the same image as mask B. The whole pitch
  // is cleared, bytes beyond the width included.
  for (i32 y = 0; y < h; ++y) std::memset(out->pu8Plane[0] + static_cast<ptrdiff_t>(y) * out->iPitch[0], 0, out->iPitch[0]);
  // Whatever is not in the sink tree becomes 255, so pixels that neither tree reached count as
  // first region.
  for (i32 y = 2; y <= h - 3; ++y)
    for (i32 x = 2; x <= w - 3; ++x)
      if (!HdrGraph_IsSink(&g, NodeOf(g, x, y))) out->pu8Plane[0][static_cast<ptrdiff_t>(y) * out->iPitch[0] + x] = 255;
  HdrGraph_Free(mem, &g);
  return VL_OK;
}

i32 Band(MemHandle mem, const ImageFrame* A, const ImageFrame* B, ImageFrame* out, i64 o0, i64 o1, i64 i0, i64 i1,
         i32 planes) {
  if (!Covers(A, 1, 1, planes)) return VL_BAD_ARG;
  const i32 w = A->iWidth, h = A->iHeight;
  if (!Covers(B, w, h, planes) || !Covers(out, w, h, 1)) return VL_BAD_ARG;
  // Going through unsigned types keeps the sign of each half: the packed value -1 unpacks to x =
  // -1 and y = -1.
  auto X = [](i64 p) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(p))); };
  auto Y = [](i64 p) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(p) >> 32)); };
  const i32 x0 = X(o0), y0 = Y(o0), x1 = X(o1), y1 = Y(o1), x2 = X(i0), y2 = Y(i0), x3 = X(i1), y3 = Y(i1);
  // Edges leave the ring by one pixel to the right and below: the outer
  // rectangle must lie inside the image, as must the inner one.
  if (x0 < -1 || y0 < -1 || x1 > w || y1 > h || x2 < 0 || y2 < 0 || x3 > w || y3 > h) return VL_BAD_ARG;
  HdrGraph g;
  if (HdrGraph_Create(&g, mem, w, h) != VL_OK) return VL_NO_MEMORY;
  // For x0 = -1 and x1 = w = 10 the ring spans columns 0 to 8, and the edges to the right reach
  // column 9, the last one.
  const i32 cl = x0 + 1, cr = x1 - 2, rt = y0 + 1, rb = y1 - 2;
  for (i32 y = rt; y <= rb; ++y) {
    HdrGraph_SetTerminal(&g, NodeOf(g, cl, y), 0, HDR_SEAM_HARD);
    HdrGraph_SetTerminal(&g, NodeOf(g, cr, y), 0, HDR_SEAM_HARD);
  }
  for (i32 x = cl; x <= cr; ++x) {
    HdrGraph_SetTerminal(&g, NodeOf(g, x, rt), 0, HDR_SEAM_HARD);
    HdrGraph_SetTerminal(&g, NodeOf(g, x, rb), 0, HDR_SEAM_HARD);
  }
  // Set after the ring, so a pixel lying on both ends up tied to the source.
  for (i32 y = y2; y < y3; ++y)
    for (i32 x = x2; x < x3; ++x) HdrGraph_SetTerminal(&g, NodeOf(g, x, y), HDR_SEAM_HARD, 0);
  auto weight = [&](i32 px, i32 py, i32 qx, i32 qy) -> u32 {
    // Three planes at two ends add up to at most 6 * 65025 = 390150, below HDR_SEAM_HARD at
    // 1048576, so an edge touching an empty pixel of B costs more to cut than one weighed by
    // content.
    if (*Px(B, 0, px, py) == 0 || *Px(B, 0, qx, qy) == 0) return HDR_SEAM_HARD;
    u32 s = 0;
    for (i32 p = 0; p < planes; ++p)
      s += Sq(*Px(A, p, px, py) - *Px(B, p, px, py)) + Sq(*Px(A, p, qx, qy) - *Px(B, p, qx, qy));
    return s;
  };
  for (i32 y = rt; y <= rb; ++y)
    for (i32 x = cl; x <= cr; ++x) {
      const i32 v = NodeOf(g, x, y);
      if (y + 1 < h) {
        const u32 wv = weight(x, y, x, y + 1);
        HdrGraph_SetEdge(&g, v, 2, wv, wv);
      }
      if (x + 1 < w) {
        const u32 wh = weight(x, y, x + 1, y);
        HdrGraph_SetEdge(&g, v, 1, wh, wh);
      }
    }
  HdrGraph_MaxFlow(&g);
  for (i32 y = 0; y < h; ++y) std::memset(out->pu8Plane[0] + static_cast<ptrdiff_t>(y) * out->iPitch[0], 0, out->iPitch[0]);
  for (i32 y = rt; y <= rb; ++y)
    for (i32 x = cl; x <= cr; ++x)
      if (!HdrGraph_IsSink(&g, NodeOf(g, x, y))) out->pu8Plane[0][static_cast<ptrdiff_t>(y) * out->iPitch[0] + x] = 255;
  HdrGraph_Free(mem, &g);
  return VL_OK;
}

}  // namespace

extern "C" {

i32 HdrSeam_CutByChroma(MemHandle mem, const ImageFrame* colour, const ImageFrame* maskA, const ImageFrame* maskB,
                        ImageFrame* out) {
  if (!Covers(colour, 1, 1, 3)) return VL_BAD_ARG;
  const i32 w = colour->iWidth, h = colour->iHeight;
  if (!Covers(maskA, w, h, 1) || !Covers(maskB, w, h, 1) || !Covers(out, w, h, 1)) return VL_BAD_ARG;
  return MaskCut(mem, w, h, maskA, maskB, out, [&](i32 px, i32 py, i32 qx, i32 qy) -> u32 {
    const u32 d = static_cast<u32>(std::abs(*Px(colour, 1, px, py) - *Px(colour, 1, qx, qy)) +
                                   std::abs(*Px(colour, 2, px, py) - *Px(colour, 2, qx, qy)));
    // Equal chroma gives 10000 / 4 = 2500, a difference of 24 gives 100, and the largest, 510,
    // still gives 4, so no edge drops to zero and the cut is drawn to chroma steps.
    return 10000u / (4u * (d + 1u));
  });
}

i32 HdrSeam_CutByGradient(MemHandle mem, const ImageFrame* grey, const ImageFrame* maskA, const ImageFrame* maskB,
                          ImageFrame* out) {
  if (!Covers(grey, 1, 1, 1)) return VL_BAD_ARG;
  const i32 w = grey->iWidth, h = grey->iHeight;
  if (!Covers(maskA, w, h, 1) || !Covers(maskB, w, h, 1) || !Covers(out, w, h, 1)) return VL_BAD_ARG;
  return MaskCut(mem, w, h, maskA, maskB, out, [&](i32 px, i32 py, i32 qx, i32 qy) -> u32 {
    // Equal pixels give an edge of capacity 0, which carries no flow and costs nothing to cut.
    return static_cast<u32>(std::abs(*Px(grey, 0, px, py) - *Px(grey, 0, qx, qy)));
  });
}

i32 HdrSeam_CutBetweenImages(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB,
                             const ImageFrame* maskA, const ImageFrame* maskB, ImageFrame* out) {
  if (!Covers(imageA, 1, 1, 1)) return VL_BAD_ARG;
  const i32 w = imageA->iWidth, h = imageA->iHeight;
  if (!Covers(imageB, w, h, 1) || !Covers(maskA, w, h, 1) || !Covers(maskB, w, h, 1) || !Covers(out, w, h, 1))
    return VL_BAD_ARG;
  return MaskCut(mem, w, h, maskA, maskB, out, [&](i32 px, i32 py, i32 qx, i32 qy) -> u32 {
    const i32 ap = *Px(imageA, 0, px, py), bp = *Px(imageB, 0, px, py);
    const i32 aq = *Px(imageA, 0, qx, qy), bq = *Px(imageB, 0, qx, qy);
    const u32 num = Sq(ap - bp) + Sq(aq - bq);
    // The + 1 keeps the divisor above zero in flat areas. With A = 100, 104 and B = 90, 90 the
    // weight is (100 + 196) / (4 * 5) = 14 after truncation.
    const u32 den = 4u * static_cast<u32>(std::abs(ap - aq) + std::abs(bp - bq) + 1);
    return num / den;
  });
}

i32 HdrSeam_CutBand(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB, ImageFrame* out, i64 outer0,
                    i64 outer1, i64 inner0, i64 inner1) {
  return Band(mem, imageA, imageB, out, outer0, outer1, inner0, inner1, 1);
}

i32 HdrSeam_CutBand3(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB, ImageFrame* out,
                     i64 outer0, i64 outer1, i64 inner0, i64 inner1) {
  return Band(mem, imageA, imageB, out, outer0, outer1, inner0, inner1, 3);
}

i32 HdrSeam_LabelPadded(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB, u8* bufA, const u8* bufB,
                        i32 width, i32 height, i32 pitch) {
  if (!bufA || !bufB || width < 1 || height < 1 || pitch < width) return VL_BAD_ARG;
  if (!Covers(imageA, width, height, 1) || !Covers(imageB, width, height, 1)) return VL_BAD_ARG;
  ImageFrame* ma = nullptr;
  ImageFrame* mb = nullptr;
  HdrImage_Create(&ma, width, height, HDR_FMT_GRAY8, mem);
  HdrImage_Create(&mb, width, height, HDR_FMT_GRAY8, mem);
  // The outcome of both creations is read from the pointers, which is why they start as null.
  if (!ma || !mb) {
    HdrImage_Free(&mb, mem);
    HdrImage_Free(&ma, mem);
    return VL_NO_MEMORY;
  }
  for (i32 y = 0; y < height; ++y) {
    std::memcpy(ma->pu8Plane[0] + static_cast<ptrdiff_t>(y) * ma->iPitch[0], bufA + static_cast<ptrdiff_t>(y) * pitch, width);
    std::memcpy(mb->pu8Plane[0] + static_cast<ptrdiff_t>(y) * mb->iPitch[0], bufB + static_cast<ptrdiff_t>(y) * pitch, width);
  }
  // The cut runs over imageA's size; the masks cover exactly width x height.
  ImageFrame a = *imageA;
  // Only the local header is narrowed; it shares its planes with imageA, whose own size fields
  // stay as they are.
  a.iWidth = width;
  a.iHeight = height;
  // mb serves as mask B and as output. If the graph cannot be allocated, it still holds mask B,
  // and that is what the loop below copies to bufA.
  const i32 rc = HdrSeam_CutBetweenImages(mem, &a, imageB, ma, mb, mb);
  for (i32 y = 0; y < height; ++y) {
    u8* row = bufA + static_cast<ptrdiff_t>(y) * pitch;
    std::memcpy(row, mb->pu8Plane[0] + static_cast<ptrdiff_t>(y) * mb->iPitch[0], width);
    // The cut leaves columns 0, 1, width - 2 and width - 1 at 0. For width 8, columns 0 and 1 take
    // column 2, and columns 6 and 7 take column 5.
    if (width >= 3) {
      row[0] = row[1] = row[2];
      row[width - 2] = row[width - 1] = row[width - 3];
    }
  }
  // Comes after the column copies, so the corners are filled from rows that are already framed.
  if (height >= 3) {
    std::memcpy(bufA, bufA + 2 * static_cast<ptrdiff_t>(pitch), width);
    std::memcpy(bufA + pitch, bufA + 2 * static_cast<ptrdiff_t>(pitch), width);
    const u8* last = bufA + static_cast<ptrdiff_t>(height - 3) * pitch;
    std::memcpy(bufA + static_cast<ptrdiff_t>(height - 2) * pitch, last, width);
    std::memcpy(bufA + static_cast<ptrdiff_t>(height - 1) * pitch, last, width);
  }
  HdrImage_Free(&mb, mem);
  HdrImage_Free(&ma, mem);
  return rc == VL_OK ? VL_OK : VL_NO_MEMORY;
}

i32 HdrSeam_ExposureMasks(MemHandle mem, const ImageFrame* geometry, const ImageFrame* image, i32** outA,
                          i32** outB) {
  if (!geometry || !outA || !outB || geometry->iWidth < 1 || geometry->iHeight < 1) return VL_BAD_ARG;
  const i32 w = geometry->iWidth, h = geometry->iHeight;
  if (!Covers(image, w, h, 1)) return VL_BAD_ARG;
  const size_t n = static_cast<size_t>(w) * h;
  auto* over = static_cast<u8*>(MMemAlloc(mem, n));
  auto* under = over ? static_cast<u8*>(MMemAlloc(mem, n)) : nullptr;
  // under is also null when over could not be allocated, so one test covers both.
  if (!under) {
    MMemFree(mem, over);
    return VL_NO_MEMORY;
  }
  std::memset(over, 255, n);
  std::memset(under, 255, n);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      // A value of 230 clears only over, 30 clears only under, and 128 leaves both at 255. The
      // cleared pixels are the zero-distance seeds in HdrSeam_PrepareMaskPair.
      const u8 v = *Px(image, 0, x, y);
      if (v >= 220)
        over[static_cast<size_t>(y) * w + x] = 0;
      else if (v < 51)
        under[static_cast<size_t>(y) * w + x] = 0;
    }
  const i32 rc = HdrSeam_PrepareMaskPair(mem, geometry, over, under, outA, outB);
  MMemFree(mem, under);
  MMemFree(mem, over);
  return rc;
}

}  // extern "C"
