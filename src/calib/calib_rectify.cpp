#include "calib/calib_rectify.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>
#include <mutex>
#if !defined(__aarch64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "calib/calib_rotation.h"
#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

const double kPiRect = 3.141592647;
const i32 kPoolThreads = 4;
const i32 kBands = 4;
const i32 kTableSpare = 500;
// Squared radii beyond this only come from degenerate geometry (a horizon
// inside the map); the table is not grown for them.
const double kMaxRadius2 = 1073741824.0;

// ---------------------------------------------------------------------------
// Record fields and size decoding.

// size = trunc(v / 100 + 0.5), the division in float; no size (0) for values
// no size can come from.
const i32 kNoStoredSize = 0;

i32 DecodeSize(f32 v) {
  double t = static_cast<double>(v / 100.0f) + 0.5;
  if (!(t > -2147483648.0 && t < 2147483648.0)) return kNoStoredSize;
  return static_cast<i32>(t);
}

f32 SizeRemainder(f32 v) { return v - static_cast<f32>(DecodeSize(v)) * 100.0f; }

// ---------------------------------------------------------------------------
// Every pixel forms 1/Z by a true division and r by a true square root, in the
// plain loop and in the four-pixel NEON groups alike, so both loops give the
// same bits. AArch64 and SSE2 have both as vector instructions (SIMDe does
// not map them); elsewhere the lanes are divided one by one.

inline simde_float32x4_t DivV(simde_float32x4_t a, simde_float32x4_t b) {
#if defined(__aarch64__)
  return vdivq_f32(a, b);
#elif defined(__SSE2__)
  float x[4], y[4];
  simde_vst1q_f32(x, a);
  simde_vst1q_f32(y, b);
  _mm_storeu_ps(x, _mm_div_ps(_mm_loadu_ps(x), _mm_loadu_ps(y)));
  return simde_vld1q_f32(x);
#else
  float x[4], y[4];
  simde_vst1q_f32(x, a);
  simde_vst1q_f32(y, b);
  for (int l = 0; l < 4; ++l) x[l] = x[l] / y[l];
  return simde_vld1q_f32(x);
#endif
}

inline simde_float32x4_t SqrtV(simde_float32x4_t a) {
#if defined(__aarch64__)
  return vsqrtq_f32(a);
#elif defined(__SSE2__)
  float x[4];
  simde_vst1q_f32(x, a);
  _mm_storeu_ps(x, _mm_sqrt_ps(_mm_loadu_ps(x)));
  return simde_vld1q_f32(x);
#else
  float x[4];
  simde_vst1q_f32(x, a);
  for (int l = 0; l < 4; ++l) x[l] = std::sqrt(x[l]);
  return simde_vld1q_f32(x);
#endif
}

// Row split of the map builds and table fills: band b of four covers
// [R * b / 4, R * (b + 1) / 4) (the products before the division).
inline i32 QuarterCut(i32 R, i32 b) { return static_cast<i32>(static_cast<i64>(R) * b / kBands); }

// ---------------------------------------------------------------------------
// Model A: polynomial radial factor, one view's maps over a band of rows.

struct PolyJob;
using PolyRowFn = void (*)(const PolyJob&, i32, f32*, f32*);

struct PolyJob {
  PolyRowFn row;  // the twin picked for the call
  const f32* h;  // 3x3 homography from map pixel to normalised camera ray
  f32 fx, fy, cx, cy;
  f32 k[6];  // k1, k2, k3, k4, k5, k6
  i32 width;
  i32 y0, y1;
  f32* mapX;
  f32* mapY;
};

// Pixels [x0, width) of row y, one by one. Without odd terms (k4 = k5 = k6 =
// 0, the usual calibration) r * (k4 + k5 r^2 + k6 r^4) adds an exact zero and
// the square root is skipped; the loop then vectorises.
template <bool kOdd>
void PolyPixels(const PolyJob& j, float bx, float by, float bz, i32 x0, f32* __restrict mx, f32* __restrict my) {
  const float h0 = j.h[0], h3 = j.h[3], h6 = j.h[6];
  const float k1 = j.k[0], k2 = j.k[1], k3 = j.k[2], k4 = j.k[3], k5 = j.k[4], k6 = j.k[5];
  const float fx = j.fx, fy = j.fy, cx = j.cx, cy = j.cy;
  for (i32 x = x0; x < j.width; ++x) {
    float fxp = static_cast<float>(x);
    float X = h0 * fxp + bx;
    float Y = h3 * fxp + by;
    float Z = h6 * fxp + bz;
    float iz = 1.0f / Z;
    float xp = X * iz, yp = Y * iz;
    float r2 = xp * xp + yp * yp;
    float r4 = r2 * r2;
    float t1 = (k1 + k2 * r2) + k3 * r4;
    float f = 1.0f + r2 * t1;
    if (kOdd) {
      float r = std::sqrt(r2);
      float t2 = (k4 + k5 * r2) + k6 * r4;
      f = f + r * t2;
    }
    mx[x] = cx + (fx * xp) * f;
    my[x] = cy + (fy * yp) * f;
  }
}

inline void RowBase(const f32* h, i32 y, float* bx, float* by, float* bz) {
  float fy = static_cast<float>(y);
  *bx = h[1] * fy + h[2];
  *by = h[4] * fy + h[5];
  *bz = h[7] * fy + h[8];
}

template <bool kOdd>
void PolyRow_C(const PolyJob& j, i32 y, f32* __restrict mx, f32* __restrict my) {
  float bx, by, bz;
  RowBase(j.h, y, &bx, &by, &bz);
  PolyPixels<kOdd>(j, bx, by, bz, 0, mx, my);
}

// The NEON loop is the faster one on x86 too (SIMDe, with SSE2 division and
// square root): the plain loop's sqrt keeps its errno branch and stays scalar.
template <bool kOdd>
void PolyRow_NEON(const PolyJob& j, i32 y, f32* __restrict mx, f32* __restrict my) {
  const f32* h = j.h;
  float bx, by, bz;
  RowBase(h, y, &bx, &by, &bz);
  const i32 groups = j.width & ~3;
  static const float kLane[4] = {0.0f, 1.0f, 2.0f, 3.0f};
  const simde_float32x4_t lane = simde_vld1q_f32(kLane);
  const simde_float32x4_t vh0 = simde_vdupq_n_f32(h[0]), vh3 = simde_vdupq_n_f32(h[3]),
                          vh6 = simde_vdupq_n_f32(h[6]);
  const simde_float32x4_t vbx = simde_vdupq_n_f32(bx), vby = simde_vdupq_n_f32(by), vbz = simde_vdupq_n_f32(bz);
  const simde_float32x4_t k1 = simde_vdupq_n_f32(j.k[0]), k2 = simde_vdupq_n_f32(j.k[1]),
                          k3 = simde_vdupq_n_f32(j.k[2]), k4 = simde_vdupq_n_f32(j.k[3]),
                          k5 = simde_vdupq_n_f32(j.k[4]), k6 = simde_vdupq_n_f32(j.k[5]);
  const simde_float32x4_t one = simde_vdupq_n_f32(1.0f);
  const simde_float32x4_t vfx = simde_vdupq_n_f32(j.fx), vfy = simde_vdupq_n_f32(j.fy);
  const simde_float32x4_t vcx = simde_vdupq_n_f32(j.cx), vcy = simde_vdupq_n_f32(j.cy);
  // Column numbers stay exact integers in float, as in the plain loop.
  const simde_float32x4_t four = simde_vdupq_n_f32(4.0f);
  simde_float32x4_t fxp = lane;
  for (i32 x = 0; x < groups; x += 4, fxp = simde_vaddq_f32(fxp, four)) {
    simde_float32x4_t X = simde_vaddq_f32(simde_vmulq_f32(vh0, fxp), vbx);
    simde_float32x4_t Y = simde_vaddq_f32(simde_vmulq_f32(vh3, fxp), vby);
    simde_float32x4_t Z = simde_vaddq_f32(simde_vmulq_f32(vh6, fxp), vbz);
    simde_float32x4_t iz = DivV(one, Z);
    simde_float32x4_t xp = simde_vmulq_f32(X, iz), yp = simde_vmulq_f32(Y, iz);
    simde_float32x4_t r2 = simde_vaddq_f32(simde_vmulq_f32(xp, xp), simde_vmulq_f32(yp, yp));
    simde_float32x4_t r4 = simde_vmulq_f32(r2, r2);
    simde_float32x4_t t1 = simde_vaddq_f32(simde_vaddq_f32(k1, simde_vmulq_f32(k2, r2)), simde_vmulq_f32(k3, r4));
    simde_float32x4_t f = simde_vaddq_f32(one, simde_vmulq_f32(r2, t1));
    if (kOdd) {
      simde_float32x4_t r = SqrtV(r2);
      simde_float32x4_t t2 = simde_vaddq_f32(simde_vaddq_f32(k4, simde_vmulq_f32(k5, r2)), simde_vmulq_f32(k6, r4));
      f = simde_vaddq_f32(f, simde_vmulq_f32(r, t2));
    }
    simde_vst1q_f32(mx + x, simde_vaddq_f32(vcx, simde_vmulq_f32(simde_vmulq_f32(vfx, xp), f)));
    simde_vst1q_f32(my + x, simde_vaddq_f32(vcy, simde_vmulq_f32(simde_vmulq_f32(vfy, yp), f)));
  }
  PolyPixels<kOdd>(j, bx, by, bz, groups, mx, my);
}

void Calib_MapTaskPoly(void* arg) {
  const PolyJob& j = *static_cast<const PolyJob*>(arg);
  for (i32 y = j.y0; y < j.y1; ++y)
    j.row(j, y, j.mapX + static_cast<size_t>(y) * j.width, j.mapY + static_cast<size_t>(y) * j.width);
}

// ---------------------------------------------------------------------------
// Model B: radial factor from the profile table.

struct TableJob;
using TableRowFn = void (*)(const TableJob&, i32, f32*, f32*);

struct TableJob {
  TableRowFn row;  // the twin picked for the call
  const f32* h;
  f32 fx, fy, cx, cy;
  const f32* table;
  i32 last;     // index of the last computed table entry
  f32 limit;    // (last + 1) * 1024: squared radii at or beyond use `last`
  i32 width;
  i32 y0, y1;
  f32* mapX;
  f32* mapY;
};

inline float TableFactor(const TableJob& j, float t) {
  // t = r^2 + 0.5; beyond the table (and for NaN) the last entry holds.
  i32 idx = t < j.limit ? (static_cast<i32>(t) >> 10) : j.last;
  return j.table[idx];
}

void TablePixels(const TableJob& j, float bx, float by, float bz, i32 x0, f32* __restrict mx, f32* __restrict my) {
  const float h0 = j.h[0], h3 = j.h[3], h6 = j.h[6];
  for (i32 x = x0; x < j.width; ++x) {
    float fxp = static_cast<float>(x);
    float X = h0 * fxp + bx;
    float Y = h3 * fxp + by;
    float Z = h6 * fxp + bz;
    float iz = 1.0f / Z;
    float px = j.fx * (X * iz), py = j.fy * (Y * iz);
    float f = TableFactor(j, (px * px + py * py) + 0.5f);
    mx[x] = j.cx + px * f;
    my[x] = j.cy + py * f;
  }
}

void TableRow_C(const TableJob& j, i32 y, f32* __restrict mx, f32* __restrict my) {
  float bx, by, bz;
  RowBase(j.h, y, &bx, &by, &bz);
  TablePixels(j, bx, by, bz, 0, mx, my);
}

void TableRow_NEON(const TableJob& j, i32 y, f32* __restrict mx, f32* __restrict my) {
  const f32* h = j.h;
  float bx, by, bz;
  RowBase(h, y, &bx, &by, &bz);
  const i32 groups = j.width & ~3;
  static const float kLane[4] = {0.0f, 1.0f, 2.0f, 3.0f};
  const simde_float32x4_t lane = simde_vld1q_f32(kLane);
  const simde_float32x4_t vh0 = simde_vdupq_n_f32(h[0]), vh3 = simde_vdupq_n_f32(h[3]),
                          vh6 = simde_vdupq_n_f32(h[6]);
  const simde_float32x4_t vbx = simde_vdupq_n_f32(bx), vby = simde_vdupq_n_f32(by), vbz = simde_vdupq_n_f32(bz);
  const simde_float32x4_t vfx = simde_vdupq_n_f32(j.fx), vfy = simde_vdupq_n_f32(j.fy);
  const simde_float32x4_t vcx = simde_vdupq_n_f32(j.cx), vcy = simde_vdupq_n_f32(j.cy);
  const simde_float32x4_t half = simde_vdupq_n_f32(0.5f);
  const simde_float32x4_t one = simde_vdupq_n_f32(1.0f);
  float tv[4], fv[4];
  // Column numbers stay exact integers in float, as in the plain loop.
  const simde_float32x4_t four = simde_vdupq_n_f32(4.0f);
  simde_float32x4_t fxp = lane;
  for (i32 x = 0; x < groups; x += 4, fxp = simde_vaddq_f32(fxp, four)) {
    simde_float32x4_t X = simde_vaddq_f32(simde_vmulq_f32(vh0, fxp), vbx);
    simde_float32x4_t Y = simde_vaddq_f32(simde_vmulq_f32(vh3, fxp), vby);
    simde_float32x4_t Z = simde_vaddq_f32(simde_vmulq_f32(vh6, fxp), vbz);
    simde_float32x4_t iz = DivV(one, Z);
    simde_float32x4_t px = simde_vmulq_f32(vfx, simde_vmulq_f32(X, iz));
    simde_float32x4_t py = simde_vmulq_f32(vfy, simde_vmulq_f32(Y, iz));
    simde_float32x4_t t = simde_vaddq_f32(simde_vaddq_f32(simde_vmulq_f32(px, px), simde_vmulq_f32(py, py)), half);
    simde_vst1q_f32(tv, t);
    for (int l = 0; l < 4; ++l) fv[l] = TableFactor(j, tv[l]);
    simde_float32x4_t f = simde_vld1q_f32(fv);
    simde_vst1q_f32(mx + x, simde_vaddq_f32(vcx, simde_vmulq_f32(px, f)));
    simde_vst1q_f32(my + x, simde_vaddq_f32(vcy, simde_vmulq_f32(py, f)));
  }
  TablePixels(j, bx, by, bz, groups, mx, my);
}

void Calib_MapTaskTable(void* arg) {
  const TableJob& j = *static_cast<const TableJob*>(arg);
  for (i32 y = j.y0; y < j.y1; ++y)
    j.row(j, y, j.mapX + static_cast<size_t>(y) * j.width, j.mapY + static_cast<size_t>(y) * j.width);
}

// The map builds of the process share one pool of four workers, made on
// first use and kept until the library is unloaded: starting and joining
// four threads for every map cost as much as building a small map. Idle
// workers sleep.
class MapPool {
 public:
  ~MapPool() {
    if (pool_) WorkerPool_Destroy(pool_);
  }
  // The shared pool, held by this caller until Release; null when another
  // build holds it or it cannot be made.
  WorkerPool* Acquire() {
    if (!lock_.try_lock()) return nullptr;
    if (!pool_) pool_ = WorkerPool_Create(0, kPoolThreads);
    if (!pool_) lock_.unlock();
    return pool_;
  }
  void Release() { lock_.unlock(); }
  void Drop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (pool_) WorkerPool_Destroy(pool_);
    pool_ = nullptr;
  }

 private:
  std::mutex lock_;
  WorkerPool* pool_ = nullptr;
};

MapPool g_mapPool;

// Runs four band records on the shared pool; while another build holds it,
// on a private pool; on this thread when no pool can be made.
template <typename Rec>
void RunOnMapPool(PoolTaskFn fn, Rec* jobs) {
  if (WorkerPool* shared = g_mapPool.Acquire()) {
    VlBand_Run(shared, fn, jobs, kBands);
    g_mapPool.Release();
    return;
  }
  WorkerPool* pool = WorkerPool_Create(0, kPoolThreads);
  VlBand_Run(pool, fn, jobs, kBands);
  if (pool) WorkerPool_Destroy(pool);
}

// One view's model-A maps: H = inverse(R) * inverse(P').
void Calib_BuildMapsPoly(f32 fx, f32 fy, f32 cx, f32 cy, const f32 dist[8], const f32 r[9], const f32 p3[9],
                         i32 width, i32 height, f32* mapX, f32* mapY) {
  f32 ri[9], pi[9], h[9];
  Calib_Mat3Invert(r, ri);
  Calib_Mat3Invert(p3, pi);
  Calib_Mat3Mul(ri, pi, h);
  const bool odd = dist[5] != 0.0f || dist[6] != 0.0f || dist[7] != 0.0f;
  const PolyRowFn row = VlSimd_Pick<PolyRowFn>(VL_K_CALIB_MAP_POLY, odd ? PolyRow_C<true> : PolyRow_C<false>,
                                               odd ? PolyRow_NEON<true> : PolyRow_NEON<false>);
  PolyJob jobs[kBands];
  for (i32 b = 0; b < kBands; ++b) {
    PolyJob& j = jobs[b];
    j.row = row;
    j.h = h;
    j.fx = fx;
    j.fy = fy;
    j.cx = cx;
    j.cy = cy;
    // dist = k1, k2, p1, p2, k3, k4, k5, k6; p1 and p2 are not applied.
    j.k[0] = dist[0];
    j.k[1] = dist[1];
    j.k[2] = dist[4];
    j.k[3] = dist[5];
    j.k[4] = dist[6];
    j.k[5] = dist[7];
    j.width = width;
    j.y0 = QuarterCut(height, b);
    j.y1 = QuarterCut(height, b + 1);
    j.mapX = mapX;
    j.mapY = mapY;
  }
  RunOnMapPool(Calib_MapTaskPoly, jobs);
}

void Calib_BuildMapsTable(f32 fx, f32 fy, f32 cx, f32 cy, const f32 h[9], const f32* table, i32 n, i32 width,
                          i32 height, f32* mapX, f32* mapY) {
  const TableRowFn row = VlSimd_Pick<TableRowFn>(VL_K_CALIB_MAP_TABLE, TableRow_C, TableRow_NEON);
  TableJob jobs[kBands];
  for (i32 b = 0; b < kBands; ++b) {
    TableJob& j = jobs[b];
    j.row = row;
    j.h = h;
    j.fx = fx;
    j.fy = fy;
    j.cx = cx;
    j.cy = cy;
    j.table = table;
    j.last = n;
    j.limit = static_cast<f32>(static_cast<double>(n + 1) * 1024.0);
    j.width = width;
    j.y0 = QuarterCut(height, b);
    j.y1 = QuarterCut(height, b + 1);
    j.mapX = mapX;
    j.mapY = mapY;
  }
  RunOnMapPool(Calib_MapTaskTable, jobs);
}

struct ProfileJob {
  const f32* profile;  // 11 entries, entry 0 = 0
  f32* table;
  f32 g;
  i32 i0, i1;
};

void Calib_ProfileTableTask(void* arg) {
  const ProfileJob& j = *static_cast<const ProfileJob*>(arg);
  static const float kBase[9] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  const f32* p = j.profile;
  for (i32 i = j.i0; i < j.i1; ++i) {
    float rho = static_cast<float>(std::sqrt(1024.0 * i) * static_cast<double>(j.g));
    float t10 = rho * 10.0f;
    float value = 0.0f;
    if (t10 < 12.0f) {  // also false for NaN
      i32 k = static_cast<i32>(t10);
      float lower, upper, base;
      if (k <= 8) {
        lower = p[k];
        upper = p[k + 1];
        base = kBase[k];
      } else {
        lower = p[9];
        upper = p[10];
        base = 0.9f;
      }
      value = lower + ((upper - lower) * (rho - base)) * 10.0f;
    }
    j.table[i] = static_cast<f32>(static_cast<double>(value) * 0.01 + 1.0);
  }
}

// Distortion profile from the polynomial coefficients (k1..k6) of a view of
// width x height; entries 1..9 are computed, entry 10 is left to the caller.
void DeriveProfile(i32 width, i32 height, f32 fx, const f32 k[6], f32 out[11]) {
  double d = std::sqrt(static_cast<double>(static_cast<i64>(width) * width) / 4.0 +
                       static_cast<double>(static_cast<i64>(height) * height) / 4.0);
  out[0] = 0.0f;
  for (int e = 1; e <= 9; ++e) {
    float r = static_cast<float>((e / 10.0) * d / static_cast<double>(fx));
    float r2 = r * r, r3 = r2 * r, r4 = r2 * r2, r5 = r4 * r, r6 = r4 * r2;
    out[e] = 100.0f * (((((k[0] * r2 + k[1] * r4) + k[2] * r6) + k[3] * r) + k[4] * r3) + k[5] * r5);
  }
  out[10] = 0.0f;
}

// Left 3x3 block of a 3x4 matrix.
void LeftBlock(const CalibMat* p, f32 out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = p->pfData[4 * r + c];
}

// The left block (fx', fy', cx', cy') of a projection matrix.
void SetProjection(CalibMat* p, f32 fx, f32 fy, f32 cx, f32 cy) {
  f32* a = p->pfData;
  a[0] = fx;
  a[2] = cx;
  a[5] = fy;
  a[6] = cy;
  a[10] = 1.0f;
}

// Model-A radial factor at normalised radius r (squared r2).
inline f32 RadialFactor(const f32 d[8], f32 r2) {
  const f32 r = std::sqrt(r2);
  return 1.0f + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2 + d[5] * r + d[6] * r * r2 + d[7] * r * r2 * r2;
}

// The symmetric rotations of modes 0 and 2: both cameras turned half-way
// towards each other, then together so that the baseline runs along the
// axis it is closer to (Bouguet's rectification).
void SymmetricRotations(f32* rec, CalibTransformOut* t, RectifyParams* prm) {
  for (int i = 26; i <= 28; ++i)
    if (std::fabs(rec[i]) <= 0.05f) rec[i] = 0.0f;
  const f32 half[3] = {-0.5f * rec[20], -0.5f * rec[21], -0.5f * rec[22]};
  f32 rr[9], tp[3];
  Calib_RodriguesToMatrix(half, rr, nullptr);
  Calib_Mat3MulVec(rr, rec + 26, tp);
  const i32 idx = std::fabs(tp[0]) > std::fabs(tp[1]) ? 0 : 1;
  f32 u[3] = {0.0f, 0.0f, 0.0f};
  u[idx] = tp[idx] < 0.0f ? -1.0f : 1.0f;  // u negated when t' . u < 0
  const f32 nt = std::sqrt(tp[0] * tp[0] + tp[1] * tp[1] + tp[2] * tp[2]);
  f32 w[3];
  Calib_Cross3(tp, u, w);
  Calib_Normalize3(w, w);
  // Without a baseline there is nothing to turn towards.
  const f32 angle = nt > 0.0f ? std::acos(std::fabs(tp[idx]) / nt) : 0.0f;
  Calib_ScaleOffset3(w, angle, 0.0f, w);
  f32 wr[9], rrt[9];
  Calib_RodriguesToMatrix(w, wr, nullptr);
  Calib_Mat3Transpose(rr, rrt);
  Calib_Mat3Mul(wr, rrt, t->afR1);
  Calib_Mat3Mul(wr, rr, t->afR2);
  f32 rv2[3];
  Calib_RodriguesFromMatrix(t->afR2, rv2, nullptr);
  prm->iBaselineAxis = idx;
  prm->fRot2Deg = rv2[2] / static_cast<f32>(kPiRect) * 180.0f;
}

// Mode 0's principal point: view 1's corners undistorted (20 fixed-point
// steps of the model-A factor and the tangential terms), turned by R1 and
// projected with camera 1's focal lengths; the centre of the view less the
// corners' mean, scaled.
void CentredPrincipalPoint(const f32* rec, const CalibTransformOut* t, i32 w1, i32 h1, f32 s, f32* cx, f32* cy) {
  const f32 fx = rec[0], fy = rec[1], px = rec[2], py = rec[3], skew = rec[4];
  const f32* d = t->afDist1;  // k1, k2, p1, p2, k3, k4, k5, k6
  const f32 corners[4][2] = {{0.0f, 0.0f},
                             {static_cast<f32>(w1 - 1), 0.0f},
                             {static_cast<f32>(w1 - 1), static_cast<f32>(h1 - 1)},
                             {0.0f, static_cast<f32>(h1 - 1)}};
  f32 pts[12];
  for (int k = 0; k < 4; ++k) {
    const f32 y0 = (corners[k][1] - py) / fy;
    const f32 x0 = (corners[k][0] - px) / fx - skew * y0;
    f32 x = x0, y = y0;
    for (int it = 0; it < 20; ++it) {
      const f32 r2 = x * x + y * y;
      const f32 dx = 2.0f * d[2] * x * y + d[3] * (r2 + 2.0f * x * x);
      const f32 dy = d[2] * (r2 + 2.0f * y * y) + 2.0f * d[3] * x * y;
      const f32 f = RadialFactor(d, r2);
      x = (x0 - dx) / f;
      y = (y0 - dy) / f;
    }
    x += skew * y;
    pts[3 * k] = x;
    pts[3 * k + 1] = y;
    pts[3 * k + 2] = 1.0f;
  }
  f32 rv1[3], proj[8];
  Calib_RodriguesFromMatrix(t->afR1, rv1, nullptr);
  Calib_ProjectPoints(pts, 4, rv1, fx, fy, 0.0f, 0.0f, proj);
  const f32 mx = (proj[0] + proj[2] + proj[4] + proj[6]) / 4.0f, my = (proj[1] + proj[3] + proj[5] + proj[7]) / 4.0f;
  *cx = s * (static_cast<f32>(w1 - 1) * 0.5f - mx);
  *cy = s * (static_cast<f32>(h1 - 1) * 0.5f - my);
}

}  // namespace

i32 Calib_RectifyTransformA(f32* rec, const i32 sizes[5][2], i32 mode, CalibTransformOut* t, CalibMat* p1,
                            CalibMat* p2, RectifyParams* prm) {
  if (!rec || !sizes || !t || !p1 || !p2 || !prm || !p1->pfData || !p2->pfData || p1->iRows * p1->iCols < 11 ||
      p2->iRows * p2->iCols < 11)
    return VL_BAD_ARG;
  const i32 w1 = sizes[0][0], h1 = sizes[0][1], w2 = sizes[1][0], h2 = sizes[1][1];
  const i32 mw1 = sizes[2][0], mh1 = sizes[2][1], mw2 = sizes[3][0], mh2 = sizes[3][1];
  if (w1 < 1 || h1 < 1) return VL_BAD_ARG;
  i32 w1s = DecodeSize(rec[8]);
  if (w1s != 0) {
    i32 h1s = DecodeSize(rec[9]), w2s = DecodeSize(rec[18]), h2s = DecodeSize(rec[19]);
    rec[2] -= static_cast<f32>((w1s - w1) * 0.5);
    rec[3] -= static_cast<f32>((h1s - h1) * 0.5);
    rec[12] -= static_cast<f32>((w2s - w2) * 0.5);
    rec[13] -= static_cast<f32>((h2s - h2) * 0.5);
  }
  const f32 d1[8] = {rec[5], rec[6], SizeRemainder(rec[8]), SizeRemainder(rec[9]),
                     rec[7], rec[32], rec[33], rec[34]};
  const f32 d2[8] = {rec[15], rec[16], SizeRemainder(rec[18]), SizeRemainder(rec[19]),
                     rec[17], rec[35], rec[36], rec[37]};
  std::memcpy(t->afDist1, d1, sizeof(d1));
  std::memcpy(t->afDist2, d2, sizeof(d2));
  const f32 s = (mw1 == w1) ? 1.0f : static_cast<f32>(mw1) / static_cast<f32>(w1);
  Calib_MatZero(p1);
  Calib_MatZero(p2);
  const f32 fxp = s * rec[0], fyp = s * rec[1];
  const i32 dx = (mw2 - mw1) / 2, dy = (mh2 - mh1) / 2;
  if (mode == CALIB_RECTIFY_CALIBRATED) {
    Calib_Mat3Identity(t->afR1);
    const f32 nrv[3] = {-rec[20], -rec[21], -rec[22]};
    Calib_RodriguesToMatrix(nrv, t->afR2, nullptr);
    const f32 cxp = s * rec[2], cyp = s * rec[3];
    SetProjection(p1, fxp, fyp, cxp, cyp);
    SetProjection(p2, fxp, fyp, cxp + static_cast<f32>(dx), cyp + static_cast<f32>(dy));
  } else if (mode == CALIB_RECTIFY_SYMMETRIC || mode == CALIB_RECTIFY_SYMMETRIC_CENTRED) {
    SymmetricRotations(rec, t, prm);
    if (mode == CALIB_RECTIFY_SYMMETRIC_CENTRED) {
      const f32 cxp = static_cast<f32>(sizes[4][0] - 1) * 0.5f, cyp = static_cast<f32>(sizes[4][1] - 1) * 0.5f;
      SetProjection(p1, fxp, fyp, cxp, cyp);
      SetProjection(p2, fxp, fyp, cxp, cyp);
    } else {
      f32 cxp, cyp;
      CentredPrincipalPoint(rec, t, w1, h1, s, &cxp, &cyp);
      SetProjection(p1, fxp, fyp, cxp, cyp);
      SetProjection(p2, fxp, fyp, cxp + static_cast<f32>(dx), cyp + static_cast<f32>(dy));
    }
  } else {
    // No rectification of its own: the rotations of the calibrated mode, P1
    // and P2 zero.
    Calib_Mat3Identity(t->afR1);
    const f32 nrv[3] = {-rec[20], -rec[21], -rec[22]};
    Calib_RodriguesToMatrix(nrv, t->afR2, nullptr);
  }
  prm->afIntrinsics[0] = s * rec[0];
  prm->afIntrinsics[1] = s * rec[1];
  prm->afIntrinsics[2] = s * rec[2];
  prm->afIntrinsics[3] = s * rec[3];
  prm->fReserved4 = 0.0f;
  prm->afRectified[0] = p1->pfData[0];
  prm->afRectified[1] = p1->pfData[5];
  prm->afRectified[2] = p1->pfData[2];
  prm->afRectified[3] = p1->pfData[6];
  prm->fReserved9 = 0.0f;
  const f32 dp[8] = {d1[0], d1[1], d1[4], d1[2], d1[3], d1[5], d1[6], d1[7]};
  std::memcpy(prm->afDistortion, dp, sizeof(dp));
  std::memcpy(prm->afR1, t->afR1, sizeof(t->afR1));
  prm->iMapWidth = mw1;
  prm->iMapHeight = mh1;
  return VL_OK;
}

namespace {

// The blend of the given outer entries into a derived profile.
void BlendCamera1(f32 out[11], const f32 given[11]) {
  out[10] = given[10];
  out[9] = (out[9] + given[9]) / 2.0f;
}

void BlendCamera2(f32 out[11], const f32 given[11]) {
  out[10] = given[10];
  out[9] = given[9];
  out[8] = (out[8] + given[8]) / 2.0f;
}

// Allocates (a block of handle 0, the caller's to free) and fills one model-B
// table for the map of `size` under h.
i32 MakeTable(const f32 h[9], i32 width, i32 height, f32 fx, f32 fy, const f32 profile[11], f32 a, f32 b,
              f32** table, i32* n) {
  i32 total = Calib_MaxMapRadius2(h, width, height, fx, fy);
  i32 len = total >> 10;
  size_t entries = static_cast<size_t>(len) + 1 + kTableSpare;
  f32* t = static_cast<f32*>(MMemAlloc(0, entries * sizeof(f32)));
  if (!t) return VL_NO_MEMORY;
  MMemSet(t, 0, entries * sizeof(f32));
  RadialProfile p;
  std::memcpy(p.afPct, profile, sizeof(p.afPct));
  Calib_BuildProfileTable(&p, len, t, a, b);
  *table = t;
  *n = len;
  return VL_OK;
}

// The record fields the maps read hold numbers (a NaN or infinity there fills
// the maps with NaN).
bool RecordFinite(const CalibRecord* record) {
  static const int kRead[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19,
                              20, 21, 22, 32, 33, 34, 35, 36, 37};
  for (int i : kRead)
    if (!std::isfinite(record->afVal[i])) return false;
  return true;
}

bool ParamsFinite(const RectifyParams* p) {
  const f32* groups[] = {p->afIntrinsics, p->afRectified, p->afDistortion, p->afR1};
  const int sizes[] = {4, 4, 8, 9};
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < sizes[g]; ++i)
      if (!std::isfinite(groups[g][i])) return false;
  return true;
}

// Entries first .. 10 of a profile hold numbers.
bool ProfileFinite(const f32* p, int first) {
  for (int e = first; e <= 10; ++e)
    if (!std::isfinite(p[e])) return false;
  return true;
}

bool SizesOk(const i32 sizes[][2], int count) {
  for (int i = 0; i < count; ++i)
    if (sizes[i][0] < 1 || sizes[i][1] < 1) return false;
  return true;
}

// Record copy and projection matrices of one composite call; the blocks end
// with it.
struct Workspace {
  MMemOwnedList blocks{0};
  f32* rec = nullptr;
  CalibMat* p1 = nullptr;
  CalibMat* p2 = nullptr;
  ~Workspace() {
    Calib_MatRelease(&p1);
    Calib_MatRelease(&p2);
  }
  i32 Init(const CalibRecord* record) {
    rec = static_cast<f32*>(blocks.Alloc(sizeof(CalibRecord)));
    if (!rec) return VL_NO_MEMORY;
    std::memcpy(rec, record->afVal, sizeof(CalibRecord));
    if (Calib_MatCreate(0, 3, 4, &p1) != VL_OK) return VL_NO_MEMORY;
    if (Calib_MatCreate(0, 3, 4, &p2) != VL_OK) return VL_NO_MEMORY;
    return VL_OK;
  }
};

i32 RectifyMapsACore(const i32 sizes[6][2], f32* x1, f32* y1, f32* x2, f32* y2, const CalibRecord* record,
                     RectifyParams* params) {
  if (!record || !x1 || !y1 || !x2 || !y2 || !SizesOk(sizes, 4) || !RecordFinite(record)) return VL_BAD_ARG;
  RectifyParams local;
  RectifyParams* prm = params ? params : &local;
  Workspace ws;
  i32 rc = ws.Init(record);
  if (rc != VL_OK) return rc;
  CalibTransformOut t;
  rc = Calib_RectifyTransformA(ws.rec, sizes, CALIB_RECTIFY_CALIBRATED, &t, ws.p1, ws.p2, prm);
  if (rc != VL_OK) return rc;
  f32 p3[9];
  LeftBlock(ws.p1, p3);
  const f32* r = ws.rec;
  Calib_BuildMapsPoly(r[0], r[1], r[2], r[3], t.afDist1, t.afR1, p3, sizes[2][0], sizes[2][1], x1, y1);
  LeftBlock(ws.p2, p3);
  Calib_BuildMapsPoly(r[10], r[11], r[12], r[13], t.afDist2, t.afR2, p3, sizes[3][0], sizes[3][1], x2, y2);
  return VL_OK;
}

// The tables of a model-B transform, returned to their block on every path.
struct TablesHold {
  CalibTransformTables t{};
  ~TablesHold() {
    MMemFree(0, t.pfTable1);
    MMemFree(0, t.pfTable2);
  }
};

i32 RectifyMapsBCore(const i32 sizes[6][2], f32* x1, f32* y1, f32* x2, f32* y2, const CalibRecord* record,
                     RectifyParams* params, u8 flag, const RadialProfile* prof1, const RadialProfile* prof2) {
  if (!record || !x1 || !y1 || !x2 || !y2 || !prof1 || !prof2 || !SizesOk(sizes, 4) || !RecordFinite(record))
    return VL_BAD_ARG;
  // The given entries the profiles take: all with the flag, else the outer ones.
  if (!ProfileFinite(prof1->afPct, (flag & 1) ? 1 : 9) || !ProfileFinite(prof2->afPct, (flag & 1) ? 1 : 8))
    return VL_BAD_ARG;
  RectifyParams local;
  RectifyParams* prm = params ? params : &local;
  Workspace ws;
  i32 rc = ws.Init(record);
  if (rc != VL_OK) return rc;
  CalibTransformOut t;
  TablesHold tb;
  rc = Calib_RectifyTransformB(ws.rec, sizes, CALIB_RECTIFY_CALIBRATED, flag, prof1, prof2, &t, ws.p1, ws.p2, prm,
                               &tb.t);
  if (rc != VL_OK) return rc;
  const f32* r = ws.rec;
  Calib_BuildMapsTable(r[0], r[1], r[2], r[3], tb.t.afH1, tb.t.pfTable1, tb.t.iTable1, sizes[2][0], sizes[2][1], x1,
                       y1);
  Calib_BuildMapsTable(r[10], r[11], r[12], r[13], tb.t.afH2, tb.t.pfTable2, tb.t.iTable2, sizes[3][0], sizes[3][1],
                       x2, y2);
  return VL_OK;
}

// View 1, view 2, map 1, map 2, the fifth size (map 1's) and the sixth (map 2's).
void FillSizes(i32 sizes[6][2], i32 w1, i32 h1, i32 w2, i32 h2, i32 mw1, i32 mh1, i32 mw2, i32 mh2) {
  sizes[0][0] = w1;
  sizes[0][1] = h1;
  sizes[1][0] = w2;
  sizes[1][1] = h2;
  sizes[2][0] = mw1;
  sizes[2][1] = mh1;
  sizes[3][0] = mw2;
  sizes[3][1] = mh2;
  sizes[4][0] = mw1;
  sizes[4][1] = mh1;
  sizes[5][0] = mw2;
  sizes[5][1] = mh2;
}

// P' and R of a parameter record.
void ParamsBlocks(const RectifyParams* prm, f32 p3[9], f32 r[9]) {
  p3[0] = prm->afRectified[0];
  p3[1] = 0.0f;
  p3[2] = prm->afRectified[2];
  p3[3] = 0.0f;
  p3[4] = prm->afRectified[1];
  p3[5] = prm->afRectified[3];
  p3[6] = 0.0f;
  p3[7] = 0.0f;
  p3[8] = 1.0f;
  std::memcpy(r, prm->afR1, 9 * sizeof(f32));
}

}  // namespace

// ---------------------------------------------------------------------------

i32 Calib_RectifyTransformB(f32* rec, const i32 sizes[6][2], i32 mode, u8 profileFlag, const RadialProfile* profile1,
                            const RadialProfile* profile2, CalibTransformOut* t, CalibMat* p1, CalibMat* p2,
                            RectifyParams* prm, CalibTransformTables* tables) {
  if (!tables || !profile1 || !profile2) return VL_BAD_ARG;
  tables->pfTable1 = tables->pfTable2 = nullptr;
  tables->iTable1 = tables->iTable2 = 0;
  if (!sizes || sizes[3][0] < 1 || sizes[3][1] < 1 || sizes[5][0] < 1 || sizes[5][1] < 1 || sizes[2][0] < 1 ||
      sizes[2][1] < 1)
    return VL_BAD_ARG;
  i32 rc = Calib_RectifyTransformA(rec, sizes, mode, t, p1, p2, prm);
  if (rc != VL_OK) return rc;
  // Profiles: the given ones, or derived from the record with the given
  // outer entries blended in.
  f32* pr1 = tables->stProfile1.afPct;
  f32* pr2 = tables->stProfile2.afPct;
  if (profileFlag & 1) {
    pr1[0] = pr2[0] = 0.0f;
    for (int e = 1; e <= 10; ++e) {
      pr1[e] = profile1->afPct[e];
      pr2[e] = profile2->afPct[e];
    }
  } else {
    const f32 k1[6] = {rec[5], rec[6], rec[7], rec[32], rec[33], rec[34]};
    const f32 k2[6] = {rec[15], rec[16], rec[17], rec[35], rec[36], rec[37]};
    DeriveProfile(sizes[0][0], sizes[0][1], rec[0], k1, pr1);
    DeriveProfile(sizes[1][0], sizes[1][1], rec[10], k2, pr2);
    BlendCamera1(pr1, profile1->afPct);
    BlendCamera2(pr2, profile2->afPct);
  }
  // A focal length of 0 makes the derived radii infinite; a given entry that
  // is no number poisons the tables.
  if (!ProfileFinite(pr1, 1) || !ProfileFinite(pr2, 1)) return VL_BAD_ARG;
  f32 p3[9], m[9];
  LeftBlock(p1, p3);
  Calib_Mat3Mul(p3, t->afR1, m);
  Calib_Mat3Invert(m, tables->afH1);
  LeftBlock(p2, p3);
  Calib_Mat3Mul(p3, t->afR2, m);
  Calib_Mat3Invert(m, tables->afH2);
  // The tables are the caller's to free (handle 0).
  rc = MakeTable(tables->afH1, sizes[2][0], sizes[2][1], rec[0], rec[1], pr1, rec[2], rec[3], &tables->pfTable1,
                 &tables->iTable1);
  if (rc != VL_OK) return rc;
  rc = MakeTable(tables->afH2, sizes[5][0], sizes[5][1], rec[10], rec[11], pr2, rec[12], rec[13], &tables->pfTable2,
                 &tables->iTable2);
  if (rc != VL_OK) {
    MMemFree(0, tables->pfTable1);
    tables->pfTable1 = nullptr;
    tables->iTable1 = 0;
  }
  return rc;
}

i32 Calib_RotateCrop(i32 width, i32 height, i32 outSize[2], i32 outPad[2], f32 focal, f32 angleDeg) {
  if (!outSize || !outPad || width < 0 || height < 0 || !(focal > 0.0f)) return VL_BAD_ARG;
  const f32 a = static_cast<f32>(static_cast<double>(angleDeg / 180.0f) * kPiRect);
  const f32 rv[3] = {a, -a, 0.0f};
  f32 r[9];
  Calib_RodriguesToMatrix(rv, r, nullptr);
  const i32 hx = width / 2, hy = height / 2;
  const f32 v[3] = {static_cast<f32>(-hx) / focal, static_cast<f32>(-hy) / focal, 1.0f};
  f32 q[3];
  Calib_Mat3MulVec(r, v, q);
  const f32 cx = q[0] / q[2] * focal + static_cast<f32>(hx);
  const f32 cy = q[1] / q[2] * focal + static_cast<f32>(hy);
  const f32 ax = std::fabs(cx) + 1.0f, ay = std::fabs(cy) + 1.0f;
  // A rotation that turns the corner behind the camera has no finite padding.
  if (!(ax < 1.0e9f && ay < 1.0e9f)) return VL_BAD_ARG;
  const i32 px = static_cast<i32>(ax) & ~1, py = static_cast<i32>(ay) & ~1;
  // The padded size must itself be a size.
  const i64 sw = static_cast<i64>(width) + 2 * static_cast<i64>(px), sh = static_cast<i64>(height) + 2 * static_cast<i64>(py);
  if (sw > INT32_MAX || sh > INT32_MAX) return VL_BAD_ARG;
  outPad[0] = px;
  outPad[1] = py;
  outSize[0] = static_cast<i32>(sw);
  outSize[1] = static_cast<i32>(sh);
  return VL_OK;
}

i32 Calib_AdaptToImage(const CalibRecord* in, i32 count, i32 width1, i32 height1, i32 width2, i32 height2,
                       const f32 corrections[3], CalibRecord* out, f32 scale1, f32 scale2) {
  if (!in || !out) return VL_BAD_ARG;
  if (count < 0) count = 0;
  if (count > 38) count = 38;
  CalibRecord src = *in;
  std::memcpy(out->afVal, src.afVal, sizeof(f32) * static_cast<size_t>(count));
  f32* o = out->afVal;
  i32 w1s = DecodeSize(src.afVal[8]);
  i32 h1s = height1, w2s = width2, h2s = height2;
  if (w1s != 0) {
    h1s = DecodeSize(src.afVal[9]);
    w2s = DecodeSize(src.afVal[18]);
    h2s = DecodeSize(src.afVal[19]);
  }
  const int sizeFields[4] = {8, 9, 18, 19};
  for (int f : sizeFields) o[f] = SizeRemainder(o[f]);
  if (w1s != 0) {
    const i32 dw1 = (w1s - width1) / 2, dh1 = (h1s - height1) / 2;
    const i32 dw2 = (w2s - width2) / 2, dh2 = (h2s - height2) / 2;
    o[2] = (o[2] - static_cast<f32>(dw1)) * scale1;
    o[3] = (o[3] - static_cast<f32>(dh1)) * scale1;
    o[12] = (o[12] - static_cast<f32>(dw2)) * scale2;
    o[13] = (o[13] - static_cast<f32>(dh2)) * scale2;
  } else {
    o[2] *= scale1;
    o[3] *= scale1;
    o[12] *= scale2;
    o[13] *= scale2;
  }
  o[0] *= scale1;
  o[1] *= scale1;
  o[10] *= scale2;
  o[11] *= scale2;
  if (corrections && (std::fabs(corrections[0]) > 1e-7f || std::fabs(corrections[1]) > 1e-7f ||
                      std::fabs(corrections[2]) > 1e-7f)) {
    f32 c[3], s[3];
    for (int i = 0; i < 3; ++i) {
      o[23 + i] += corrections[i];
      const double rad = static_cast<double>(o[23 + i] / 180.0f) * kPiRect;
      c[i] = static_cast<f32>(std::cos(rad));
      s[i] = static_cast<f32>(std::sin(rad));
    }
    const f32 m[9] = {c[1] * c[2],
                      c[0] * s[2] + s[0] * s[1] * c[2],
                      s[0] * s[2] - c[0] * s[1] * c[2],
                      -c[1] * s[2],
                      c[0] * c[2] - s[0] * s[1] * s[2],
                      c[0] * s[1] * s[2] + s[0] * c[2],
                      s[1],
                      -s[0] * c[1],
                      c[0] * c[1]};
    f32 rv[3];
    Calib_RodriguesFromMatrix(m, rv, nullptr);
    o[20] = rv[0];
    o[21] = rv[1];
    o[22] = rv[2];
  }
  return VL_OK;
}

i32 Calib_MaxMapRadius2(const f32 h[9], i32 width, i32 height, f32 fx, f32 fy) {
  // Corner coordinates in 64 bits (width - 1 of a negative width).
  const i64 w1 = static_cast<i64>(width) - 1, h1 = static_cast<i64>(height) - 1;
  const i64 pts[8][2] = {{0, 0},   {w1, 0},          {0, h1},          {w1, h1},
                         {width / 2, 0}, {width / 2, h1}, {0, height / 2}, {w1, height / 2}};
  f32 best = 0.0f;
  for (const auto& p : pts) {
    const f32 x = static_cast<f32>(p[0]), y = static_cast<f32>(p[1]);
    const f32 X = h[0] * x + h[1] * y + h[2];
    const f32 Y = h[3] * x + h[4] * y + h[5];
    const f32 Z = h[6] * x + h[7] * y + h[8];
    const f32 px = fx * X / Z, py = fy * Y / Z;
    const f32 rho2 = px * px + py * py;
    if (rho2 > best) best = rho2;
  }
  double m = best;
  if (!(m <= kMaxRadius2)) m = kMaxRadius2;
  // 10 * width in 64 bits; the sum saturates (the table length comes from it).
  const i64 total = static_cast<i64>(m + 0.5) + 10 * static_cast<i64>(width);
  return total > INT32_MAX ? INT32_MAX : static_cast<i32>(total);
}

void Calib_ReleaseMapPool(void) { g_mapPool.Drop(); }

i32 Calib_BuildProfileTable(const RadialProfile* profile, i32 n, f32* table, f32 a, f32 b) {
  if (!profile || !table || n < 0 || !ProfileFinite(profile->afPct, 1) || !std::isfinite(a) || !std::isfinite(b))
    return VL_BAD_ARG;
  f32 p[11];
  std::memcpy(p, profile->afPct, sizeof(p));
  p[0] = 0.0f;
  ProfileJob jobs[kBands];
  const i32 total = n + 1;
  const i32 cuts[kBands + 1] = {0, n / 4, 2 * n / 4, 3 * n / 4, total};
  const f32 g = 1.0f / std::sqrt(a * a + b * b);
  for (i32 k = 0; k < kBands; ++k) {
    jobs[k].profile = p;
    jobs[k].table = table;
    jobs[k].g = g;
    jobs[k].i0 = cuts[k];
    jobs[k].i1 = cuts[k + 1];
  }
  RunOnMapPool(Calib_ProfileTableTask, jobs);
  return VL_OK;
}

i32 Calib_RectifyMapsA(i32 width1, i32 height1, i32 width2, i32 height2, i32 mapWidth, i32 mapHeight, f32* mapX1,
                       f32* mapY1, f32* mapX2, f32* mapY2, const CalibRecord* record, RectifyParams* params) {
  i32 sizes[6][2];
  FillSizes(sizes, width1, height1, width2, height2, mapWidth, mapHeight, mapWidth, mapHeight);
  return RectifyMapsACore(sizes, mapX1, mapY1, mapX2, mapY2, record, params);
}

i32 Calib_RectifyMapsA2(i32 width1, i32 height1, i32 width2, i32 height2, i32 map1Width, i32 map1Height,
                        i32 map2Width, i32 map2Height, f32* mapX1, f32* mapY1, f32* mapX2, f32* mapY2,
                        const CalibRecord* record, RectifyParams* params) {
  i32 sizes[6][2];
  FillSizes(sizes, width1, height1, width2, height2, map1Width, map1Height, map2Width, map2Height);
  return RectifyMapsACore(sizes, mapX1, mapY1, mapX2, mapY2, record, params);
}

i32 Calib_RectifyMapsB(i32 width1, i32 height1, i32 width2, i32 height2, i32 mapWidth, i32 mapHeight, f32* mapX1,
                       f32* mapY1, f32* mapX2, f32* mapY2, const CalibRecord* record, RectifyParams* params,
                       u8 profileFlag, const RadialProfile* profile1, const RadialProfile* profile2) {
  i32 sizes[6][2];
  FillSizes(sizes, width1, height1, width2, height2, mapWidth, mapHeight, mapWidth, mapHeight);
  return RectifyMapsBCore(sizes, mapX1, mapY1, mapX2, mapY2, record, params, profileFlag, profile1, profile2);
}

i32 Calib_RectifyMapsB2(i32 width1, i32 height1, i32 width2, i32 height2, i32 map1Width, i32 map1Height,
                        i32 map2Width, i32 map2Height, f32* mapX1, f32* mapY1, f32* mapX2, f32* mapY2,
                        const CalibRecord* record, RectifyParams* params, u8 profileFlag,
                        const RadialProfile* profile1, const RadialProfile* profile2) {
  i32 sizes[6][2];
  FillSizes(sizes, width1, height1, width2, height2, map1Width, map1Height, map2Width, map2Height);
  return RectifyMapsBCore(sizes, mapX1, mapY1, mapX2, mapY2, record, params, profileFlag, profile1, profile2);
}

i32 Calib_ViewMapsA(i32 width, i32 height, f32* mapX, f32* mapY, const RectifyParams* params) {
  if (!params || !mapX || !mapY || width < 1 || height < 1 || !ParamsFinite(params)) return VL_BAD_ARG;
  f32 p3[9], r[9];
  ParamsBlocks(params, p3, r);
  const f32* d = params->afDistortion;  // k1, k2, k3, p1, p2, k4, k5, k6
  const f32 dist[8] = {d[0], d[1], d[3], d[4], d[2], d[5], d[6], d[7]};
  const f32* in = params->afIntrinsics;
  Calib_BuildMapsPoly(in[0], in[1], in[2], in[3], dist, r, p3, width, height, mapX, mapY);
  return VL_OK;
}

i32 Calib_ViewMapsB(i32 width, i32 height, f32* mapX, f32* mapY, const RectifyParams* params,
                    const RadialProfile* profile, u32 profileFlag) {
  if (!params || !profile || !mapX || !mapY || width < 1 || height < 1 || !ParamsFinite(params) ||
      !ProfileFinite(profile->afPct, (profileFlag & 1) ? 1 : 9))
    return VL_BAD_ARG;
  f32 p3[9], r[9], m[9], h[9];
  ParamsBlocks(params, p3, r);
  Calib_Mat3Mul(p3, r, m);
  Calib_Mat3Invert(m, h);
  const f32* in = params->afIntrinsics;
  const f32* d = params->afDistortion;
  f32 pr[11];
  if (profileFlag & 1) {
    pr[0] = 0.0f;
    for (int e = 1; e <= 10; ++e) pr[e] = profile->afPct[e];
  } else {
    const f32 k[6] = {d[0], d[1], d[2], d[5], d[6], d[7]};
    DeriveProfile(width, height, in[0], k, pr);
    BlendCamera1(pr, profile->afPct);
    if (!ProfileFinite(pr, 1)) return VL_BAD_ARG;
  }
  f32* table = nullptr;
  i32 n = 0;
  const i32 rc = MakeTable(h, width, height, in[0], in[1], pr, in[2], in[3], &table, &n);
  if (rc != VL_OK) return rc;
  Calib_BuildMapsTable(in[0], in[1], in[2], in[3], h, table, n, width, height, mapX, mapY);
  MMemFree(0, table);
  return VL_OK;
}
