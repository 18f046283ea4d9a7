// Pyramid fusion of one tile: reduce every frame's strip, fuse from the
// coarsest level down, carrying each fused level's change into the
// reference of the next finer level.
#include <cmath>
#include <cstring>

#include "night/strip/night_resample.h"
#include "night/strip/night_strip.h"
#include "night/strip/night_strip_pyramid.h"
#include "platform/mmem.h"

namespace {

bool IsPairs(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }

// A crop of a level image by (cx, cy), w x h.
ImageFrame Crop(const ImageFrame& im, i32 cx, i32 cy, i32 w, i32 h) {
  // The copy shares the pixel memory and pitches of the source, so writing to the crop writes to
  // the level itself.
  ImageFrame c = im;
  c.iWidth = w;
  c.iHeight = h;
  c.pu8Plane[0] = im.pu8Plane[0] + static_cast<i64>(im.iPitch[0]) * cy + cx;
  if (IsPairs(im.uPixFmt)) {
    // Rounding cx down to even lands on the first byte of a pair; an odd start would swap the two
    // chroma channels. Column 5 gives byte 4, the pair shared by luma columns 4 and 5.
    c.pu8Plane[1] = im.pu8Plane[1] + static_cast<i64>(im.iPitch[1]) * (cy / 2) + (cx & ~1);
  } else if (im.uPixFmt == PIXFMT_I420) {
    c.pu8Plane[1] = im.pu8Plane[1] + static_cast<i64>(im.iPitch[1]) * (cy / 2) + cx / 2;
    c.pu8Plane[2] = im.pu8Plane[2] + static_cast<i64>(im.iPitch[2]) * (cy / 2) + cx / 2;
  }
  return c;
}

// Weights by the summed difference d of two 2 x 2 blocks, which is at most 4 * 255 = 1020. They
// fall from 262144 at d = 0 to 96437 at d = 15, and to 0 from d = 188 on. The table is built once,
// on the first call.
const u32* BlockWeights() {
  static const struct Table {
    u32 w[1021];
    Table() {
      for (i32 d = 0; d < 1021; ++d) w[d] = static_cast<u32>(std::floor(262144.0 * std::exp(-d / 15.0)));
    }
  } table;
  return table.w;
}

}  // namespace

// Describes one contiguous buffer as an image; no pixels are touched and the buffer stays the
// caller's. Sizes are rounded down to even, and pitches come from tmpl when given. NV12 at 101 x
// 51 becomes 100 x 50 with pitch 100 and chroma at offset 5000. Planes a format does not use may
// keep their old pointers, as only the gray case clears them.
i32 NightImg_InitView(u8* buffer, i32 width, i32 height, u32 format, ImageFrame* out, const ImageFrame* tmpl) {
  if (!out || width < 1 || height < 1) return VL_BAD_ARG;
  const i32 w = width & ~1, h = height & ~1;
  const i32 lumaPitch = (w + 3) & ~3;
  // A null buffer is allowed and yields null planes, with sizes and pitches still filled in.
  auto plane = [buffer](i64 off) { return buffer ? buffer + off : nullptr; };
  switch (format) {
    case PIXFMT_GRAY8:
      out->iPitch[0] = tmpl ? tmpl->iPitch[0] : lumaPitch;
      out->pu8Plane[0] = buffer;
      out->pu8Plane[1] = out->pu8Plane[2] = nullptr;
      break;
    case PIXFMT_I420:
    case PIXFMT_I422H: {
      out->iPitch[0] = tmpl ? tmpl->iPitch[0] : lumaPitch;
      const i32 cp = tmpl ? tmpl->iPitch[1] : (width / 2 + 3) & ~3;
      out->pu8Plane[0] = buffer;
      out->pu8Plane[1] = plane(static_cast<i64>(h) * out->iPitch[0]);
      const i32 rows = format == PIXFMT_I422H ? h : height / 2;
      out->pu8Plane[2] = buffer ? out->pu8Plane[1] + static_cast<i64>(cp) * rows : nullptr;
      out->iPitch[1] = out->iPitch[2] = cp;
      break;
    }
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
    case VL_PIXFMT_NV61:
      out->iPitch[0] = tmpl ? tmpl->iPitch[0] : lumaPitch;
      out->iPitch[1] = tmpl ? tmpl->iPitch[1] : lumaPitch;
      out->pu8Plane[0] = buffer;
      out->pu8Plane[1] = plane(static_cast<i64>(h) * out->iPitch[0]);
      break;
    case PIXFMT_YUYV:
    case PIXFMT_UYVY:
      out->iPitch[0] = tmpl ? tmpl->iPitch[0] : 2 * w;
      out->pu8Plane[0] = buffer;
      break;
    default:
      return VL_UNSUPPORTED;
  }
  out->uPixFmt = format;
  out->iWidth = w;
  out->iHeight = h;
  return VL_OK;
}

// Replaces each 2 x 2 block by the weighted mean of itself and its eight neighbours one pixel
// away, the weight falling with the block difference. It reads one row above and one below the
// block and one column on either side, which the caller must keep inside the picture. src must not
// be dst, or later blocks would read already smoothed pixels.
void NightStrip_BlockSmooth2x2(const u8* src, u8* dst, i32 pitch, i32, i32 firstColumn, i32 endColumn, i32, i32) {
  const u32* Wt = BlockWeights();
  for (i32 x = firstColumn; x < endColumn; x += 2) {
    u32 wsum = 262144;
    f32 acc[4];
    const u8* b = src + x;
    acc[0] = 262144.0f * b[0];
    acc[1] = 262144.0f * b[1];
    acc[2] = 262144.0f * b[pitch];
    acc[3] = 262144.0f * b[pitch + 1];
    u64 sums[4] = {262144ull * b[0], 262144ull * b[1], 262144ull * b[pitch], 262144ull * b[pitch + 1]};
    for (i32 dy = -1; dy <= 1; ++dy)
      for (i32 dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        const u8* q = b + static_cast<i64>(dy) * pitch + dx;
        u32 d = 0;
        for (i32 r = 0; r < 2; ++r)
          for (i32 c = 0; c < 2; ++c) {
            const i32 a = b[r * pitch + c], e = q[r * pitch + c];
            d += static_cast<u32>(a > e ? a - e : e - a);
          }
        const u32 w = Wt[d];
        wsum += w;
        sums[0] += static_cast<u64>(w) * q[0];
        sums[1] += static_cast<u64>(w) * q[1];
        sums[2] += static_cast<u64>(w) * q[pitch];
        sums[3] += static_cast<u64>(w) * q[pitch + 1];
      }
    (void)acc;
    const f32 inv = 1.0f / static_cast<f32>(wsum);
    u8* o = dst + x;
    const i64 off[4] = {0, 1, pitch, pitch + 1};
    for (i32 i = 0; i < 4; ++i) {
      const f32 v = static_cast<f32>(sums[i]) * inv;
      const i32 t = static_cast<i32>(v);
      o[off[i]] = static_cast<u8>(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
  }
}

// Smooths the luma that lies outside the region of interest, and only in tiles on the rim of the n
// x n grid. Tile 7 of a 4 x 4 grid is row 1, column 3. W, H and roi are in full size pixels and
// are shifted by l. If no copy buffer is given and the allocation fails, the level stays as it is.
void NightStrip_RoiBorderSmooth(ImageFrame* level, const IntRect* roi, i32 W, i32 H, i32 tileIndex, i32 n, i32 l,
                                u8* copy) {
  if (!level || !roi || n < 1) return;
  const i32 r = tileIndex / n, c = tileIndex - r * n;
  if (r != 0 && r != n - 1 && c != 0 && c != n - 1) return;
  const i32 w = level->iWidth, h = level->iHeight, p = level->iPitch[0];
  if (w < 5 || h < 5) return;
  // The last row counts only its w pixels, not the full pitch: 100 x 50 with pitch 104 takes 100 +
  // 49 * 104 = 5196 bytes. A caller's copy buffer must hold that many.
  const size_t bytes = static_cast<size_t>(w) + static_cast<size_t>(h - 1) * p;
  u8* own = nullptr;
  if (!copy) {
    own = static_cast<u8*>(MMemAlloc(0, bytes));
    if (!own) return;
    copy = own;
  }
  u8* plane = level->pu8Plane[0];
  std::memcpy(copy, plane, bytes);
  // Rows y, y + 1 and columns [x0, x1) in block pairs, read from the copy;
  // the block and its one-pixel neighbours stay inside the level.
  auto rows = [&](i32 yStart, i32 yEnd, i32 x0, i32 x1) {
    if (x0 < 2) x0 = 2;
    if (x1 > w - 2) x1 = w - 2;
    // Moves the start in by an even step so the block pairs keep their phase: 0 becomes 2 and 1
    // becomes 3.
    if (yStart < 2) yStart += (2 - yStart + 1) & ~1;
    if (yEnd > h - 4) yEnd = h - 4;
    for (i32 y = yStart; y < yEnd; y += 2)
      NightStrip_BlockSmooth2x2(copy + static_cast<i64>(y) * p, plane + static_cast<i64>(y) * p, p, 0, x0, x1, 0, 1);
  };
  // The block runs once. A break skips the sides still to come but goes on to the free below,
  // which a return would miss.
  do {
    if (r == 0 && roi->top >= 1) {
      const i32 t = roi->top >> l;
      if (t < 4) break;
      if (t >= 7) rows(2, t - 4, 2, w - 2);
    }
    if (r == n - 1 && roi->bottom < H) {
      const i32 b = (H - roi->bottom) >> l;
      if (b < 4) break;
      rows(h - b, h - 4, 2, w - 2);
    }
    if (c == 0 && roi->left >= 1) {
      const i32 a = roi->left >> l;
      if (a < 4) break;
      if (h >= 7) rows(2, h - 4, 2, a - 2);
    }
    if (c == n - 1 && roi->right < W) {
      const i32 b = (W - roi->right) >> l;
      if (b >= 4 && h >= 7) rows(2, h - 4, w - b, w - 2);
    }
  } while (false);
  if (own) MMemFree(0, own);
}

// D is the fused coarser level, C the reference's own coarser level, A the reference at this level
// and O the result. ov holds the overlaps of the coarser level as left, right, top, bottom, since
// D lacks them and C has them.
i32 NightStrip_ExpandAddLevels(const ImageFrame* D, const ImageFrame* C, const ImageFrame* A, ImageFrame* O,
                               const i32* ov, u8* scratch, i32 scratchBytes, i32 level, i32 boxFirst) {
  i32 st = NightStrip_ExpandAddLevel(A->pu8Plane[0], O->pu8Plane[0], A->iWidth, A->iHeight, A->iPitch[0],
                                     C->pu8Plane[0], C->iWidth, C->iHeight, C->iPitch[0], D->pu8Plane[0],
                                     D->iPitch[0], ov, 128, 1, scratch, scratchBytes);
  if (st != VL_OK) return st;
  // Chroma has half the luma size, so an overlap of 8 luma pixels is 4 chroma samples.
  const i32 half[4] = {ov[0] >> 1, ov[1] >> 1, ov[2] >> 1, ov[3] >> 1};
  const u32 f = A->uPixFmt;
  if (IsPairs(f)) {
    if (level != 0 || boxFirst != 1)
      return NightStrip_ExpandAddLevel(A->pu8Plane[1], O->pu8Plane[1], A->iWidth / 2, A->iHeight / 2, A->iPitch[1],
                                       C->pu8Plane[1], C->iWidth / 2, C->iHeight / 2, C->iPitch[1], D->pu8Plane[1],
                                       D->iPitch[1], half, 128, 2, scratch, scratchBytes);
    // The first chroma reduction was a box mean: the fused coarse chroma is
    // doubled straight into the reference's, inside the overlaps.
    for (i32 y = 0; y < O->iHeight / 2; ++y)
      std::memcpy(O->pu8Plane[1] + static_cast<i64>(y) * O->iPitch[1], A->pu8Plane[1] + static_cast<i64>(y) * A->iPitch[1],
                  static_cast<size_t>(O->iPitch[1] < A->iPitch[1] ? O->iPitch[1] : A->iPitch[1]));
    // The order changes from left, right, top, bottom to top, bottom, left, right. The values are
    // not halved here because this chroma has the resolution of the coarser luma: 8 rows there are
    // 8 rows here. The copy above supplies the border that the doubling leaves alone.
    const NightMargins m = {ov[2], ov[3], ov[0], ov[1]};
    NightImg_ChromaUp2xRows(D->pu8Plane[1], D->iHeight / 2, D->iWidth, D->iPitch[1], O->pu8Plane[1], O->iHeight / 2,
                            O->iWidth, O->iPitch[1], 0, O->iHeight / 2, &m);
    return VL_OK;
  }
  if (f == PIXFMT_I420) {
    for (i32 p = 1; p <= 2; ++p) {
      st = NightStrip_ExpandAddLevel(A->pu8Plane[p], O->pu8Plane[p], A->iWidth / 2, A->iHeight / 2, A->iPitch[p],
                                     C->pu8Plane[p], C->iWidth / 2, C->iHeight / 2, C->iPitch[p], D->pu8Plane[p],
                                     D->iPitch[p], half, 128, 1, scratch, scratchBytes);
      if (st != VL_OK) return st;
    }
  }
  return VL_OK;
}

// Builds the pyramids of all frames first, then walks from level lv to 0, each fused level
// correcting the reference of the next. fused has four entries, so lv may be at most 3. The first
// failing step ends the call with its status.
i32 NightStrip_Fuse(ImageFrame* strips, ImageFrame* outTile, const ImageFrame* guideA, NightStripWork* work,
                    const ImageFrame* guideB, i32 m, const NightWeightTables* tables, i32 ref, i32 N, i32 lv,
                    i32 noise, const i32* margins, i32 tileIndex, i32 n, i32 W, i32 H, i32 reduceMode,
                    const IntRect* roi) {
  (void)m;
  (void)noise;
  const i32 boxFirst = reduceMode != 1;
  const bool countB = guideB && guideB->pu8Plane[0];
  const u32 fmt = strips[ref].uPixFmt;
  for (i32 i = 0; i < N; ++i) {
    ImageFrame* pyr = work->pyramids[i];
    if (!pyr) return VL_BAD_ARG;
    pyr[0] = strips[i];
    for (i32 l = 1; l <= lv; ++l) {
      // Halves the size and rounds it down to a multiple of 4, so each level splits into whole 4 x
      // 4 blocks: a width of 100 gives 48.
      pyr[l].iWidth = (pyr[l - 1].iWidth / 8) * 4;
      pyr[l].iHeight = (pyr[l - 1].iHeight / 8) * 4;
      const i32 st = NightStrip_ReduceLevel(&pyr[l - 1], &pyr[l], work->scratch, work->scratchBytes,
                                            &work->smoothed[i][l], work->filterBuf,
                                            static_cast<i32>(work->chromaMedianOn), work->medianSize, l, boxFirst);
      if (st != VL_OK) return st;
    }
  }
  const i32 L = margins[0], R = margins[1], T = margins[2], B = margins[3];
  ImageFrame fused[4];
  ImageFrame E;
  // NightImg_InitView leaves the third plane of an interleaved format unset, so E starts out
  // cleared.
  std::memset(&E, 0, sizeof(E));
  i32 prevOv[4] = {0, 0, 0, 0};
  ImageFrame lev[NIGHT_MAX_FRAMES];
  for (i32 l = lv; l >= 0; --l) {
    // Levels 0 and 1 fuse with an overlap of 8 pixels, coarser ones with 4. A side with no margin
    // gets no overlap, which the fusion treats as a picture border.
    const i32 o = l < 2 ? 8 : 4;
    const i32 ov[4] = {L ? o : 0, R ? o : 0, T ? o : 0, B ? o : 0};
    const ImageFrame& refLevel = work->pyramids[ref][l];
    if (l < lv) {
      i32 st = NightImg_InitView(work->workB.pu8Plane[0], refLevel.iWidth, refLevel.iHeight, fmt, &E, &refLevel);
      if (st != VL_OK) return st;
      // Only the reference's plain levels and the fused result go in, never the E of the level
      // before, so workB can be reused for each level.
      st = NightStrip_ExpandAddLevels(&fused[l + 1], &work->pyramids[ref][l + 1], &refLevel, &E, prevOv,
                                      work->scratch, work->scratchBytes, l, boxFirst);
      if (st != VL_OK) return st;
    }
    for (i32 i = 0; i < N; ++i) lev[i] = work->pyramids[i][l];
    if (l < lv) lev[ref] = E;
    if (l >= 1) {
      // All fused levels share workA. The expansion above has finished reading fused[l + 1] by
      // now; fusing this level before it would overwrite its input.
      const i32 st = NightImg_InitView(work->workA.pu8Plane[0], refLevel.iWidth - ov[0] - ov[1],
                                       refLevel.iHeight - ov[2] - ov[3], fmt, &fused[l], nullptr);
      if (st != VL_OK) return st;
    }
    if (l >= 2) {
      ImageFrame* sm[NIGHT_MAX_FRAMES];
      for (i32 i = 0; i < N; ++i) sm[i] = work->smoothed[i];
      const i32 st = NightStrip_FuseLevelEntry(lev, &fused[l], sm, &work->fuse, &tables[l], ref, l, N, work->smoothSel,
                                               work->boxAcc, ov);
      if (st != VL_OK) return st;
      // Runs before the next pass expands this level, so the smoothed border is what gets carried
      // into the finer levels.
      NightStrip_RoiBorderSmooth(&fused[l], roi, W, H, tileIndex, n, l, work->planeD);
    } else if (l == 1) {
      ImageFrame sm[NIGHT_MAX_FRAMES];
      for (i32 i = 0; i < N; ++i) {
        // The smoothed images take their size from the level, while their planes and pitches stay
        // those of the work buffers.
        sm[i] = work->smoothed[i][1];
        sm[i].iWidth = lev[i].iWidth;
        sm[i].iHeight = lev[i].iHeight;
      }
      const i32 st = NightStrip_FuseFineEntry(lev, &fused[1], sm, nullptr, work, 0, &tables[1], ref, 1, N, ov, nullptr,
                                              1);
      if (st != VL_OK) return st;
    } else {
      // Level 0 still carries the full margins, and cropping leaves just the overlap: a left
      // margin of 32 with overlap 8 gives cx = 24. The smoothed planes are cropped alike so that
      // both use the same coordinates.
      const i32 cx = L - ov[0], cy = T - ov[2];
      const i32 cw = lev[ref].iWidth - cx - (R - ov[1]), ch = lev[ref].iHeight - cy - (B - ov[3]);
      ImageFrame sm[NIGHT_MAX_FRAMES];
      for (i32 i = 0; i < N; ++i) {
        ImageFrame s = work->smoothed[i][0];
        s.iWidth = lev[i].iWidth;
        s.iHeight = lev[i].iHeight;
        sm[i] = Crop(s, cx, cy, cw, ch);
        lev[i] = Crop(lev[i], cx, cy, cw, ch);
      }
      ImageFrame noB;
      std::memset(&noB, 0, sizeof(noB));
      // Chroma is fused here only when there is no pyramid; otherwise it is copied below. The
      // cleared noB has a null plane, which switches the weight map off.
      const i32 st = NightStrip_FuseFineEntry(lev, outTile, sm, guideA, work, 0, &tables[0], ref, 0, N, ov,
                                              countB ? guideB : &noB, lv == 0);
      if (st != VL_OK) return st;
      if (lv > 0 && outTile->iHeight >= 2) {
        // The output chroma is the reference's carried through the pyramid.
        const ImageFrame& e = lev[ref];
        if (IsPairs(fmt)) {
          // e starts one overlap before the tile. That is ov[2] / 2 chroma rows down, but ov[0]
          // bytes across, since a pair takes two bytes.
          for (i32 r = 0; r < outTile->iHeight / 2; ++r)
            std::memcpy(outTile->pu8Plane[1] + static_cast<i64>(r) * outTile->iPitch[1],
                        e.pu8Plane[1] + static_cast<i64>(r + ov[2] / 2) * e.iPitch[1] + ov[0],
                        static_cast<size_t>(outTile->iWidth));
        } else if (fmt == PIXFMT_I420) {
          for (i32 p = 1; p <= 2; ++p)
            for (i32 r = 0; r < outTile->iHeight / 2; ++r)
              std::memcpy(outTile->pu8Plane[p] + static_cast<i64>(r) * outTile->iPitch[p],
                          e.pu8Plane[p] + static_cast<i64>(r + ov[2] / 2) * e.iPitch[p] + ov[0] / 2,
                          static_cast<size_t>(outTile->iWidth / 2));
        }
      }
    }
    // The next finer level expands this one and needs the overlaps this level was fused with, not
    // its own.
    for (i32 k = 0; k < 4; ++k) prevOv[k] = ov[k];
  }
  return VL_OK;
}
