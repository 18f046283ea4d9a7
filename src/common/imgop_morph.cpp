#include "common/imgop_morph.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <opencv2/core.hpp>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

struct MaxOp {
  static inline u8 S(u8 a, u8 b) { return a > b ? a : b; }
  static inline simde_uint8x16_t V(simde_uint8x16_t a, simde_uint8x16_t b) { return simde_vmaxq_u8(a, b); }
};
struct MinOp {
  static inline u8 S(u8 a, u8 b) { return a < b ? a : b; }
  static inline simde_uint8x16_t V(simde_uint8x16_t a, simde_uint8x16_t b) { return simde_vminq_u8(a, b); }
};

inline i32 ClampRow(i32 y, i32 rows) { return y < 0 ? 0 : (y >= rows ? rows - 1 : y); }

// ---------------------------------------------------------------------------
// Horizontal pass: out[x] = extremum of in[x-K .. x+K] clipped to [0, n).

template <class Op, int K>
void HPassClipped(const u8* in, u8* out, i32 n, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    const i32 lo = std::max(x - K, 0);
    const i32 hi = std::min(x + K, n - 1);
    u8 v = in[lo];
    for (i32 j = lo + 1; j <= hi; ++j) v = Op::S(v, in[j]);
    out[x] = v;
  }
}

// Columns [x0, n - K) of the unclipped middle.
template <class Op, int K>
void HPassMid_C(const u8* __restrict in, u8* __restrict out, i32 n, i32 x0) {
  for (i32 x = x0; x < n - K; ++x) {
    u8 v = in[x - K];
    for (int j = -K + 1; j <= K; ++j) v = Op::S(v, in[x + j]);
    out[x] = v;
  }
}

// Whole 16-pixel blocks of the middle from column K; returns the first column
// it did not write.
template <class Op, int K>
i32 HPassMid_NEON(const u8* in, u8* out, i32 n) {
  i32 x = K;
  for (; x + 16 + K <= n; x += 16) {
    simde_uint8x16_t v = simde_vld1q_u8(in + x - K);
    for (int j = -K + 1; j <= K; ++j) v = Op::V(v, simde_vld1q_u8(in + x + j));
    simde_vst1q_u8(out + x, v);
  }
  return x;
}

template <class Op, int K>
void HPassRow(const u8* in, u8* out, i32 n, bool neon) {
  const i32 e = std::min(K, n);
  HPassClipped<Op, K>(in, out, n, 0, e);
  const i32 mid = neon ? HPassMid_NEON<Op, K>(in, out, n) : K;
  HPassMid_C<Op, K>(in, out, n, mid);
  HPassClipped<Op, K>(in, out, n, std::max(n - K, e), n);
}

// ---------------------------------------------------------------------------
// Vertical combination: out[x] = extremum of rows[0..N-1][x].

template <class Op, int N>
void VCombine_C(const u8* const* rows, u8* __restrict out, i32 x0, i32 n) {
  const u8* r[N];
  for (int j = 0; j < N; ++j) r[j] = rows[j];
  for (i32 x = x0; x < n; ++x) {
    u8 v = r[0][x];
    for (int j = 1; j < N; ++j) v = Op::S(v, r[j][x]);
    out[x] = v;
  }
}

template <class Op, int N>
i32 VCombine_NEON(const u8* const* rows, u8* out, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    simde_uint8x16_t v = simde_vld1q_u8(rows[0] + x);
    for (int j = 1; j < N; ++j) v = Op::V(v, simde_vld1q_u8(rows[j] + x));
    simde_vst1q_u8(out + x, v);
  }
  return x;
}

template <class Op, int N>
void VCombine(const u8* const* rows, u8* out, i32 n, bool neon) {
  const i32 x0 = neon ? VCombine_NEON<Op, N>(rows, out, n) : 0;
  VCombine_C<Op, N>(rows, out, x0, n);
}

// ---------------------------------------------------------------------------
// Task record and row kernels.

struct MorphTask {
  i32 index;
  const u8* src;
  i32 width;
  i32 height;
  i32 srcPitch;
  u8* dst;
  i32 dstHeight;
  i32 dstPitch;
  u8* scratch;
  i32 first;
  i32 end;
  void (*kernel)(const MorphTask*);
  bool neon;
};

// Square window of radius R: a ring of 2R+1 horizontally reduced rows; virtual
// row v (which may lie outside the image and then holds the clamped row) sits
// in slot (v - (first - R)) mod (2R + 1).
template <class Op, int R>
void SquareRows(const MorphTask* t) {
  constexpr int N = 2 * R + 1;
  const i32 cols = t->width;
  const i32 base = t->first - R;
  auto slot = [&](i32 v) { return t->scratch + static_cast<size_t>((v - base) % N) * cols; };
  auto bring = [&](i32 v) {
    HPassRow<Op, R>(t->src + static_cast<size_t>(ClampRow(v, t->height)) * t->srcPitch, slot(v), cols, t->neon);
  };
  for (i32 v = t->first - R; v < t->first + R; ++v) bring(v);
  const u8* rows[N];
  for (i32 y = t->first; y < t->end; ++y) {
    bring(y + R);
    for (int j = 0; j < N; ++j) rows[j] = slot(y - R + j);
    VCombine<Op, N>(rows, t->dst + static_cast<size_t>(y) * t->dstPitch, cols, t->neon);
  }
}

// 9x9 disc: rings of width-7 and width-9 reductions (9 rows each); rows y-4
// and y+4 contribute the raw source pixel.
template <class Op>
void DiscRows(const MorphTask* t) {
  constexpr int R = 4, N = 9;
  const i32 cols = t->width;
  const i32 base = t->first - R;
  u8* ring7 = t->scratch;
  u8* ring9 = t->scratch + static_cast<size_t>(N) * cols;
  auto off = [&](i32 v) { return static_cast<size_t>((v - base) % N) * cols; };
  auto srcRow = [&](i32 v) { return t->src + static_cast<size_t>(ClampRow(v, t->height)) * t->srcPitch; };
  auto bring = [&](i32 v) {
    HPassRow<Op, 3>(srcRow(v), ring7 + off(v), cols, t->neon);
    HPassRow<Op, 4>(srcRow(v), ring9 + off(v), cols, t->neon);
  };
  for (i32 v = t->first - R; v < t->first + R; ++v) bring(v);
  const u8* rows[N];
  for (i32 y = t->first; y < t->end; ++y) {
    bring(y + R);
    rows[0] = srcRow(y - 4);
    rows[1] = ring7 + off(y - 3);
    rows[2] = ring7 + off(y - 2);
    rows[3] = ring9 + off(y - 1);
    rows[4] = ring9 + off(y);
    rows[5] = ring9 + off(y + 1);
    rows[6] = ring7 + off(y + 2);
    rows[7] = ring7 + off(y + 3);
    rows[8] = srcRow(y + 4);
    VCombine<Op, N>(rows, t->dst + static_cast<size_t>(y) * t->dstPitch, cols, t->neon);
  }
}

// 3x3 square: vertical extrema of three rows into one scratch row, then the
// horizontal extrema of three neighbours.
// Placed on a 64-byte boundary: its inner loops run 5 % slower when the
// linker happens to start it mid-line (same instructions, measured).
template <class Op>
__attribute__((aligned(64))) void Box3Rows(const MorphTask* t) {
  const i32 w = t->width, h = t->height;
  u8* v = t->scratch;
  for (i32 y = t->first; y < t->end; ++y) {
    const u8* rows[3] = {t->src + static_cast<size_t>(ClampRow(y - 1, h)) * t->srcPitch,
                         t->src + static_cast<size_t>(y) * t->srcPitch,
                         t->src + static_cast<size_t>(ClampRow(y + 1, h)) * t->srcPitch};
    VCombine<Op, 3>(rows, v, w, t->neon);
    const i32 dy = (y == h - 1) ? t->dstHeight - 1 : y;
    u8* out = t->dst + static_cast<size_t>(dy) * t->dstPitch;
    if (w == 1) {
      out[0] = v[0];
      continue;
    }
    out[0] = Op::S(v[0], v[1]);
    const i32 mid = t->neon ? HPassMid_NEON<Op, 1>(v, out, w) : 1;
    HPassMid_C<Op, 1>(v, out, w, mid);
    out[w - 1] = Op::S(v[w - 2], v[w - 1]);
  }
}

void MorphTaskBody(void* arg) {
  const MorphTask* t = static_cast<const MorphTask*>(arg);
  t->kernel(t);
}

constexpr size_t Align16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// The parallel frame shared by every member; `proto` carries the image
// arguments and the kernel.
i32 RunMorph(WorkerPool* pool, i32 nTasks, MorphTask proto, size_t scratchBytes) {
  // The path is chosen once per call; every row of every task follows it.
  proto.neon = VlSimd_Path(VL_K_IMGOP_MORPH) == VL_PATH_NEON;
  if (!pool) {
    u8* scratch = static_cast<u8*>(MMemAlloc(0, scratchBytes));
    if (!scratch) return VL_NO_MEMORY;
    proto.index = 0;
    proto.scratch = scratch;
    proto.first = 0;
    proto.end = proto.height;
    proto.kernel(&proto);
    MMemFree(0, scratch);
    return VL_OK;
  }
  const i32 m = nTasks < 1 ? 1 : nTasks;
  const size_t recBytes = Align16(sizeof(MorphTask) * static_cast<size_t>(m));
  const size_t slotBytes = Align16(scratchBytes);
  u8* block = static_cast<u8*>(MMemAlloc(0, recBytes + slotBytes * static_cast<size_t>(m)));
  if (!block) return VL_NO_MEMORY;
  MorphTask* recs = reinterpret_cast<MorphTask*>(block);
  for (i32 i = 0; i < m; ++i) {
    recs[i] = proto;
    recs[i].index = i;
    recs[i].scratch = block + recBytes + slotBytes * static_cast<size_t>(i);
    const VlRowBand b = VlBand_Rows(proto.height, m, i);
    recs[i].first = b.first;
    recs[i].end = b.end;
  }
  VlBand_Run(pool, MorphTaskBody, recs, m);
  MMemFree(0, block);
  return VL_OK;
}

MorphTask MatTask(const cv::Mat* src, cv::Mat* dst, void (*kernel)(const MorphTask*)) {
  MorphTask t{};
  t.src = src->data;
  t.width = src->cols;
  t.height = src->rows;
  t.srcPitch = static_cast<i32>(src->step[0]);
  t.dst = dst->data;
  t.dstHeight = dst->rows;
  t.dstPitch = static_cast<i32>(dst->step[0]);
  t.kernel = kernel;
  return t;
}

// Arguments of the cv::Mat members: both images present and of the same size
// (the destination is written row for row of the source). False, with the
// answer in *status, when there is nothing to run: VL_BAD_ARG for images that
// cannot be used, VL_OK for images without pixels.
bool MatPairRuns(const cv::Mat* src, const cv::Mat* dst, i32* status) {
  *status = VL_BAD_ARG;
  if (!src || !dst || dst->rows != src->rows || dst->cols != src->cols) return false;
  if (src->rows < 1 || src->cols < 1) {
    *status = VL_OK;
    return false;
  }
  return src->data && dst->data;
}

template <class Op, int R>
i32 SquareMat(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  i32 st = VL_OK;
  if (!MatPairRuns(src, dst, &st)) return st;
  // The scratch reserves twice the ring that is used.
  const size_t scratch = static_cast<size_t>(2 * (2 * R + 1)) * static_cast<size_t>(src->cols);
  return RunMorph(pool, nTasks, MatTask(src, dst, SquareRows<Op, R>), scratch);
}

template <class Op>
i32 DiscMat(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  i32 st = VL_OK;
  if (!MatPairRuns(src, dst, &st)) return st;
  return RunMorph(pool, nTasks, MatTask(src, dst, DiscRows<Op>), 18 * static_cast<size_t>(src->cols));
}

// The 3x3 members write every source row's width to a destination row (the
// last source row to the last destination row): both planes present, no
// negative size, rows no shorter than the width, and the destination at least
// as wide and as high as the source. A source without pixels leaves nothing
// to do.
template <class Op>
i32 Box3(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, u8* dst,
         i32 dstWidth, i32 dstHeight, i32 dstPitch) {
  if (!src || !dst || srcWidth < 0 || srcHeight < 0) return VL_BAD_ARG;
  if (srcWidth == 0 || srcHeight == 0) return VL_OK;
  if (srcPitch < srcWidth || dstWidth < srcWidth || dstHeight < srcHeight || dstPitch < srcWidth)
    return VL_BAD_ARG;
  MorphTask t{};
  t.src = src;
  t.width = srcWidth;
  t.height = srcHeight;
  t.srcPitch = srcPitch;
  t.dst = dst;
  t.dstHeight = dstHeight;
  t.dstPitch = dstPitch;
  t.kernel = Box3Rows<Op>;
  return RunMorph(pool, nTasks, t, static_cast<size_t>(srcWidth));
}

}  // namespace

i32 ImgOp_DilateA(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  return SquareMat<MaxOp, 3>(pool, nTasks, src, dst);
}
i32 ImgOp_ErodeA(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  return SquareMat<MinOp, 3>(pool, nTasks, src, dst);
}
i32 ImgOp_DilateC(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  return SquareMat<MaxOp, 2>(pool, nTasks, src, dst);
}
i32 ImgOp_ErodeC(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  return SquareMat<MinOp, 2>(pool, nTasks, src, dst);
}
i32 ImgOp_Dilate(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  return DiscMat<MaxOp>(pool, nTasks, src, dst);
}
i32 ImgOp_Erode(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  return DiscMat<MinOp>(pool, nTasks, src, dst);
}

i32 ImgOp_DilateB(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch,
                  u8* dst, i32 dstWidth, i32 dstHeight, i32 dstPitch) {
  return Box3<MaxOp>(pool, nTasks, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
}
i32 ImgOp_ErodeB(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch,
                 u8* dst, i32 dstWidth, i32 dstHeight, i32 dstPitch) {
  return Box3<MinOp>(pool, nTasks, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
}

