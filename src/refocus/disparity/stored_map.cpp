/*
 * Checks how well the tagged 16-bit map is filled and turns the stored maps into 8-bit images that
 * match the working view. A conversion first reduces the words to 8 bits at the map's own size,
 * then samples that image through the first coordinate map pair, and last turns it by the
 * requested angle. Sampling goes to temporary images, so both views of the tagged map must succeed
 * there before either output is written. The state supplies the maps, the frame size and the pool;
 * only the validity check changes its flags.
 */
#include "refocus/disparity/stored_map.h"

#include <algorithm>

#include "refocus/kernels/imgop_rotate.h"

namespace {

// The cast truncates towards zero, so only positive fractions need the extra step: 2.25 gives 3,
// while -1.5 gives -1. FloorT mirrors this, with -1.5 giving -2.
inline i32 CeilT(f32 v) {
  const i32 t = static_cast<i32>(v);
  return static_cast<f32>(t) < v ? t + 1 : t;
}
inline i32 FloorT(f32 v) {
  const i32 t = static_cast<i32>(v);
  return static_cast<f32>(t) > v ? t - 1 : t;
}

bool TurnedSize(const cv::Mat& src, const cv::Mat& dst, i32 angle) {
  if (angle == 90 || angle == 270) return dst.rows == src.cols && dst.cols == src.rows;
  return dst.size() == src.size();
}

bool AngleOk(i32 a) { return a == 0 || a == 90 || a == 180 || a == 270; }

// Index held in [lo, hi]; not-a-number and huge values too.
inline i32 Hold(f64 v, i32 lo, i32 hi) {
  // Written as a negation so that not-a-number, which fails every comparison, ends at lo. The cast
  // is reached only for values between the bounds, where it is defined.
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<i32>(v);
}

}  // namespace

void DisparityValidRatio_Check(RefocusDispState* s) {
  const EngineDispMap& m = s->taggedMap;
  // Without a tagged map both flags keep their earlier values.
  if (!m.data || m.width < 1 || m.height < 1) return;
  i32 n = 0;
  for (i32 y = 0; y < m.height; ++y)
    for (i32 x = 0; x < m.width; ++x) n += m.data[static_cast<size_t>(y) * m.width + x] != 0;
  const f32 ratio = static_cast<f32>(n) / static_cast<f32>(m.width * m.height);
  const bool valid = static_cast<f64>(ratio) >= 0.1 && s->storedMapEnable != 0;
  s->storedMapValid = valid ? 1 : 0;
  // The plain-map flag is only ever raised here; a failed check clears storedMapValid but leaves
  // this one as it was.
  if (valid && s->plainMap.data) s->plainMapFlag = 1;
}

void DispMap_SplitTagLevel(const RefocusDispState* s, cv::Mat* level, cv::Mat* tag, i32 limit) {
  const EngineDispMap& m = s->taggedMap;
  for (i32 y = 0; y < m.height; ++y)
    for (i32 x = 0; x < m.width; ++x) {
      const u32 w = m.data[static_cast<size_t>(y) * m.width + x];
      // Word 0x6A40 splits into tag 0x60, kept in the top three bits, and d = 0x0A40 = 2624, whose
      // level is 2624 / 32 = 82. Values of d from 1 to 31 shift down to 0 and then look like no
      // value. The tag is kept even where the level becomes 0.
      const u32 d = w & 0x1FFFu;
      tag->at<u8>(y, x) = static_cast<u8>((w >> 8) & 0xE0u);
      level->at<u8>(y, x) = (d > 0 && d < static_cast<u32>(limit)) ? static_cast<u8>((w >> 5) & 0xFFu) : 0;
    }
}

void DispMap_SaturateU8(const RefocusDispState* s, cv::Mat* out) {
  const EngineDispMap& m = s->plainMap;
  for (i32 y = 0; y < m.height; ++y)
    for (i32 x = 0; x < m.width; ++x) {
      const u16 w = m.data[static_cast<size_t>(y) * m.width + x];
      out->at<u8>(y, x) = static_cast<u8>(w <= 255 ? w : 255);
    }
}

i32 DispMap_SampleToView(const RefocusDispState* s, const cv::Mat* src, cv::Mat* dst) {
  if (!s->calibRecord) return VL_BAD_ARG;
  const RefocusMapPair& m = s->maps[0];
  const i32 W = s->workWidth, H = s->workHeight;
  if (!m.x || !m.y || m.width != W || m.height != H || W < 1 || H < 1 || !s->mainFrame || src->empty() ||
      dst->empty())
    return VL_BAD_ARG;
  const i32 rs = src->rows, cs = src->cols, rd = dst->rows, cd = dst->cols;
  const f32 sr = static_cast<f32>(H) / static_cast<f32>(rd), sc = static_cast<f32>(W) / static_cast<f32>(cd);
  // The maps hold frame coordinates, and kx and ky are frame pixels per source pixel. With a frame
  // 4000 wide and a source 400 wide, a map value of 1234 becomes column 123.4 and samples column
  // 123.
  const f32 kx = static_cast<f32>(s->mainFrame->iWidth) / static_cast<f32>(cs);
  const f32 ky = static_cast<f32>(s->mainFrame->iHeight) / static_cast<f32>(rs);
  auto mrow = [&](i32 r) { return std::min(H - 1, static_cast<i32>(sr * static_cast<f32>(r) + 0.5f)); };
  auto mcol = [&](i32 c) { return std::min(W - 1, static_cast<i32>(sc * static_cast<f32>(c) + 0.5f)); };
  // The reach is measured on the first and last map columns only, and below on the first and last
  // rows. Entries further in that reach beyond it are held at the border when sampling.
  f32 minX = 0.0f, maxX = static_cast<f32>(cd - 2);
  for (i32 r = 0; r < rd; ++r) {
    const size_t row = static_cast<size_t>(mrow(r)) * W;
    const f32 a = m.x[row] / kx, b = m.x[row + W - 1] / kx;
    minX = std::min(minX, std::min(a, b));
    maxX = std::max(maxX, std::max(a, b));
  }
  f32 minY = 0.0f, maxY = static_cast<f32>(rd - 2);
  for (i32 c = 0; c < cd; ++c) {
    const i32 mc = mcol(c);
    const f32 a = m.y[mc] / ky, b = m.y[static_cast<size_t>(H - 1) * W + mc] / ky;
    minY = std::min(minY, std::min(a, b));
    maxY = std::max(maxY, std::max(a, b));
  }
  // Widest overhang on the four sides. With 400 source columns, maxX = 403.2 asks for 404 + 2 -
  // 400 = 6 and minX = -3.5 for 4, so b is at least 6. For equal sizes and maps that stay inside,
  // the start value cd - 2 yields 0 and no padding is made.
  const i32 b = std::max(std::max(CeilT(maxX) + 2 - cs, -FloorT(minX)), std::max(-FloorT(minY), CeilT(maxY) + 2 - rs));
  if (b < 0 || b > std::max(cs, rs) / 2) return VL_MISSING_INPUT;
  cv::Mat padded;
  const u8* origin = src->data;
  i32 step = static_cast<i32>(src->step[0]);
  if (b > 0) {
    cv::copyMakeBorder(*src, padded, b, b, b, b, cv::BORDER_REFLECT_101);
    // origin is the source's pixel (0, 0) inside the padded copy, so indices down to -b land in
    // the reflected border.
    origin = padded.ptr<u8>(b) + b;
    step = static_cast<i32>(padded.step[0]);
  }
  for (i32 r = 0; r < rd; ++r) {
    const size_t row = static_cast<size_t>(mrow(r)) * W;
    u8* out = dst->ptr<u8>(r);
    for (i32 c = 0; c < cd; ++c) {
      const size_t i = row + mcol(c);
      const f32 u = m.x[i] / kx, v = m.y[i] / ky;
      const i32 sy = Hold(static_cast<f64>(v) + 0.5, -b, rs - 1 + b);
      const i32 sx = Hold(static_cast<f64>(u) + 0.5, -b, cs - 1 + b);
      out[c] = origin[static_cast<ptrdiff_t>(sy) * step + sx];
    }
  }
  return VL_OK;
}

i32 DispMap_Rotate(WorkerPool* pool, const cv::Mat* src, cv::Mat* dst, i32 angle) {
  if (!AngleOk(angle)) return VL_UNSUPPORTED;
  if (!TurnedSize(*src, *dst, angle)) return VL_BAD_ARG;
  if (angle == 0) {
    src->copyTo(*dst);
    return VL_OK;
  }
  return ImgOp_Rotate(pool, 8, angle, src->data, static_cast<i32>(src->step[0]), src->cols, src->rows, dst->data,
                      static_cast<i32>(dst->step[0]), dst->cols, dst->rows);
}

namespace {

// Samples each view into a zeroed image of its own size, then turns it into
// its output; nothing is written to an output before every check passed.
i32 ViewsOut(RefocusDispState* s, cv::Mat* const views[2], cv::Mat* const outs[2], i32 count, i32 angle) {
  for (i32 k = 0; k < count; ++k) {
    if (!outs[k] || outs[k]->type() != CV_8UC1 || !TurnedSize(*views[k], *outs[k], angle)) return VL_BAD_ARG;
  }
  cv::Mat sampled[2];
  for (i32 k = 0; k < count; ++k) {
    sampled[k] = cv::Mat::zeros(views[k]->size(), CV_8UC1);
    const i32 st = DispMap_SampleToView(s, views[k], &sampled[k]);
    if (st != VL_OK) return st;
  }
  for (i32 k = 0; k < count; ++k) {
    const i32 st = DispMap_Rotate(s->pool, &sampled[k], outs[k], angle);
    if (st != VL_OK) return st;
  }
  return VL_OK;
}

}  // namespace

i32 DispMap_ToTagAndLevel(RefocusDispState* s, cv::Mat* level, cv::Mat* tag, const i32* angle) {
  if (!s || !angle || !s->taggedMap.data || s->taggedMap.width < 1 || s->taggedMap.height < 1) return VL_BAD_ARG;
  if (!AngleOk(*angle)) return VL_UNSUPPORTED;
  cv::Mat lv = cv::Mat::zeros(s->taggedMap.height, s->taggedMap.width, CV_8UC1), tg = lv.clone();
  // A 13-bit level is at most 8191, so this limit lets every non-zero level through.
  DispMap_SplitTagLevel(s, &lv, &tg, 8192);
  cv::Mat* views[2] = {&lv, &tg};
  cv::Mat* outs[2] = {level, tag};
  return ViewsOut(s, views, outs, 2, *angle);
}

i32 DispMap_ToU8(RefocusDispState* s, cv::Mat* out, const i32* angle) {
  if (!s || !angle || !s->plainMap.data || s->plainMap.width < 1 || s->plainMap.height < 1) return VL_BAD_ARG;
  if (!AngleOk(*angle)) return VL_UNSUPPORTED;
  cv::Mat v = cv::Mat::zeros(s->plainMap.height, s->plainMap.width, CV_8UC1);
  DispMap_SaturateU8(s, &v);
  cv::Mat* views[2] = {&v, nullptr};
  cv::Mat* outs[2] = {out, nullptr};
  return ViewsOut(s, views, outs, 1, *angle);
}
