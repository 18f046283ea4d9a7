/*
 * Moves four images of equal size forward through one coordinate map, each source pixel being
 * written to the place its map entry names. For quarter turns the map's entries are first
 * rearranged into the images' layout; the coordinate values are turned later, while splatting.
 * Each image is drawn into its own zeroed, padded buffer and copied back at the end, which is why
 * source and output can be the same image. The four splats share only the read-only maps and can
 * therefore run in parallel.
 */
#include "refocus/disparity/sdrf_prepare.h"

#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem_scoped.h"
#include "refocus/disparity/rsr_step.h"

namespace {

struct RotateBand {
  VlRowBand rows;
  const f32* X;
  const f32* Y;
  f32* dX;
  f32* dY;
  i32 mapW, mapH, srcRowLen, dstRowLen, angle;
};

// A float coordinate truncated toward zero, or a value far outside for
// coordinates beyond the integer range.
inline i64 Trunc(f32 v) {
  // Written as a negated range test so that NaN fails it too. INT32_MIN stays far below zero after
  // the border is added in 64 bits, so such a pixel writes nothing.
  if (!(v > -1e9f && v < 1e9f)) return INT32_MIN;
  return static_cast<i64>(v);
}

enum Orient { kO0, kO90, kO180, kO270 };

// Every pixel covers a 2 x 2 block, which closes small gaps where the map stretches. Where blocks
// overlap the later pixel in row order wins, and places that no block reaches stay 0.
template <typename T, Orient O>
void Splat(const SdrfSplatRecord& r) {
  const i32 R = r.src->rows, K = r.src->cols, b = r.border;
  const i64 PW = K + 2 * b, PH = R + 2 * b;
  T* pad = reinterpret_cast<T*>(r.padded);
  std::memset(pad, 0, sizeof(T) * static_cast<size_t>(PW * PH));
  const f32 km1 = static_cast<f32>(K - 1), rm1 = static_cast<f32>(R - 1);
  for (i32 y = 0; y < R; ++y) {
    const T* srow = r.src->ptr<T>(y);
    for (i32 x = 0; x < K; ++x) {
      size_t i;
      if (O == kO180)
        i = static_cast<size_t>(R - 1 - y) * K + (K - 1 - x);
      else
        i = static_cast<size_t>(y) * K + x;
      const f32 X = r.X[i], Y = r.Y[i];
      i64 tx, ty;
      // Turns the map's coordinates into the image's orientation. At 90 degrees with K = 100, X =
      // 10 and Y = 20 give column 99 - 20 = 79 and row 10. Truncation follows the subtraction, so
      // fractions are cut in the turned frame.
      switch (O) {
        case kO0:
          tx = Trunc(X), ty = Trunc(Y);
          break;
        case kO90:
          tx = Trunc(km1 - Y), ty = Trunc(X);
          break;
        case kO180:
          tx = Trunc(km1 - X), ty = Trunc(rm1 - Y);
          break;
        default:
          tx = Trunc(Y), ty = Trunc(rm1 - X);
          break;
      }
      tx += b;
      ty += b;
      const T v = srow[x];
      // A 2x2 block inside the padded plane (nearly every pixel): its four
      // writes without the per-cell bounds.
      if (tx >= 0 && tx < PW - 1 && ty >= 0 && ty < PH - 1) {
        T* q = pad + ty * PW + tx;
        q[0] = v;
        q[1] = v;
        q[PW] = v;
        q[PW + 1] = v;
        continue;
      }
      // Blocks that straddle the padded edge keep the cells that lie inside.
      for (i64 yy = ty; yy <= ty + 1; ++yy) {
        if (yy < 0 || yy >= PH) continue;
        for (i64 xx = tx; xx <= tx + 1; ++xx)
          if (xx >= 0 && xx < PW) pad[yy * PW + xx] = v;
      }
    }
  }
  for (i32 y = 0; y < R; ++y)
    std::memcpy(r.out->ptr<T>(y), pad + static_cast<size_t>(y + b) * PW + b, sizeof(T) * static_cast<size_t>(K));
}

template <Orient O>
void SplatAny(void* p) {
  const SdrfSplatRecord& r = *static_cast<const SdrfSplatRecord*>(p);
  if (r.elemSize == 4)
    Splat<i32, O>(r);
  else
    Splat<u8, O>(r);
}

}  // namespace

void Sdrf_SplatTask0(void* record) { SplatAny<kO0>(record); }
void Sdrf_SplatTask90(void* record) { SplatAny<kO90>(record); }
void Sdrf_SplatTask180(void* record) { SplatAny<kO180>(record); }
void Sdrf_SplatTask270(void* record) { SplatAny<kO270>(record); }

void Sdrf_RotateMapsTask(void* arg) {
  const RotateBand& t = *static_cast<const RotateBand*>(arg);
  for (i32 y = t.rows.first; y < t.rows.end; ++y)
    for (i32 x = 0; x < t.mapW; ++x) {
      const size_t s = static_cast<size_t>(y) * t.srcRowLen + x;
      // With mapW = 3 and mapH = 2, entry (0, 0) lands at index 1 for 90 degrees and at index 4
      // otherwise. Each source row fills one destination column, so bands of different rows never
      // write the same element.
      const size_t d = t.angle == 90 ? static_cast<size_t>(x) * t.dstRowLen + (t.mapH - 1 - y)
                                     : static_cast<size_t>(t.mapW - 1 - x) * t.dstRowLen + y;
      t.dX[d] = t.X[s];
      t.dY[d] = t.Y[s];
    }
}

void Sdrf_RotateMaps(WorkerPool* pool, const f32* X, const f32* Y, f32* dX, f32* dY, i32 mapW, i32 mapH,
                     i32 srcRowLen, i32 dstRowLen, i32 angle) {
  const RotateBand proto{{}, X, Y, dX, dY, mapW, mapH, srcRowLen, dstRowLen, angle};
  VlBand_RunRows(pool, Sdrf_RotateMapsTask, proto, mapH, pool ? 8 : 1);
}

// An unsupported angle returns VL_OK before any argument is checked and leaves the images alone.
// All buffers are obtained before the first splat runs, so VL_NO_MEMORY also leaves them
// unchanged.
i32 Sdrf_Prepare(RefocusDispState* s, cv::Mat* d8, cv::Mat* w32, cv::Mat* s1, cv::Mat* s2, i32 angle) {
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return VL_OK;
  if (!s || !d8 || !w32 || !s1 || !s2 || d8->empty()) return VL_BAD_ARG;
  const i32 R = d8->rows, K = d8->cols;
  cv::Mat* imgs[4] = {w32, d8, s1, s2};
  for (i32 k = 0; k < 4; ++k)
    if (imgs[k]->rows != R || imgs[k]->cols != K || imgs[k]->type() != (k == 0 ? CV_32SC1 : CV_8UC1))
      return VL_BAD_ARG;
  const RefocusMapPair& m = s->maps[2];
  const bool quarter = angle == 90 || angle == 270;
  // The map is stored in the unturned orientation, so a quarter turn swaps the expected sides: 480
  // x 640 images need a map 640 wide and 480 high.
  const i32 mapW = quarter ? R : K, mapH = quarter ? K : R;
  if (!m.x || !m.y || m.width != mapW || m.height != mapH) return VL_BAD_ARG;
  const i32 b = Rsr_MapBorder(m.x, m.y, mapW, mapH, mapW, mapH);
  if (b < 0) return VL_BAD_ARG;

  MMemOwnedList mem(s->keep);
  const f32* X = m.x;
  const f32* Y = m.y;
  const size_t n = static_cast<size_t>(R) * K;
  if (quarter) {
    f32* dX = mem.Array<f32>(n);
    f32* dY = mem.Array<f32>(n);
    if (!dX || !dY) return VL_NO_MEMORY;
    Sdrf_RotateMaps(s->pool, m.x, m.y, dX, dY, mapW, mapH, mapW, K, angle);
    X = dX;
    Y = dY;
  }
  const size_t padded = static_cast<size_t>(R + 2 * b) * (K + 2 * b);
  SdrfSplatRecord recs[4];
  for (i32 k = 0; k < 4; ++k) {
    u8* buf = static_cast<u8*>(mem.Alloc(padded * (k == 0 ? 4 : 1)));
    if (!buf) return VL_NO_MEMORY;
    // The same image is source and output. Element size 4 selects the 32-bit splat for w32, whose
    // buffer is four times as large; 0 selects the byte version.
    recs[k] = SdrfSplatRecord{imgs[k], imgs[k], buf, X, Y, b, k == 0 ? 4 : 0};
  }
  PoolTaskFn fn = angle == 0 ? Sdrf_SplatTask0
                             : angle == 90 ? Sdrf_SplatTask90 : angle == 180 ? Sdrf_SplatTask180 : Sdrf_SplatTask270;
  WorkerPool_RunBands(s->pool, fn, recs, sizeof(SdrfSplatRecord), 4);
  return VL_OK;
}
