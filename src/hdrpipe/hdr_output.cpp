// Full-resolution stages of the two-frame HDR process (see hdr_output.h).
#include "hdrpipe/hdr_output.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_pad.h"
#include "hdrpipe/reg/hdr_feat.h"
#include "hdrpipe/hdr_thread.h"
#include "platform/mmem.h"

namespace {

// Moves a frame along a coarse displacement grid and fuses the warped dark frame with the bright
// one into refOutput, steered by small weight, difference and coefficient planes.
// HdrOutput_RunJobs cuts the output into eight row bands; each thread runs RowBody, which enlarges
// the small planes one row at a time through UpsampleRow. That interpolation counts on a
// one-sample border, so the padding helpers and the warp have to finish before the bands start.
// Bands share their inputs read-only, but own their scratch rows and write separate output rows.
// HdrProcess_FreeWork releases the context's work data, and HdrDetail_BlendByGradient is a
// separate in-place blend.
inline u8 Sat8(i64 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Grid warp of one row of groups; all arithmetic in 64 bits (the 1/65536
// pixel accumulators of a large displacement leave 32 bits).
void WarpRow(const HdrWarpJob& j, i32 y) {
  const ImageFrame* src = j.source;
  ImageFrame* dst = j.destination;
  const i32 W = src->iWidth, H = src->iHeight;
  const i64 c = j.cellSize, n = j.cellShift;
  const i32 cols = static_cast<i32>(j.cols);
  // Grid row g sits at pixel row g * c - c / 2, hence the half-cell offset. With c = 64, y = 40
  // gives row 1 and fy = 8, as row 1 sits at y = 32. The cap at rows - 2 keeps a second grid row
  // available for the vertical blend.
  const i32 gyRaw = static_cast<i32>((y + c / 2) >> n);
  const i32 gy = gyRaw + 1 < static_cast<i32>(j.rows) ? gyRaw : static_cast<i32>(j.rows) - 2;
  const i64 fy = (y + c / 2) & (c - 1);
  const i32* dx0 = j.dxGrid + static_cast<size_t>(gy) * cols;
  const i32* dx1 = dx0 + cols;
  const i32* dy0 = j.dyGrid + static_cast<size_t>(gy) * cols;
  const i32* dy1 = dy0 + cols;
  const i32* sx0 = j.dxStepGrid + static_cast<size_t>(gy) * cols;
  const i32* sx1 = sx0 + cols;
  const i32* sy0 = j.dyStepGrid + static_cast<size_t>(gy) * cols;
  const i32* sy1 = sy0 + cols;
  u8* out = dst->pu8Plane[0] + static_cast<size_t>(y) * dst->iPitch[0];
  u8* outC = dst->pu8Plane[1] + static_cast<size_t>(y >> 1) * dst->iPitch[1];
  // DX and DY carry the displacement times c * c. Shifting by 2n - 4 instead of 2n leaves
  // sixteenths of a pixel: with n = 6, a grid value of 3 becomes 12288, and 12288 >> 8 = 48, which
  // is 3 pixels.
  const i32 shift16 = static_cast<i32>(2 * (n - 2));
  i32 x0 = 0;
  // Each pass covers the pixels between two neighbouring grid columns. Column 0 lies half a cell
  // left of the image, so the first segment is only c / 2 wide: with c = 64 the segments are
  // 0..31, 32..95 and so on.
  for (i32 seg = 0; x0 < W; ++seg) {
    // Past the last column the same column is used again with its copied step, so no read leaves
    // the grid.
    const i32 jj = seg < cols ? seg : cols - 1;
    const i32 x1 = seg == 0 ? (static_cast<i32>(c / 2) < W ? static_cast<i32>(c / 2) : W)
                            : (x0 + c < W ? static_cast<i32>(x0 + c) : W);
    // The first segment begins in the middle of its cell, the later ones exactly on a grid column.
    const i64 px = seg == 0 ? c / 2 : 0;
    i64 topX = static_cast<i64>(dx0[jj]) * c + px * sx0[jj];
    i64 botX = static_cast<i64>(dx1[jj]) * c + px * sx1[jj];
    i64 DX = topX * c + fy * (botX - topX);
    i64 topY = static_cast<i64>(dy0[jj]) * c + px * sy0[jj];
    i64 botY = static_cast<i64>(dy1[jj]) * c + px * sy1[jj];
    i64 DY = topY * c + fy * (botY - topY);
    // The displacement is linear in x within a segment, so a constant increment for four pixels is
    // exact and no rounding error builds up. Rounding happens only where DX and DY are shifted.
    const i64 incX = 4 * static_cast<i64>(sx0[jj]) * c + fy * 4 * (static_cast<i64>(sx1[jj]) - sx0[jj]);
    const i64 incY = 4 * static_cast<i64>(sy0[jj]) * c + fy * 4 * (static_cast<i64>(sy1[jj]) - sy0[jj]);
    for (i32 x = x0; x < x1; x += 4) {
      const i64 dx16 = DX >> shift16, dy16 = DY >> shift16;
      // The displacement is subtracted: it points from the source position to the output position.
      // The arithmetic shift and the mask also agree for negative positions: -5 gives pixel -1
      // with fraction 11, as -16 + 11 = -5.
      const i64 sx = 16 * static_cast<i64>(x) - dx16, sy = 16 * static_cast<i64>(y) - dy16;
      const i32 fx = static_cast<i32>(sx & 15), fy2 = static_cast<i32>(sy & 15);
      i64 ix = sx >> 4;
      if (ix < 0) ix = 0;
      // The group reads five neighbouring pixels, ix to ix + 4, so W - 5 is the last valid start.
      // The row limit H - 2 below likewise leaves room for row q. Clamping changes only the
      // whole-pixel part and leaves the fractions as they are.
      if (ix >= W - 4) ix = W - 5;
      i64 iy = sy >> 4;
      if (iy < 0) iy = 0;
      if (iy >= H - 1) iy = H - 2;
      const u8* p = src->pu8Plane[0] + static_cast<size_t>(iy) * src->iPitch[0];
      const u8* q = p + src->iPitch[0];
      // A group may reach up to 3 bytes past the width; those bytes are
      // not part of the image and are not written.
      const i32 kEnd = x + 4 <= W ? 4 : W - x;
      for (i32 k = 0; k < kEnd; ++k) {
        // Horizontal blend scaled by 16. The vertical blend adds another factor of 16, which the
        // final >> 8 removes by truncation.
        const i32 t = fx * (p[ix + k + 1] - p[ix + k]) + 16 * p[ix + k];
        const i32 b = fx * (q[ix + k + 1] - q[ix + k]) + 16 * q[ix + k];
        out[x + k] = Sat8((fy2 * (b - t) + 16 * t) >> 8);
      }
      // Chroma is taken from the nearest sample, not interpolated. Fractions above 8 round up, so
      // row 7 with fraction 9 becomes 8 and reads chroma row 4. Both luma rows of a pair write the
      // same chroma row; they run in order, so the odd row's samples remain.
      const i64 cy = (iy + (fy2 > 8 ? 1 : 0)) >> 1;
      // The column is forced even so that the interleaved pair keeps its byte order; an odd start
      // would swap U and V.
      const i64 cx = (ix + (fx > 8 ? 1 : 0)) & ~static_cast<i64>(1);
      const u8* cs = src->pu8Plane[1] + static_cast<size_t>(cy) * src->iPitch[1] + cx;
      for (i32 k = 0; k < kEnd; ++k) outC[x + k] = cs[k];
      DX += incX;
      DY += incY;
    }
    x0 = x1;
  }
}

// Enlarges one row by 2^s bilinearly, between plane rows gy and gy + 1 with weight fy out of 2^s.
// Sample j sits at pixel j * 2^s - 2^s / 2, so pixel 0 falls halfway between samples 0 and 1.
// Unusable arguments leave dst unchanged.
template <typename T>
void UpsampleRow(T* dst, i32 width, const T* plane, i32 rows, i32 cols, i32 pitch, i32 gy, i32 fy, i32 s,
                 bool clamp8) {
  if (s < 0 || !dst || !plane || rows < 2 || width < 1 || cols < 1) return;
  i32 r = gy < 0 ? 0 : gy;
  if (r >= rows - 1) r = rows - 2;
  const T* a = plane + static_cast<size_t>(r) * pitch;
  const T* b = a + pitch;
  // At scale 1 there is nothing to interpolate; pixels beyond the last column repeat it.
  if (s == 0) {
    for (i32 x = 0; x < width; ++x) dst[x] = a[x < cols ? x : cols - 1];
    return;
  }
  const i64 c = static_cast<i64>(1) << s, h = c / 2;
  i32 x0 = 0;
  for (i32 j = 0; x0 < width; ++j) {
    const i32 x1 = static_cast<i32>(j == 0 ? (h < width ? h : width) : (x0 + c < width ? x0 + c : width));
    const i64 px = j == 0 ? h : 0;
    const i32 c0 = j < cols ? j : cols - 1;
    // Beyond the last column both indices meet, the differences become zero and the row continues
    // flat.
    const i32 c1 = j + 1 < cols ? j + 1 : cols - 1;
    const i64 p0 = a[c0], p1 = b[c0];
    const i64 d0 = a[c1] - p0, d1 = b[c1] - p1;
    const i64 top = p0 * c + px * d0, bottom = p1 * c + px * d1;
    // v holds the value times c * c and step is its change per pixel. With s = 2 and samples 10
    // and 18 in both rows, v starts at 224 and step is 32, so the first pixels are 224 >> 4 = 14
    // and 256 >> 4 = 16.
    i64 v = top * c + (bottom - top) * fy;
    const i64 step = d0 * c + fy * (d1 - d0);
    for (i32 x = x0; x < x1; ++x) {
      const i64 o = v >> (2 * s);
      dst[x] = clamp8 ? static_cast<T>(o < 0 ? 0 : (o > 255 ? 255 : o)) : static_cast<T>(o);
      v += step;
    }
    x0 = x1;
  }
}

// This width is also used as the pitch of coefA and coefB, so those planes must have the same
// padded width as the weight image.
i32 PaddedCols(const ImageFrame* img) { return img ? img->iWidth : 0; }

// Fuses rows firstRow to endRow - 1. An empty band succeeds before the format is looked at. The
// weight w runs from 0 to 255 out of 256, so even at full weight the bright frame keeps a share of
// 1/256.
i64 RowBody(HdrRowJob& j) {
  const ImageFrame* ref = j.brightFrame;
  const ImageFrame* dk = j.warpedDark;
  ImageFrame* out = j.outputImage;
  if (j.firstRow >= j.endRow) return 0;
  const u32 fmt = ref->uPixFmt;
  if (fmt != HDR_FMT_NV12 && fmt != HDR_FMT_NV21) return HDR_ERR_INPUT_FORMAT;
  const i32 W = ref->iWidth;
  const i32 s = j.scaleShift;
  const i32 half = j.scaleFactor / 2;
  const i32 segW = j.segmentWidth;
  const ImageFrame* wImg = j.darkWeight;
  const i32 pRows = wImg->iHeight, pCols = PaddedCols(wImg);
  const i32 cPitch = pCols;  // coefficient planes have pitch ws + 2 elements
  u8* wK = j.rowA0;
  u8* dRY = j.rowA2;
  u8* dKU = j.rowA3;
  u8* dRU = j.rowA4;
  u8* dKV = j.rowA5;
  u8* dRV = j.rowA6;
  i16* CA = reinterpret_cast<i16*>(j.rowB0);
  i16* CB = reinterpret_cast<i16*>(j.rowB1);
  const u16* gain = j.gainCurve;
  const u16* refC = j.refCurve;
  const u8* satC = j.saturationCurve;
  const bool vFirst = fmt == HDR_FMT_NV21;
  bool chromaReady = false;
  for (i32 y = j.firstRow; y < j.endRow; ++y) {
    const i32 gy = (y + half) >> s, fy = (y + half) & (j.scaleFactor - 1);
    HdrUpsample_RowU8Cols(wK, W, wImg->pu8Plane[0], pRows, pCols, wImg->iPitch[0], gy, fy, s);
    const ImageFrame* dR = j.brightDiff;
    const ImageFrame* dKi = j.darkDiff;
    HdrUpsample_RowU8Cols(dRY, W, dR->pu8Plane[0], dR->iHeight, dR->iWidth, dR->iPitch[0], gy, fy, s);
    HdrUpsample_RowI16Cols(CA, W, j.coefA, pRows, pCols, cPitch, gy, fy, s);
    HdrUpsample_RowI16Cols(CB, W, j.coefB, pRows, pCols, cPitch, gy, fy, s);
    // Chroma differences are interpolated on every fourth row and reused for the next three. The
    // flag forces a load on the first row of a band, whose buffers are still unset.
    if ((y & 3) == 0 || !chromaReady) {
      HdrUpsample_RowU8Cols(dKU, W, dKi->pu8Plane[1], dKi->iHeight, dKi->iWidth, dKi->iPitch[1], gy, fy, s);
      HdrUpsample_RowU8Cols(dKV, W, dKi->pu8Plane[2], dKi->iHeight, dKi->iWidth, dKi->iPitch[2], gy, fy, s);
      HdrUpsample_RowU8Cols(dRU, W, dR->pu8Plane[1], dR->iHeight, dR->iWidth, dR->iPitch[1], gy, fy, s);
      HdrUpsample_RowU8Cols(dRV, W, dR->pu8Plane[2], dR->iHeight, dR->iWidth, dR->iPitch[2], gy, fy, s);
      chromaReady = true;
    }
    const u8* Lk = dk->pu8Plane[0] + static_cast<size_t>(y) * dk->iPitch[0];
    const u8* Lr = ref->pu8Plane[0] + static_cast<size_t>(y) * ref->iPitch[0];
    u8* Lo = out->pu8Plane[0] + static_cast<size_t>(y) * out->iPitch[0];
    const bool evenRow = (y & 1) == 0;
    const u8* Ck = dk->pu8Plane[1] + static_cast<size_t>(y >> 1) * dk->iPitch[1];
    const u8* Cr = ref->pu8Plane[1] + static_cast<size_t>(y >> 1) * ref->iPitch[1];
    u8* Co = out->pu8Plane[1] + static_cast<size_t>(y >> 1) * out->iPitch[1];
    // Test rows of the weight plane, kept inside the plane.
    i32 ty0 = gy < pRows ? gy : pRows - 1;
    i32 ty1 = gy + 1 < pRows ? gy + 1 : pRows - 1;
    const u8* w0 = wImg->pu8Plane[0] + static_cast<size_t>(ty0) * wImg->iPitch[0];
    const u8* w1 = wImg->pu8Plane[0] + static_cast<size_t>(ty1) * wImg->iPitch[0];
    i32 x0 = 0;
    // Works in segments so that stretches with no dark weight can skip the blend. The first is
    // half as wide as the others, following the half-cell offset of the small planes.
    for (i32 seg = 0; x0 < W; ++seg) {
      const i32 x1 = seg == 0 ? (segW / 2 < W ? segW / 2 : W) : (x0 + segW < W ? x0 + segW : W);
      // These are the weight columns that the segment's pixels interpolate from. For pixels
      // 128..383 with s = 3 they are 16 to 49, since pixel 383 lies between columns 48 and 49. If
      // one were left out, a non-zero weight could be missed.
      i32 cA = (x0 + half) >> s, cB = ((x1 + half) >> s) + 1;
      if (cB > pCols - 1) cB = pCols - 1;
      bool any = false;
      for (i32 cx = cA; cx <= cB && !any; ++cx) any = w0[cx] != 0 || w1[cx] != 0;
      if (any) {
        for (i32 x = x0; x < x1; ++x) {
          const i32 w = wK[x];
          const i32 lk = Lk[x];
          // Linear model a * luma + b, with a in 1/1024 and b in 1/8, rounded. With CA = 512, CB =
          // 80 and luma 100: (10240 + 51200 + 512) >> 10 = 60, from 50 + 10.
          const i32 d = ((CB[x] * 128) + CA[x] * lk + 512) >> 10;
          // The difference planes and the gain curve store signed values offset by 128, hence each
          // - 128. The curves are indexed by a luma byte and need 256 entries.
          Lo[x] = Sat8((w * (d + gain[lk] - 128) + (256 - w) * (refC[Lr[x]] + dRY[x] - 128)) >> 8);
        }
        // One chroma row serves two luma rows, so it is written on the even one only. The loop
        // handles byte pairs and touches x + 1, which requires an even width.
        if (evenRow) {
          for (i32 x = x0; x < x1; x += 2) {
            const i32 w = wK[x];
            // byte x holds V for NV21 and U for NV12; V takes the differences
            // at x, U those at x + 1.
            const i32 kb0 = Ck[x], kb1 = Ck[x + 1], rb0 = Cr[x], rb1 = Cr[x + 1];
            const i32 dk0 = vFirst ? dKV[x] : dKU[x + 1];
            const i32 dr0 = vFirst ? dRV[x] : dRU[x + 1];
            const i32 dk1 = vFirst ? dKU[x + 1] : dKV[x];
            const i32 dr1 = vFirst ? dRU[x + 1] : dRV[x];
            // Shifting by 4 rather than 8 keeps four fraction bits for the saturation curve, which
            // therefore needs 4096 entries. With w = 64, dark 140, bright 120 and neutral
            // differences: (8960 + 23040) >> 4 = 2000, which is 125 * 16.
            i32 v0 = (w * (kb0 + dk0 - 128) + (256 - w) * (rb0 + dr0 - 128)) >> 4;
            i32 v1 = (w * (kb1 + dk1 - 128) + (256 - w) * (rb1 + dr1 - 128)) >> 4;
            v0 = v0 < 0 ? 0 : (v0 > 4095 ? 4095 : v0);
            v1 = v1 < 0 ? 0 : (v1 > 4095 ? 4095 : v1);
            Co[x] = satC[v0];
            Co[x + 1] = satC[v1];
          }
        }
      } else {
        // With w = 0 the blend reduces to this bright term, so luma is the same whichever branch a
        // segment takes.
        for (i32 x = x0; x < x1; ++x) Lo[x] = Sat8(refC[Lr[x]] + dRY[x] - 128);
        if (evenRow) {
          for (i32 x = x0; x < x1; x += 2) {
            const i32 rb0 = Cr[x], rb1 = Cr[x + 1];
            const i32 dr0 = vFirst ? dRV[x] : dRU[x + 1];
            const i32 dr1 = vFirst ? dRU[x + 1] : dRV[x];
            // Multiplying by 16 brings the byte to the curve's 12-bit index. As the sum is clamped
            // first, the highest index used here is 4080.
            Co[x] = satC[16 * Sat8(rb0 + dr0 - 128)];
            Co[x + 1] = satC[16 * Sat8(rb1 + dr1 - 128)];
          }
        }
      }
      x0 = x1;
    }
  }
  return 0;
}

// Copies a plane into one with a one-sample border on each side; dst must hold w + 2 by h + 2
// samples. The side columns are filled before the top and bottom rows are copied, so the corners
// get the nearest corner sample.
void PadPlane8(const u8* src, i32 sp, u8* dst, i32 dp, i32 w, i32 h) {
  for (i32 y = 0; y < h; ++y) {
    const u8* s = src + static_cast<size_t>(y) * sp;
    u8* d = dst + static_cast<size_t>(y + 1) * dp;
    MMemCpy(d + 1, s, static_cast<size_t>(w));
    d[0] = s[0];
    d[w + 1] = s[w - 1];
  }
  MMemCpy(dst, dst + dp, static_cast<size_t>(w + 2));
  MMemCpy(dst + static_cast<size_t>(h + 1) * dp, dst + static_cast<size_t>(h) * dp, static_cast<size_t>(w + 2));
}

// Replaces the image in the slot with a padded copy. The old image is freed only once the new one
// is filled, so on an error the slot still holds the original. Every plane is padded at full width
// and height, which suits only formats without chroma subsampling.
i32 PadImage(MemHandle mem, ImageFrame** slot, u32 fmt, i32 planes) {
  if (!slot || !*slot || (*slot)->uPixFmt != fmt || (*slot)->iWidth < 1 || (*slot)->iHeight < 1)
    return HDR_ERR_ARG;
  ImageFrame* old = *slot;
  ImageFrame* img = nullptr;
  if (HdrImage_Create(&img, old->iWidth + 2, old->iHeight + 2, fmt, mem) != HDRIMG_OK) return HDR_ERR_NOMEM;
  for (i32 p = 0; p < planes; ++p)
    PadPlane8(old->pu8Plane[p], old->iPitch[p], img->pu8Plane[p], img->iPitch[p], old->iWidth, old->iHeight);
  HdrImage_Free(slot, mem);
  *slot = img;
  return HDR_OK;
}

// Clears the slot after freeing, so cleaning up twice does no harm.
void FreeImg(MemHandle mem, ImageFrame** slot) {
  if (*slot) HdrImage_Free(slot, mem);
  *slot = nullptr;
}

template <typename T>
void FreeBuf(MemHandle mem, T** slot) {
  if (*slot) MMemFree(mem, *slot);
  *slot = nullptr;
}

}  // namespace

extern "C" {

// Fills the step grids, then warps the whole frame. It returns null on success and on rejected
// input alike, so the caller can't tell them apart by the result; rejected input leaves the
// destination untouched.
void* HdrWarp_GridThread(void* jobPtr) {
  HdrWarpJob* job = static_cast<HdrWarpJob*>(jobPtr);
  if (!job || !job->source || !job->destination || !job->dxGrid || !job->dyGrid || !job->dxStepGrid ||
      !job->dyStepGrid)
    return nullptr;
  const ImageFrame* src = job->source;
  const ImageFrame* dst = job->destination;
  // These limits protect WarpRow: width 5 and height 2 for its clamped reads, two grid rows for
  // the vertical blend, and a shift of at least 2 because it shifts by 2 * (n - 2). The cell size
  // must equal its shift because the code uses it as a mask.
  if (src->iWidth < 5 || src->iHeight < 2 || dst->iWidth != src->iWidth || dst->iHeight != src->iHeight ||
      dst->uPixFmt != src->uPixFmt || job->cols < 1 || job->rows < 2 || job->cellShift < 2 ||
      job->cellSize != (1u << job->cellShift))
    return nullptr;
  const u32 cols = job->cols;
  for (u32 r = 0; r < job->rows; ++r) {
    const i32* dx = job->dxGrid + static_cast<size_t>(r) * cols;
    const i32* dy = job->dyGrid + static_cast<size_t>(r) * cols;
    i32* sx = job->dxStepGrid + static_cast<size_t>(r) * cols;
    i32* sy = job->dyStepGrid + static_cast<size_t>(r) * cols;
    for (u32 i = 0; i + 1 < cols; ++i) {
      sx[i] = dx[i + 1] - dx[i];
      sy[i] = dy[i + 1] - dy[i];
    }
    // The last column has no right neighbour and continues the previous slope: displacements 0, 4,
    // 10 give steps 4, 6, 6. A single column gets step 0, a constant displacement per row.
    sx[cols - 1] = cols >= 2 ? sx[cols - 2] : 0;
    sy[cols - 1] = cols >= 2 ? sy[cols - 2] : 0;
  }
  for (i32 y = 0; y < src->iHeight; ++y) WarpRow(*job, y);
  return nullptr;
}

void HdrUpsample_RowU8Cols(u8* dst, i32 width, const u8* plane, i32 rows, i32 cols, i32 pitch, i32 gy, i32 fy,
                           i32 shift) {
  UpsampleRow<u8>(dst, width, plane, rows, cols, pitch, gy, fy, shift, true);
}

void HdrUpsample_RowI16Cols(i16* dst, i32 width, const i16* plane, i32 rows, i32 cols, i32 pitchInElements, i32 gy,
                            i32 fy, i32 shift) {
  UpsampleRow<i16>(dst, width, plane, rows, cols, pitchInElements, gy, fy, shift, false);
}

// Passing INT_MAX turns off the column limit. The plane must then hold the column after the last
// one used: for shift s > 0, ((width - 1 + 2^s / 2) >> s) + 2 columns.
void HdrUpsample_RowU8(u8* dst, i32 width, const u8* plane, i32 rows, i32 pitch, i32 gy, i32 fy, i32 shift) {
  UpsampleRow<u8>(dst, width, plane, rows, INT_MAX, pitch, gy, fy, shift, true);
}

void HdrUpsample_RowI16(i16* dst, i32 width, const i16* plane, i32 rows, i32 pitchInElements, i32 gy, i32 fy,
                        i32 shift) {
  UpsampleRow<i16>(dst, width, plane, rows, INT_MAX, pitchInElements, gy, fy, shift, false);
}

// The status is also stored in the job, which is where HdrOutput_RunJobs reads it after the wait.
void* HdrOutput_RowThread(void* jobPtr) {
  HdrRowJob* job = static_cast<HdrRowJob*>(jobPtr);
  if (!job) return nullptr;
  job->status = RowBody(*job);
  return reinterpret_cast<void*>(static_cast<intptr_t>(job->status));
}

void HdrOutput_BandRows(i32 index, i32 height, i32* firstRow, i32* endRow) {
  const i64 H = height;
  *firstRow = static_cast<i32>(((index * H) / 8) & ~static_cast<i64>(3));
  *endRow = index == 7 ? height : static_cast<i32>((((index + 1) * H) / 8) & ~static_cast<i64>(3));
}

// Needs the warped frame, difference images, weights and curves to be ready, since the bands read
// them without further checks. All scratch memory is allocated before the first thread starts, so
// running out of memory leaves the output untouched.
i64 HdrOutput_RunJobs(MemHandle mem, HdrContext* ctx) {
  if (!ctx || !ctx->frames || !ctx->warpedDark || !ctx->refOutput) return HDR_ERR_ARG;
  const i32 R = ctx->brightIndex, K = ctx->darkIndex;
  const ImageFrame* bright = &ctx->frames[R];
  const i32 W = bright->iWidth;
  HdrRowJob jobs[8] = {};
  u8* blocks[16] = {};
  for (i32 i = 0; i < 8; ++i) {
    HdrRowJob& j = jobs[i];
    j.warpedDark = ctx->warpedDark;
    j.brightFrame = bright;
    j.darkDiff = ctx->diffImage[K];
    j.brightDiff = ctx->diffImage[R];
    j.coefA = ctx->coefA;
    j.coefB = ctx->coefB;
    j.darkWeight = ctx->fusionWeight[K];
    j.brightWeight = ctx->fusionWeight[R];
    j.refCurve = ctx->refCurve;
    j.gainCurve = ctx->gainCurve;
    j.saturationCurve = ctx->saturationCurve;
    j.scaleFactor = ctx->scaleFactor;
    j.scaleShift = ctx->scaleShift;
    j.segmentWidth = 256;
    j.outputImage = ctx->refOutput;
    HdrOutput_BandRows(i, bright->iHeight, &j.firstRow, &j.endRow);
    u8* a = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W) * 7));
    // Two rows of 16-bit coefficients, W * 2 bytes each, which is why rowB1 starts at 2 * W.
    u8* b = a ? static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W) * 4)) : nullptr;
    blocks[2 * i] = a;
    blocks[2 * i + 1] = b;
    if (!a || !b) {
      for (u8* blk : blocks)
        if (blk) MMemFree(mem, blk);
      return HDR_ERR_NOMEM;
    }
    j.rowA0 = a;
    j.rowA1 = a + W;
    j.rowA2 = a + 2 * W;
    j.rowA3 = a + 3 * W;
    j.rowA4 = a + 4 * W;
    j.rowA5 = a + 5 * W;
    j.rowA6 = a + 6 * W;
    j.rowB0 = b;
    j.rowB1 = b + 2 * W;
  }
  u64 threads[8] = {};
  i32 started = 0;
  for (; started < 8; ++started) {
    threads[started] = SyncThread_Create(HdrOutput_RowThread, &jobs[started]);
    if (!threads[started]) break;
  }
  // Threads already running use the jobs on this stack and the scratch blocks, so they must all be
  // waited for before the blocks are freed, even when a later start failed. In that case the
  // output is already partly written.
  for (i32 i = 0; i < started; ++i) {
    SyncThread_Wait(threads[i], -1);
    SyncThread_Close(threads[i]);
  }
  for (u8* blk : blocks) MMemFree(mem, blk);
  if (started < 8) return HDR_ERR_THREAD;
  for (const HdrRowJob& j : jobs)
    if (j.status != 0) return j.status;
  return HDR_OK;
}

// Can be called on a partly filled context and more than once, as each pointer is cleared. The
// input frames, refOutput, refCurve and gainCurve are not released here.
void HdrProcess_FreeWork(MemHandle mem, HdrContext* ctx) {
  if (!ctx) return;
  for (i32 i = 0; i < 2; ++i) {
    FreeImg(mem, &ctx->workImage[i]);
    FreeImg(mem, &ctx->matchedImage[i]);
    FreeBuf(mem, &ctx->lumaHist[i]);
    FreeBuf(mem, &ctx->cellGrid[i]);
    FreeBuf(mem, &ctx->pointX[i]);
    FreeBuf(mem, &ctx->pointY[i]);
    FreeBuf(mem, &ctx->pointFlag[i]);
    FreeBuf(mem, &ctx->warpGridX[i]);
    FreeBuf(mem, &ctx->warpGridY[i]);
    FreeImg(mem, &ctx->baseWeight[i]);
    FreeImg(mem, &ctx->fusionWeight[i]);
    FreeImg(mem, &ctx->diffImage[i]);
  }
  FreeBuf(mem, &ctx->matchCurve);
  // Only cleared, not freed, unlike matchCurve.
  ctx->matchCurveInv = nullptr;
  FreeImg(mem, &ctx->darkPreferMask);
  FreeImg(mem, &ctx->brightPreferMask);
  FreeImg(mem, &ctx->darkPreferSoft);
  FreeImg(mem, &ctx->brightPreferSoft);
  FreeImg(mem, &ctx->ghostDiff);
  FreeImg(mem, &ctx->toneOutput);
  FreeImg(mem, &ctx->fusedLuma);
  FreeBuf(mem, &ctx->coefA);
  FreeBuf(mem, &ctx->coefB);
  FreeBuf(mem, &ctx->saturationCurve);
  FreeImg(mem, &ctx->faceMaskA);
  FreeImg(mem, &ctx->faceMaskB);
  FreeImg(mem, &ctx->cnnMask);
  FreeImg(mem, &ctx->warpedDark);
  if (ctx->featureSet) HdrFeat_Free(mem, ctx->featureSet);
  ctx->featureSet = nullptr;
}

i32 HdrImage_PadGray1(MemHandle mem, ImageFrame** slot) { return PadImage(mem, slot, HDR_FMT_GRAY8, 1); }

i32 HdrImage_PadYuv444_1(MemHandle mem, ImageFrame** slot) { return PadImage(mem, slot, HDR_FMT_YUV444_3P, 3); }

// The new plane is packed with a pitch of width + 2 samples, the layout RowBody expects for the
// coefficients. If allocation fails, the slot keeps the old plane.
i32 HdrPlane_Pad16_1(MemHandle mem, i16** slot, i32 width, i32 height) {
  if (!slot || !*slot || width < 1 || height < 1) return HDR_ERR_ARG;
  i16* p = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(width + 2) * (height + 2) * sizeof(i16)));
  if (!p) return HDR_ERR_NOMEM;
  HdrPad_Replicate16(reinterpret_cast<const u16*>(*slot), reinterpret_cast<u16*>(p), width, height);
  MMemFree(mem, *slot);
  *slot = p;
  return HDR_OK;
}

// The rectangle excludes its right and bottom edges. An empty one, or one reaching outside the
// plane, is ignored.
void HdrPlane_ExtendRect(u8* plane, i32 width, i32 height, i32 pitch, const IntRect* rect) {
  if (!plane || !rect) return;
  if (rect->left < 0 || rect->top < 0 || rect->right > width || rect->bottom > height || rect->left >= rect->right ||
      rect->top >= rect->bottom)
    return;
  HdrPad_ReplicateColsRange8(plane, width, height, pitch, rect->left, rect->right, rect->top, rect->bottom);
}

// Mixes other into image where the image has strong local gradients. The plane in other must use
// the same pitch as image and is only read.
i32 HdrDetail_BlendByGradient(MemHandle mem, ImageFrame* image, u8* const* other) {
  if (!image || !other || !*other || !image->pu8Plane[0] || image->iWidth < 1 || image->iHeight < 1)
    return HDR_ERR_ARG;
  const i32 W = image->iWidth, H = image->iHeight, P = image->iPitch[0];
  ImageFrame* g = nullptr;
  if (HdrImage_Create(&g, W, H, HDR_FMT_GRAY8, mem) != HDRIMG_OK) return HDR_ERR_NOMEM;
  const u8* img = image->pu8Plane[0];
  // The gradient map is completed before any pixel changes, because the blend below overwrites the
  // image it is measured from.
  for (i32 y = 0; y < H; ++y) {
    const u8* c = img + static_cast<size_t>(y) * P;
    const u8* up = img + static_cast<size_t>(y > 0 ? y - 1 : 0) * P;
    const u8* dn = img + static_cast<size_t>(y + 1 < H ? y + 1 : H - 1) * P;
    u8* gr = g->pu8Plane[0] + static_cast<size_t>(y) * g->iPitch[0];
    for (i32 x = 0; x < W; ++x) {
      const i32 l = x > 0 ? x - 1 : 0, r = x + 1 < W ? x + 1 : W - 1;
      // Sums the steps to the left, right and upper neighbours and the difference between the rows
      // above and below. Neighbours outside the image are replaced by the edge pixel. The sum can
      // reach 1020, so it is capped to fit a byte.
      const i32 v = std::abs(c[x] - c[l]) + std::abs(c[x] - c[r]) + std::abs(c[x] - up[x]) + std::abs(up[x] - dn[x]);
      gr[x] = static_cast<u8>(v < 255 ? v : 255);
    }
  }
  if (HdrBoxBlur_U8(mem, g->pu8Plane[0], W, H, g->iPitch[0], 3, 2) != 0) {
    HdrImage_Free(&g, mem);
    return HDR_ERR_NOMEM;
  }
  u8* dst = image->pu8Plane[0];
  const u8* o = *other;
  for (i32 y = 0; y < H; ++y) {
    u8* d = dst + static_cast<size_t>(y) * P;
    const u8* op = o + static_cast<size_t>(y) * P;
    const u8* gr = g->pu8Plane[0] + static_cast<size_t>(y) * g->iPitch[0];
    for (i32 x = 0; x < W; ++x) {
      // A smoothed gradient of 64 or more takes other entirely, and 0 keeps the image. With
      // gradient 16, image 100 and other 140: (100 * 48 + 140 * 16 + 32) >> 6 = 110.
      const i32 gg = gr[x] < 64 ? gr[x] : 64;
      const i32 v = (d[x] * (64 - gg) + op[x] * gg + 32) >> 6;
      d[x] = static_cast<u8>(v < 255 ? v : 255);
    }
  }
  HdrImage_Free(&g, mem);
  return HDR_OK;
}

}  // extern "C"
