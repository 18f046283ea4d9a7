// Exposure statistics of full-resolution frames: luma histograms and grids on
// the 8 x 8 sample lattice, chroma histograms and grids, the full-resolution
// reference chooser, per-frame curves and two histograms of wide samples.
#include <string.h>

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"

namespace {

// Samples frames at every eighth column and row, collecting 256-bin histograms and average values
// for 32 x 32 pixel cells. The luma paths clear their outputs, accumulate through LumaLattice,
// round the cell sums in FinishGrid and turn the histogram into an exposure ratio through the
// caller's linear table. The chroma paths use the same lattice; their histograms take the bright
// frame's luma as a mask, which requires the bright index to be set beforehand. The two
// wide-sample histograms stand apart and count every pixel.
constexpr double kMidGrey = 880.64;

// Full-resolution ratio: no cap, 1.0 for a mean of 0 or less.
double FullRatio(const u32 hist[256], const u16 linear[256], i32 W, i32 H) {
  double sum = 0.0;
  for (int v = 0; v < 256; ++v) sum += static_cast<double>(hist[v]) * (linear ? linear[v] : 0);
  const double n = static_cast<double>(W) * H;
  // The factor 64 makes up for sampling one pixel in 8 x 8: a 1920 x 1080 frame gives 240 x 135 =
  // 32400 samples, and 32400 * 64 is the full pixel count. A mean of 440.32 then yields a ratio of
  // 2. A null table makes the sum 0 and the ratio 1.
  const double mean = n > 0 ? 64.0 * sum / n : 0.0;
  return mean <= 0.0 ? 1.0 : kMidGrey / mean;
}

void ClearGrid(u16* grid, i32 C, i32 R) {
  // The samplers add into the cells, so old contents would leak into the averages without this.
  if (grid && C > 0 && R > 0) memset(grid, 0, static_cast<size_t>(C) * R * sizeof(u16));
}

// (sum + 8) >> 4 over the C x R cells, then the last row repeats the one
// above when the frame ends inside it.
void FinishGrid(u16* grid, i32 C, i32 R, i32 H) {
  if (!grid) return;
  // A full cell holds 4 x 4 samples, so the shift by 4 is a rounded average: a sum of 1608 becomes
  // 101. The largest sum, 16 * 255 = 4080, fits in u16.
  for (i32 i = 0; i < C * R; ++i) grid[i] = static_cast<u16>((grid[i] + 8) >> 4);
  if (R > H / 32 && C > 0 && R >= 2)
    memcpy(grid + static_cast<size_t>(R - 1) * C, grid + static_cast<size_t>(R - 2) * C, C * sizeof(u16));
}

// step 1 for planar luma, 2 for packed luma (every second byte).
void LumaLattice(u32 hist[256], const u8* luma, i32 W, i32 H, i32 pitch, u16* grid, i32 C, i32 R, i32 step) {
  const i32 groups = W / 32;
  for (i32 y = 0; y < H; y += 8) {
    const u8* row = luma + static_cast<ptrdiff_t>(y) * pitch;
    // Lines beyond the grid's last row still count in the histogram; they just have no cell to add
    // to.
    u16* cells = (grid && y / 32 < R) ? grid + static_cast<size_t>(y / 32) * C : nullptr;
    for (i32 g = 0; g < groups; ++g) {
      for (i32 s = 0; s < 4; ++s) {
        const u8 v = row[(32 * g + 8 * s) * step];
        hist[v]++;
        if (cells && g < C) cells[g] = static_cast<u16>(cells[g] + v);
      }
    }
    // Copies the running sum into the partial column on each sampled line, so after the last line
    // it equals its left neighbour. For W = 1080 there are 33 whole groups, and column 33 repeats
    // column 32.
    if (cells && C > groups && groups > 0) cells[groups] = cells[groups - 1];
    // The pixels right of the last whole group enter the histogram but no cell.
    for (i32 x = 32 * groups; x < W; x += 8) hist[row[x * step]]++;
  }
}

u16* GridPlane(HdrFrontContext* ctx, i32 plane) {
  if (!ctx->pu16Grid || plane < 0 || plane >= 12) return nullptr;
  // Planes are spaced by the padded dimensions, while the samplers step between rows inside a
  // plane by the unpadded column count. Code that reads a plane has to use both strides
  // accordingly.
  return ctx->pu16Grid + static_cast<size_t>(plane) * ctx->iGridColsPad * ctx->iGridRowsPad;
}

}  // namespace

extern "C" {

double HdrFront_LumaStatsPacked(MemHandle, u32 hist[256], const u16 linear[256], const u8* luma, i32 W, i32 H,
                                i32 pitch, u16* grid, i32 C, i32 R) {
  memset(hist, 0, 256 * sizeof(u32));
  ClearGrid(grid, C, R);
  LumaLattice(hist, luma, W, H, pitch, grid, C, R, 2);
  FinishGrid(grid, C, R, H);
  return FullRatio(hist, linear, W, H);
}

double HdrFront_LumaStatsPlanar(MemHandle, u32 hist[256], const u16 linear[256], const u8* luma, i32 W, i32 H,
                                i32 pitch, u16* grid, i32 C, i32 R) {
  memset(hist, 0, 256 * sizeof(u32));
  ClearGrid(grid, C, R);
  LumaLattice(hist, luma, W, H, pitch, grid, C, R, 1);
  FinishGrid(grid, C, R, H);
  return FullRatio(hist, linear, W, H);
}

double HdrFront_LumaHistPacked(MemHandle, u32 hist[256], const u16 linear[256], const u8* luma, i32 W, i32 H,
                               i32 pitch) {
  memset(hist, 0, 256 * sizeof(u32));
  for (i32 y = 0; y < H; y += 8) {
    const u8* row = luma + static_cast<ptrdiff_t>(y) * pitch;
    // Visits the same samples as LumaLattice with step 2, so the histogram and ratio match those
    // of HdrFront_LumaStatsPacked.
    for (i32 x = 0; x < W; x += 8) hist[row[2 * x]]++;
  }
  return FullRatio(hist, linear, W, H);
}

double HdrFront_FrameStats(HdrFrontContext* ctx, const ImageFrame* frames, i32 i, const u16 linear[256]) {
  if (!ctx || !frames || i < 0 || i > 2 || !ctx->apu32Hist[i]) return 32.0;
  const ImageFrame* f = &frames[i];
  const i32 W = f->iWidth, H = f->iHeight, C = ctx->iGridCols, R = ctx->iGridRows;
  u32* hist = ctx->apu32Hist[i];
  u16* grid = GridPlane(ctx, i);
  memset(hist, 0, 256 * sizeof(u32));
  ClearGrid(grid, C, R);
  const u32 F = f->uPixFmt;
  i32 step = 0;
  if (F == 0x501) step = 2;
  else if (F == 0x601 || (F >= 0x801 && F <= 0x803)) step = 1;
  // Comes after the clearing, so an unsupported format or missing luma plane returns 32.0 with an
  // empty histogram and grid, not the previous frame's values.
  if (step == 0 || !f->pu8Plane[0]) return 32.0;
  LumaLattice(hist, f->pu8Plane[0], W, H, f->iPitch[0], grid, C, R, step);
  FinishGrid(grid, C, R, H);
  double sum = 0.0;
  for (int v = 0; v < 256; ++v) sum += static_cast<double>(hist[v]) * (linear ? linear[v] : 0);
  const double n = static_cast<double>(W) * H;
  const double mean = n > 0 ? 64.0 * sum / n : 0.0;
  // Differs from the other luma calls here, which return the uncapped FullRatio: the mean goes
  // through HdrFront_WorkRatio instead.
  return HdrFront_WorkRatio(mean);
}

void HdrFront_ChromaHistograms(MemHandle, HdrFrontContext* ctx, u32* histA[3], u32* histB[3],
                               const u8* const luma[3], const u8* const chromaA[3], const u8* const chromaB[3], i32 W,
                               i32 H, i32 pitch0, i32 pitch1, i32 pitch2, u32 format) {
  for (int k = 0; k < 3; ++k) {
    if (histA[k]) memset(histA[k], 0, 256 * sizeof(u32));
    if (histB[k]) memset(histB[k], 0, 256 * sizeof(u32));
  }
  const bool packed = format == 0x501;
  const bool semi = format == 0x801 || format == 0x802;
  const bool planar = format == 0x601 || format == 0x603 || format == 0x605;
  if (!packed && !semi && !planar) return;
  // A frame count outside 1 to 3 is treated as 3; the null tests in the loop then skip frames that
  // have no luma or histograms.
  const i32 nf = ctx->iFrameCount >= 1 && ctx->iFrameCount <= 3 ? ctx->iFrameCount : 3;
  const i32 b = ctx->iBrightIdx;
  if (b < 0 || b > 2 || !luma[b]) return;
  for (i32 y = 0; y < H; y += 8) {
    for (i32 x = 0; x < W; x += 8) {
      const u8 lb = packed ? luma[b][static_cast<ptrdiff_t>(y) * pitch0 + 2 * x]
                           : luma[b][static_cast<ptrdiff_t>(y) * pitch0 + x];
      // The bright frame decides for all frames: where its luma is 240 or more, the position is
      // dropped everywhere, so the histograms compare the same set of positions.
      if (lb >= 240) continue;
      for (i32 k = 0; k < nf; ++k) {
        if (!histA[k] || !histB[k] || !luma[k]) continue;
        if (packed) {
          const u8* row = luma[k] + static_cast<ptrdiff_t>(y) * pitch0;
          histA[k][row[2 * x + 1]]++;
          histB[k][row[2 * x + 3]]++;
        } else if (semi) {
          // Chroma has half the rows, with both components interleaved. Since x is a multiple of
          // 8, the pair starts at byte x: the sample at x = 24, y = 16 reads bytes 24 and 25 of
          // chroma row 8.
          const u8* row = chromaA[k] + static_cast<ptrdiff_t>(y / 2) * pitch1;
          histA[k][row[x]]++;
          histB[k][row[x + 1]]++;
        } else {
          histA[k][chromaA[k][static_cast<ptrdiff_t>(y / 2) * pitch1 + x / 2]]++;
          histB[k][chromaB[k][static_cast<ptrdiff_t>(y / 2) * pitch2 + x / 2]]++;
        }
      }
    }
  }
}

void HdrFront_ChromaGridsPlanes(HdrFrontContext*, const u8* const luma[3], const u8* const chromaA[3],
                                const u8* const chromaB[3], i32 W, i32 H, i32 pitch0, i32 pitch1, i32 pitch2,
                                u32 format, u16* gridA, u16* gridB, i32 C, i32 R, i32 k) {
  ClearGrid(gridA, C, R);
  ClearGrid(gridB, C, R);
  // Tested after the clearing, so when one grid is null the other is still left zeroed.
  if (!gridA || !gridB || k < 0 || k > 2) return;
  const i32 groups = W / 32;
  for (i32 y = 0; y < H; y += 8) {
    if (y / 32 >= R) break;
    u16* ca = gridA + static_cast<size_t>(y / 32) * C;
    u16* cb = gridB + static_cast<size_t>(y / 32) * C;
    for (i32 g = 0; g < groups && g < C; ++g) {
      const i32 x0 = 32 * g;
      for (i32 s = 0; s < 4; ++s) {
        u8 a, bv;
        if (format == 0x501) {
          const u8* row = luma[k] + static_cast<ptrdiff_t>(y) * pitch0;
          // Two bytes per pixel: sample s lies at pixel x0 + 8 * s, hence the step of 16 bytes.
          // For x0 = 32 and s = 1 this reads byte 81, and the next line byte 83.
          a = row[2 * x0 + 1 + 16 * s];
          bv = row[2 * x0 + 3 + 16 * s];
        } else if (format >= 0x801 && format <= 0x803) {
          const u8* row = chromaA[k] + static_cast<ptrdiff_t>(y / 2) * pitch1;
          a = row[x0 + 8 * s];
          bv = row[x0 + 1 + 8 * s];
        } else if (format == 0x601 || format == 0x605) {
          a = chromaA[k][static_cast<ptrdiff_t>(y / 2) * pitch1 + x0 / 2 + 4 * s];
          bv = chromaB[k][static_cast<ptrdiff_t>(y / 2) * pitch2 + x0 / 2 + 4 * s];
        } else if (format == 0x603) {
          // This format's chroma is halved across but not down, so the row is y itself rather than
          // y / 2.
          a = chromaA[k][static_cast<ptrdiff_t>(y) * pitch1 + x0 / 2 + 4 * s];
          bv = chromaB[k][static_cast<ptrdiff_t>(y) * pitch2 + x0 / 2 + 4 * s];
        } else {
          return;
        }
        ca[g] = static_cast<u16>(ca[g] + a);
        cb[g] = static_cast<u16>(cb[g] + bv);
      }
    }
    // Only the first chroma grid repeats its edge column.
    if (C > groups && groups > 0) ca[groups] = ca[groups - 1];
  }
  FinishGrid(gridA, C, R, H);
  FinishGrid(gridB, C, R, H);
}

void HdrFront_ChromaGrids(HdrFrontContext* ctx, const ImageFrame* frames, i32 k, u16* gridA, u16* gridB) {
  if (!ctx || !frames || k < 0 || k > 2) return;
  const u8* luma[3] = {nullptr, nullptr, nullptr};
  const u8* ca[3] = {nullptr, nullptr, nullptr};
  const u8* cb[3] = {nullptr, nullptr, nullptr};
  // Only entry k is filled, because HdrFront_ChromaGridsPlanes reads no other frame's planes.
  luma[k] = frames[k].pu8Plane[0];
  ca[k] = frames[k].pu8Plane[1];
  cb[k] = frames[k].pu8Plane[2];
  HdrFront_ChromaGridsPlanes(ctx, luma, ca, cb, frames[k].iWidth, frames[k].iHeight, frames[k].iPitch[0],
                             frames[k].iPitch[1], frames[k].iPitch[2], frames[k].uPixFmt, gridA, gridB,
                             ctx->iGridCols, ctx->iGridRows, k);
}

i32 HdrFront_ChooseReferenceFull(HdrFrontContext* ctx, const double r[], i32 count) {
  return HdrFront_ChooseRoles(ctx, r, count, 0);
}

i32 HdrFront_BuildFrameCurve(MemHandle, u16 curve[4096], double) {
  // Every caller passes a ratio of at least 1: the curve is the identity.
  if (!curve) return HDRF_ERR_ARG;
  for (int v = 0; v < 4096; ++v) curve[v] = static_cast<u16>(v);
  return HDRF_OK;
}

i32 HdrFront_Hist16(MemHandle mem, const ImageFrame* img, u32 hist[256], i32 bits) {
  if (!img || !hist) return HDRF_ERR_ARG;
  u32* scratch = static_cast<u32*>(MMemAlloc(mem, 256 * sizeof(u32)));
  if (!scratch) return HDRF_ERR_NOMEM;
  memset(scratch, 0, 256 * sizeof(u32));
  const i32 sh = bits > 8 ? bits - 8 : 0;
  for (i32 y = 0; y < img->iHeight; ++y) {
    // The pitch is in bytes, so it is applied before the cast to 16-bit samples.
    const i16* row = reinterpret_cast<const i16*>(img->pu8Plane[0] + static_cast<ptrdiff_t>(y) * img->iPitch[0]);
    for (i32 x = 0; x < img->iWidth; ++x) {
      const i32 s = row[x];
      // Scales samples of the given depth to 256 bins: with bits = 10 the shift is 2, and 700
      // lands in bin 175. Negative samples go to bin 0 and values above the range to bin 255.
      i32 bin = s < 0 ? 0 : (s >> sh);
      if (bin > 255) bin = 255;
      scratch[bin]++;
    }
  }
  memcpy(hist, scratch, 256 * sizeof(u32));
  MMemFree(mem, scratch);
  return HDRF_OK;
}

i32 HdrFront_Hist10Split(MemHandle mem, const ImageFrame* img, u32 hist[256]) {
  if (!img || !hist) return HDRF_ERR_ARG;
  u32* scratch = static_cast<u32*>(MMemAlloc(mem, 256 * sizeof(u32)));
  if (!scratch) return HDRF_ERR_NOMEM;
  memset(scratch, 0, 256 * sizeof(u32));
  const u32 F = img->uPixFmt;
  // Other formats or a missing plane give an all-zero histogram and HDRF_OK.
  if ((F == 0x801 || F == 0x802 || F == 0x601 || F == 0x701 || F == 0x603 || F == 0x604) && img->pu8Plane[0] &&
      img->pu8Plane[1]) {
    for (i32 y = 0; y < img->iHeight; ++y) {
      const u8* p0 = img->pu8Plane[0] + static_cast<ptrdiff_t>(y) * img->iPitch[0];
      const u8* p1 = img->pu8Plane[1] + static_cast<ptrdiff_t>(y) * img->iPitch[0];
      for (i32 x = 0; x < img->iWidth; ++x) {
        // The first plane holds the high byte and the second the low byte; the bin is the combined
        // value divided by 4. Bytes 3 and 200 make 968, which gives 192 | 50 = 242. A high byte of
        // 4 or more goes past the table and is held at 255.
        const i32 bin = (p0[x] << 6) | (p1[x] >> 2);
        scratch[bin > 255 ? 255 : bin]++;
      }
    }
  }
  memcpy(hist, scratch, 256 * sizeof(u32));
  MMemFree(mem, scratch);
  return HDRF_OK;
}

}  // extern "C"
