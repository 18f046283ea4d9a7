/*
 * Wraps raw planes in frames and hands them to Eprt_WarpImage, in either direction between a view
 * and the rectified geometry. The two-view path sizes a margin from each homography's source box,
 * copies the planes into larger buffers with reflected borders, then warps from the inner origin
 * with the margins passed along, so that reads past a view's edge land in the border. The result
 * path needs no border: it clears its output and warps with the inverse homography. Both check a
 * homography before inverting it and take their band scratch from mem.
 */
#include "calib/eprt_views.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "calib/eprt_warp.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// Pitches are in bytes. Constness is cast away because one frame type serves sources and
// destinations; without a second plane its pointer stays null, which the single-plane formats
// allow.
ImageFrame Frame(u32 fmt, i32 w, i32 h, const u8* p0, i32 pitch0, const u8* p1 = nullptr, i32 pitch1 = 0) {
  ImageFrame f{};
  f.uPixFmt = fmt;
  f.iWidth = w;
  f.iHeight = h;
  f.pu8Plane[0] = const_cast<u8*>(p0);
  f.iPitch[0] = pitch0;
  f.pu8Plane[1] = const_cast<u8*>(p1);
  f.iPitch[1] = pitch1;
  return f;
}

// Rows [rows.first, rows.end) of a padded copy: what cv::copyMakeBorder
// with BORDER_REFLECT_101 writes there, the border columns taken through a
// table of their source columns.
struct PadBand {
  VlRowBand rows;
  const u8* src;
  size_t srcPitch;
  u8* dst;
  size_t dstPitch;
  const i32* colTab;  // source column of each of the 2 * pad border columns
  i32 w, h, channels, pad;
};

// y counts rows of the padded buffer, so y - pad is the source row before reflection: with h = 4
// and pad = 2, y = 0 reads row 2, y = 2 row 0 and y = 6 row 2.
void PadRowsTask(PadBand* b) {
  const size_t ch = static_cast<size_t>(b->channels), pad = static_cast<size_t>(b->pad), w = static_cast<size_t>(b->w);
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    const u8* s = b->src + b->srcPitch * static_cast<size_t>(cv::borderInterpolate(y - b->pad, b->h, cv::BORDER_REFLECT_101));
    u8* d = b->dst + b->dstPitch * static_cast<size_t>(y);
    std::memcpy(d + pad * ch, s, w * ch);
    for (size_t c = 0; c < pad; ++c) {
      std::memcpy(d + c * ch, s + static_cast<size_t>(b->colTab[c]) * ch, ch);
      std::memcpy(d + (pad + w + c) * ch, s + static_cast<size_t>(b->colTab[pad + c]) * ch, ch);
    }
  }
}

// Pads up to this wide keep their column table on the stack; wider ones are
// copied by cv::copyMakeBorder on the calling thread.
constexpr i32 kPadTableCols = 512;

// A plane copied into the middle of a buffer with `pad` reflected pixels on
// every side (elements of `channels` bytes), in row bands on the pool;
// returns the inner origin.
u8* PadReflect(WorkerPool* pool, const u8* src, i32 pitch, i32 w, i32 h, i32 channels, i32 pad, u8* buf) {
  // Padded rows are packed without a gap, so buf must hold (h + 2 * pad) * dstPitch bytes.
  const size_t dstPitch = static_cast<size_t>(w + 2 * pad) * static_cast<size_t>(channels);
  u8* inner = buf + static_cast<size_t>(pad) * dstPitch + static_cast<size_t>(pad) * channels;
  if (pad > kPadTableCols) {
    const cv::Mat s(h, w, CV_8UC(channels), const_cast<u8*>(src), static_cast<size_t>(pitch));
    // d already has the size and type copyMakeBorder asks for, so the result is written straight
    // into buf.
    cv::Mat d(h + 2 * pad, w + 2 * pad, CV_8UC(channels), buf);
    cv::copyMakeBorder(s, d, pad, pad, pad, pad, cv::BORDER_REFLECT_101);
    return inner;
  }
  // Left border sources come first, right ones from index pad on: w = 5 and pad = 2 give 2, 1 and
  // then 3, 2. The bands read this stack table through colTab, so they must all finish before this
  // function returns.
  i32 tab[2 * kPadTableCols];
  for (i32 c = 0; c < pad; ++c) {
    tab[c] = cv::borderInterpolate(c - pad, w, cv::BORDER_REFLECT_101);
    tab[pad + c] = cv::borderInterpolate(w + c, w, cv::BORDER_REFLECT_101);
  }
  // Everything but rows is the same for each band; the row range is what tells the bands apart.
  PadBand proto{};
  proto.src = src;
  proto.srcPitch = static_cast<size_t>(pitch);
  proto.dst = buf;
  proto.dstPitch = dstPitch;
  proto.colTab = tab;
  proto.w = w;
  proto.h = h;
  proto.channels = channels;
  proto.pad = pad;
  const i32 rows = h + 2 * pad;
  VlBand_RunRows(pool, VlBand_Task<PadBand, PadRowsTask>, proto, rows, pool ? std::min(8, rows) : 1);
  return inner;
}

// Pitches count elements and become bytes only in the frames. H leads from a dst pixel to its src
// position, while Eprt_WarpImage wants source to destination; it therefore gets the inverse G,
// inverts that again and samples at H p.
i32 WarpResult(WorkerPool* pool, i32 tasks, MemHandle mem, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
               i32 rows, i32 cols, const f64 H[9], i32 mode, u32 fmt, i32 elem) {
  if (!src || !dst || !H || rows < 1 || cols < 1) return EPRT_BAD_ARG;
  // Rows no shorter than their pitches, and pitches whose bytes fit the frames.
  if (srcPitch < cols || dstPitch < cols || srcPitch > INT32_MAX / elem || dstPitch > INT32_MAX / elem)
    return EPRT_BAD_ARG;
  if (!Eprt_WarpHomographyOk(H)) return EPRT_BAD_ARG;
  // Refused before the clear, so that a refused call leaves dst as it was.
  if (fmt == VL_PIXFMT_ELEM32 && mode != 1) return EPRT_BAD_ARG;
  const cv::Mat h(3, 3, CV_64FC1, const_cast<f64*>(H));
  const cv::Mat G = h.inv(cv::DECOMP_LU);
  // rows must be the second argument, as the band count comes from it: 640 x 480 gives tiles of
  // 32, hence 15 bands, and room for twice as many. The warp turns to its own memory handle, 0
  // here, only if this scratch is too small or misaligned.
  const i32 ss = Eprt_WarpWorkSize(cols, rows);
  void* scratch = MMemAlloc(mem, static_cast<size_t>(ss));
  if (!scratch) return EPRT_NO_MEMORY;
  // No margins are passed below, so pixels that map outside src are skipped and keep this zero.
  std::memset(dst, 0, static_cast<size_t>(rows) * static_cast<size_t>(dstPitch) * static_cast<size_t>(elem));
  const ImageFrame s = Frame(fmt, cols, rows, src, srcPitch * elem);
  const ImageFrame d = Frame(fmt, cols, rows, dst, dstPitch * elem);
  EprtWarpScratch sc{scratch, ss};
  const i32 st = Eprt_WarpImage(0, pool, tasks, &s, &d, &G, mode, &sc, nullptr);
  MMemFree(mem, scratch);
  return st;
}

}  // namespace

i32 Eprt_WarpViewsPadded(WorkerPool* pool, MemHandle mem, const u8* view1, const u8* view2, u8* out1, u8* out2,
                         i32 cols1, i32 rows1, i32 pitch1, i32 cols2, i32 rows2, i32 pitch2, const u8* chroma1,
                         u8* outChroma1, i32 chromaPitch, const f64 H1[9], const f64 H2[9], i32 withChroma,
                         u64 ownSize) {
  if (!ownSize) {
    cols2 = cols1;
    rows2 = rows1;
    pitch2 = pitch1;
  }
  if (!view1 || !view2 || !out1 || !out2 || !H1 || !H2 || cols1 < 1 || rows1 < 1 || cols2 < 1 || rows2 < 1)
    return EPRT_BAD_ARG;
  // Rows no shorter than their pitches (the padding reads and the warps write
  // whole rows).
  if (pitch1 < cols1 || pitch2 < cols2) return EPRT_BAD_ARG;
  if (withChroma && (!chroma1 || !outChroma1 || cols1 < 2 || rows1 < 2 || chromaPitch < 2 * (cols1 / 2)))
    return EPRT_BAD_ARG;
  // A homography of NaN, zeros or rank below 3 is refused, not taken as the
  // identity.
  if (!Eprt_WarpHomographyOk(H1) || !Eprt_WarpHomographyOk(H2)) return EPRT_BAD_ARG;
  const cv::Mat h1(3, 3, CV_64FC1, const_cast<f64*>(H1)), h2(3, 3, CV_64FC1, const_cast<f64*>(H2));
  // View 1's larger side bounds both margins, even when view 2 has its own size.
  const i32 limit = std::max(rows1, cols1);
  i32 box[4];
  // This call inverts its matrix unchecked and relies on the refusal above.
  Eprt_WarpSourceBox(&h1, cols1, rows1, box);
  // The margin is the box's largest overhang plus 2: for 640 x 480 and a box of -10, -4, 655, 481
  // it is 15 + 2 = 17.
  const i32 p1 = Eprt_WarpMargin(cols1, rows1, box);
  Eprt_WarpSourceBox(&h2, cols2, rows2, box);
  const i32 p2 = Eprt_WarpMargin(cols2, rows2, box);
  if (p1 > limit || p2 > limit) return EPRT_NO_FIT;
  // The padded planes' rows must fit a frame's pitch.
  if (static_cast<i64>(cols1) + 2 * static_cast<i64>(p1) > INT32_MAX ||
      static_cast<i64>(cols2) + 2 * static_cast<i64>(p2) > INT32_MAX ||
      static_cast<i64>(rows1) + 2 * static_cast<i64>(p1) > INT32_MAX ||
      static_cast<i64>(rows2) + 2 * static_cast<i64>(p2) > INT32_MAX)
    return EPRT_BAD_ARG;
  const i32 s1 = Eprt_WarpWorkSize(cols1, rows1), s2 = Eprt_WarpWorkSize(cols2, rows2);
  // Chroma has half the resolution, and the warp halves the margins for it by the same rounding
  // down: p1 = 17 gives m = 8.
  const i32 m = p1 / 2, cw = cols1 / 2, ch = rows1 / 2;

  const size_t n1 = static_cast<size_t>(rows1 + 2 * p1) * (cols1 + 2 * p1);
  const size_t n2 = static_cast<size_t>(rows2 + 2 * p2) * (cols2 + 2 * p2);
  const size_t nc = withChroma ? static_cast<size_t>(ch + 2 * m) * (cw + 2 * m) * 2 : 0;
  u8* b1 = static_cast<u8*>(MMemAlloc(mem, n1));
  // Each allocation is tried only if the earlier ones succeeded, so a non-null sc2 proves that
  // every needed buffer exists.
  u8* b2 = b1 ? static_cast<u8*>(MMemAlloc(mem, n2)) : nullptr;
  u8* bc = (b2 && withChroma) ? static_cast<u8*>(MMemAlloc(mem, nc)) : nullptr;
  const bool chromaOk = !withChroma || bc;
  void* sc1 = (b2 && chromaOk) ? MMemAlloc(mem, static_cast<size_t>(s1)) : nullptr;
  void* sc2 = sc1 ? MMemAlloc(mem, static_cast<size_t>(s2)) : nullptr;
  i32 st = EPRT_NO_MEMORY;
  if (sc2) {
    const u8* in1 = PadReflect(pool, view1, pitch1, cols1, rows1, 1, p1, b1);
    const u8* in2 = PadReflect(pool, view2, pitch2, cols2, rows2, 1, p2, b2);
    const i32 pp1 = cols1 + 2 * p1, pp2 = cols2 + 2 * p2;
    const i32 mg1[4] = {p1, p1, p1, p1}, mg2[4] = {p2, p2, p2, p2};
    EprtWarpScratch w1{sc1, s1}, w2{sc2, s2};
    // The frame keeps the unpadded size but the padded pitch; mg2 alone tells the warp how far it
    // may read around in2.
    const ImageFrame src2 = Frame(PIXFMT_GRAY8, cols2, rows2, in2, pp2);
    const ImageFrame dst2 = Frame(PIXFMT_GRAY8, cols2, rows2, out2, pitch2);
    if (withChroma) {
      const u8* inc = PadReflect(pool, chroma1, chromaPitch, cw, ch, 2, m, bc);
      // A failed first warp skips the second, and its status is returned.
      st = Eprt_WarpImage(0, pool, 2, &src2, &dst2, &h2, 2, &w2, mg2);
      if (st == EPRT_OK) {
        const ImageFrame src1 = Frame(PIXFMT_NV21, cols1, rows1, in1, pp1, inc, 2 * (cw + 2 * m));
        const ImageFrame dst1 = Frame(PIXFMT_NV21, cols1, rows1, out1, pitch1, outChroma1, chromaPitch);
        st = Eprt_WarpImage(0, pool, 2, &src1, &dst1, &h1, 2, &w1, mg1);
      }
    } else {
      const ImageFrame src1 = Frame(PIXFMT_GRAY8, cols1, rows1, in1, pp1);
      const ImageFrame dst1 = Frame(PIXFMT_GRAY8, cols1, rows1, out1, pitch1);
      st = Eprt_WarpImage(0, pool, 2, &src1, &dst1, &h1, 2, &w1, mg1);
      if (st == EPRT_OK) st = Eprt_WarpImage(0, pool, 2, &src2, &dst2, &h2, 2, &w2, mg2);
    }
  }
  // Reached on success and failure alike; bc is null here in a luma-only run.
  MMemFree(mem, sc2);
  MMemFree(mem, sc1);
  MMemFree(mem, bc);
  MMemFree(mem, b2);
  MMemFree(mem, b1);
  return st;
}

// Mode 1 takes the nearest pixel; other modes blend bilinearly.
i32 Eprt_WarpResultA(WorkerPool* pool, i32 tasks, MemHandle mem, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
                     i32 rows, i32 cols, const f64 H[9], i32 mode) {
  return WarpResult(pool, tasks, mem, src, srcPitch, dst, dstPitch, rows, cols, H, mode, PIXFMT_GRAY8, 1);
}

i32 Eprt_WarpResultB(WorkerPool* pool, i32 tasks, MemHandle mem, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
                     i32 rows, i32 cols, const f64 H[9], i32 mode) {
  return WarpResult(pool, tasks, mem, src, srcPitch, dst, dstPitch, rows, cols, H, mode, VL_PIXFMT_ELEM32, 4);
}
