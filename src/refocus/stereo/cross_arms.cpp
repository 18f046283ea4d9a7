#include "refocus/stereo/cross_arms.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "refocus/stereo/stereo_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/stereo_lanes.h"

namespace {

constexpr i32 kArmBands = 4;
constexpr i32 kVecPixels = 16;

inline i32 AbsDiff(i32 a, i32 b) { return a > b ? a - b : b - a; }

inline i32 ColourDist(const u8* a, const u8* b) {
  i32 d = AbsDiff(a[0], b[0]);
  const i32 d1 = AbsDiff(a[1], b[1]);
  const i32 d2 = AbsDiff(a[2], b[2]);
  if (d1 > d) d = d1;
  if (d2 > d) d = d2;
  return d;
}

// Steps an arm may take at most: k = L2 stops, and an arm must fit in a u8.
inline i32 StepLimit(i32 L2) {
  const i32 m = L2 - 1;
  return m < 0 ? 0 : (m > 255 ? 255 : m);
}

// The arm rule along one direction. Pixel q of step k has its colour at
// p + k * colourStep and the edge towards p at edges[edgeBase + k * edgeStep].
inline u8 ArmLength(const u8* p, ptrdiff_t colourStep, const u8* edges, ptrdiff_t edgeBase, ptrdiff_t edgeStep,
                    i32 kmax, i32 tau1, i32 tau2, i32 L1) {
  i32 a = 0;
  for (i32 k = 1; k <= kmax; ++k) {
    if (edges[edgeBase + k * edgeStep] >= tau1) break;
    if (ColourDist(p + k * colourStep, p) >= (k <= L1 ? tau1 : tau2)) break;
    a = k;
  }
  return static_cast<u8>(a);
}

inline simde_uint8x16_t Dist16(const simde_uint8x16x3_t& q, const simde_uint8x16x3_t& p) {
  return simde_vmaxq_u8(simde_vmaxq_u8(simde_vabdq_u8(q.val[0], p.val[0]), simde_vabdq_u8(q.val[1], p.val[1])),
                        simde_vabdq_u8(q.val[2], p.val[2]));
}

// Arms of 16 neighbouring pixels along one direction, every lane able to take
// kmax steps inside the image. Colours of step k at pix + k * colourStep,
// their edges at edges1 + (k - 1) * edgeStep (16 bytes each).
simde_uint8x16_t Arm16(const u8* pix, ptrdiff_t colourStep, const u8* edges1, ptrdiff_t edgeStep, i32 kmax, u8 tau1,
                       u8 tau2, i32 L1) {
  const simde_uint8x16x3_t p = simde_vld3q_u8(pix);
  const simde_uint8x16_t t1 = simde_vdupq_n_u8(tau1);
  const simde_uint8x16_t t2 = simde_vdupq_n_u8(tau2);
  simde_uint8x16_t mask = simde_vdupq_n_u8(0xFF);
  simde_uint8x16_t arm = simde_vdupq_n_u8(0);
  for (i32 k = 1; k <= kmax; ++k) {
    const simde_uint8x16x3_t q = simde_vld3q_u8(pix + k * colourStep);
    const simde_uint8x16_t e = simde_vld1q_u8(edges1 + (k - 1) * edgeStep);
    const simde_uint8x16_t ok =
        simde_vandq_u8(simde_vcltq_u8(e, t1), simde_vcltq_u8(Dist16(q, p), k <= L1 ? t1 : t2));
    mask = simde_vandq_u8(mask, ok);
    arm = simde_vsubq_u8(arm, mask);
    if (CensusStereo_MaxLanesU8(mask) == 0) break;
  }
  return arm;
}

// The same 16 arms with plain loops that compilers vectorise without
// de-interleaving the colours. A step fails when some channel differs from
// p by the threshold or more, or differs from the previous step's pixel by
// tau1 or more (the edge between them is the largest channel difference).
// So each of the 48 colour bytes keeps its own running "still similar" flag
// and step count, and a pixel's arm is the smallest count among its three
// channels: its arm stops at the first step where any channel fails, and a
// flag once cleared stays clear. The walk ends once every pixel has stopped.
void Arm16Lanes(const u8* pix, ptrdiff_t colourStep, i32 kmax, u8 tau1, u8 tau2, i32 L1, u8* out) {
  u8 p[48], prev[48], cum[48], cnt[48];
  for (i32 j = 0; j < 48; ++j) {
    p[j] = pix[j];
    prev[j] = pix[j];
    cum[j] = 1;
    cnt[j] = 0;
  }
  for (i32 k = 1; k <= kmax; ++k) {
    const u8* __restrict q = pix + k * colourStep;
    const u8 t = k <= L1 ? tau1 : tau2;
    u8 any = 0;
    for (i32 j = 0; j < 48; ++j) {
      const u8 v = q[j];
      const u8 d = v > p[j] ? static_cast<u8>(v - p[j]) : static_cast<u8>(p[j] - v);
      const u8 e = v > prev[j] ? static_cast<u8>(v - prev[j]) : static_cast<u8>(prev[j] - v);
      cum[j] &= static_cast<u8>((d < t) & (e < tau1));
      cnt[j] = static_cast<u8>(cnt[j] + cum[j]);
      prev[j] = v;
      any |= cum[j];
    }
    if (!any) break;
    if ((k & 3) == 0) {
      u8 alive = 0;
      for (i32 i = 0; i < kVecPixels; ++i) alive |= cum[3 * i] & cum[3 * i + 1] & cum[3 * i + 2];
      if (!alive) break;
    }
  }
  for (i32 i = 0; i < kVecPixels; ++i) {
    const u8 a = cnt[3 * i] < cnt[3 * i + 1] ? cnt[3 * i] : cnt[3 * i + 1];
    out[i] = a < cnt[3 * i + 2] ? a : cnt[3 * i + 2];
  }
}

// One block of 16 arms on the path's rule.
template <VlPath P>
inline void ArmBlock(const u8* pix, ptrdiff_t colourStep, const u8* edges1, ptrdiff_t edgeStep, i32 kmax, u8 tau1,
                     u8 tau2, i32 L1, u8* out) {
  if constexpr (P == VL_PATH_NEON) {
    simde_vst1q_u8(out, Arm16(pix, colourStep, edges1, edgeStep, kmax, tau1, tau2, L1));
  } else {
    (void)edges1;
    (void)edgeStep;
    Arm16Lanes(pix, colourStep, kmax, tau1, tau2, L1, out);
  }
}

template <VlPath P>
void EdgeRow(const u8* __restrict a, const u8* __restrict b, u8* __restrict out, i32 n, ptrdiff_t bOffset) {
  // out[x] = dist(a + 3x, b + 3x + bOffset), b = a for the horizontal edges.
  i32 x = 0;
  if constexpr (P == VL_PATH_NEON) {
    for (; x + kVecPixels <= n; x += kVecPixels) {
      const simde_uint8x16x3_t p = simde_vld3q_u8(a + 3 * x);
      const simde_uint8x16x3_t q = simde_vld3q_u8(b + 3 * x + bOffset);
      simde_vst1q_u8(out + x, Dist16(q, p));
    }
  }
  for (; x < n; ++x) out[x] = static_cast<u8>(ColourDist(a + 3 * x, b + 3 * x + bOffset));
}

bool ThresholdsFitLanes(i32 tau1, i32 tau2) { return tau1 >= 0 && tau1 <= 255 && tau2 >= 0 && tau2 <= 255; }

template <VlPath P>
void ArmRow(const u8* image, i32 imagePitch, u8* up, u8* down, u8* left, u8* right, i32 height, i32 width, i32 y,
            i32 tau1, i32 tau2, i32 L1, i32 L2, const u8* hEdges, i32 hPitch, const u8* vEdges, i32 vPitch) {
  const u8* row = image + static_cast<ptrdiff_t>(y) * imagePitch;
  const u8* hRow = hEdges + static_cast<ptrdiff_t>(y) * hPitch;
  const i32 smax = StepLimit(L2);
  const i32 upMax = y < smax ? y : smax;
  const i32 downMax = height - 1 - y < smax ? height - 1 - y : smax;
  const ptrdiff_t vBase = static_cast<ptrdiff_t>(y) * vPitch;
  const ptrdiff_t pitch = imagePitch;
  // The block rules compare in u8 lanes.
  const bool vec = ThresholdsFitLanes(tau1, tau2);
  const u8 t1 = static_cast<u8>(tau1), t2 = static_cast<u8>(tau2);

  // Vertical arms: every lane of a row shares the step limit.
  i32 x = 0;
  if (vec) {
    for (; x + kVecPixels <= width; x += kVecPixels) {
      const u8* pix = row + 3 * x;
      // Step 1 reads vEdge(x, y - 1) upwards and vEdge(x, y) downwards.
      if (upMax > 0) {
        ArmBlock<P>(pix, -pitch, vEdges + vBase - vPitch + x, -static_cast<ptrdiff_t>(vPitch), upMax, t1, t2, L1,
                    up + x);
      } else {
        for (i32 i = 0; i < kVecPixels; ++i) up[x + i] = 0;
      }
      if (downMax > 0) {
        ArmBlock<P>(pix, pitch, vEdges + vBase + x, vPitch, downMax, t1, t2, L1, down + x);
      } else {
        for (i32 i = 0; i < kVecPixels; ++i) down[x + i] = 0;
      }
    }
  }
  for (; x < width; ++x) {
    const u8* pix = row + 3 * x;
    up[x] = ArmLength(pix, -pitch, vEdges, vBase + x, -static_cast<ptrdiff_t>(vPitch), upMax, tau1, tau2, L1);
    down[x] = ArmLength(pix, pitch, vEdges, vBase - vPitch + x, vPitch, downMax, tau1, tau2, L1);
  }

  // Horizontal arms: blocks whose every lane can take smax steps go through
  // the block rule, the border columns through the per-pixel rules.
  x = 0;
  if (vec) {
    for (; x + kVecPixels <= width; x += kVecPixels) {
      const u8* pix = row + 3 * x;
      if (x >= smax && x > 0) {
        ArmBlock<P>(pix, -3, hRow + x - 1, -1, smax, t1, t2, L1, left + x);
      } else {
        for (i32 i = x; i < x + kVecPixels; ++i)
          CensusStereo_LeftArm(row, hRow, left, i, 3 * i, row + 3 * i, tau1, tau2, L1, L2);
      }
      if (x + kVecPixels - 1 + smax <= width - 1) {
        ArmBlock<P>(pix, 3, hRow + x, 1, smax, t1, t2, L1, right + x);
      } else {
        for (i32 i = x; i < x + kVecPixels; ++i)
          CensusStereo_RightArm(row, hRow, right, width, i, 3 * i, row + 3 * i, tau1, tau2, L1, L2);
      }
    }
  }
  for (; x < width; ++x) {
    CensusStereo_LeftArm(row, hRow, left, x, 3 * x, row + 3 * x, tau1, tau2, L1, L2);
    CensusStereo_RightArm(row, hRow, right, width, x, 3 * x, row + 3 * x, tau1, tau2, L1, L2);
  }
}

template <VlPath P>
void EdgeRows(const u8* image, i32 imagePitch, u8* hEdges, i32 hPitch, u8* vEdges, i32 vPitch, i32 height, i32 width,
              i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const u8* row = image + static_cast<ptrdiff_t>(y) * imagePitch;
    EdgeRow<P>(row, row, hEdges + static_cast<ptrdiff_t>(y) * hPitch, width - 1, 3);
    if (y < height - 1) EdgeRow<P>(row, row, vEdges + static_cast<ptrdiff_t>(y) * vPitch, width, imagePitch);
  }
}

template <VlPath P>
void ArmRows(const u8* image, i32 imagePitch, u8* up, u8* down, u8* left, u8* right, i32 armPitch, i32 height,
             i32 width, i32 rowStart, i32 rowEnd, i32 tau1, i32 tau2, i32 L1, i32 L2, const u8* hEdges, i32 hPitch,
             const u8* vEdges, i32 vPitch) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * armPitch;
    ArmRow<P>(image, imagePitch, up + o, down + o, left + o, right + o, height, width, y, tau1, tau2, L1, L2, hEdges,
              hPitch, vEdges, vPitch);
  }
}

template <VlPath P>
void EdgeTask(void* args) {
  const EdgeTaskArgs* a = static_cast<const EdgeTaskArgs*>(args);
  EdgeRows<P>(a->image, a->imagePitch, a->hEdges, a->hPitch, a->vEdges, a->vPitch, a->height, a->width, a->rowStart,
              a->rowEnd);
}

template <VlPath P>
void ArmTask(void* args) {
  const ArmTaskArgs* a = static_cast<const ArmTaskArgs*>(args);
  ArmRows<P>(a->image, a->imagePitch, a->up, a->down, a->left, a->right, a->armPitch, a->height, a->width,
             a->rowStart, a->rowEnd, a->tau1, a->tau2, a->L1, a->L2, a->hEdges, a->hPitch, a->vEdges, a->vPitch);
}

// ---- The lane walk of the vector path ----------------------------------------
//
// The vector path deinterleaves the colours once into three planes, so that
// 16 neighbouring pixels fill one vector per channel. q lies within t of p
// (t in 1..255) exactly when every channel of q lies in [p - (t - 1),
// p + (t - 1)] clamped to 0..255, and the saturating differences lo - q and
// q - hi are both zero exactly then: one step tests 16 pixels with six
// subtractions and ORs, no widening and no per-pixel maximum. A lane's
// first nonzero result (colour outside, or an edge of tau1 or more) marks it
// dead for good; the count of steps taken while alive is its arm. The walk
// ends when every lane is dead.
//
// Memory: the planes borrow the left, right and up maps (the first width
// bytes of each row, which the arms overwrite last), and the up arms of rows
// 1 .. height - 1 wait in the working block until the horizontal pass (row 0
// has none). Behind them the block holds the vertical edge flags while they
// fit (height <= width; otherwise the vertical walk forms its edges from the
// previous step's colours), and then, once the vertical pass is done, each
// horizontal band's padded copy of its current row. Horizontal edges come
// from that copy as one flag row, with a virtual edge beyond either end that
// keeps every lane inside its row.

constexpr i32 kLaneChannels = 3;

struct LaneBox {
  simde_uint8x16_t lo[kLaneChannels], hi[kLaneChannels];
};

inline LaneBox BoxOf(const simde_uint8x16_t* p, u8 reach) {
  const simde_uint8x16_t r = simde_vdupq_n_u8(reach);
  LaneBox b;
  for (i32 c = 0; c < kLaneChannels; ++c) {
    b.lo[c] = simde_vqsubq_u8(p[c], r);
    b.hi[c] = simde_vqaddq_u8(p[c], r);
  }
  return b;
}

inline simde_uint8x16_t Outside(const simde_uint8x16_t* q, const LaneBox& b) {
  const simde_uint8x16_t o0 = simde_vorrq_u8(simde_vqsubq_u8(b.lo[0], q[0]), simde_vqsubq_u8(q[0], b.hi[0]));
  const simde_uint8x16_t o1 = simde_vorrq_u8(simde_vqsubq_u8(b.lo[1], q[1]), simde_vqsubq_u8(q[1], b.hi[1]));
  const simde_uint8x16_t o2 = simde_vorrq_u8(simde_vqsubq_u8(b.lo[2], q[2]), simde_vqsubq_u8(q[2], b.hi[2]));
  return simde_vorrq_u8(simde_vorrq_u8(o0, o1), o2);
}

inline bool AnyLane(simde_uint8x16_t v) {
  const simde_uint64x2_t w = simde_vreinterpretq_u64_u8(v);
  return (simde_vgetq_lane_u64(w, 0) | simde_vgetq_lane_u64(w, 1)) != 0;
}

// The thresholds of one call as lane constants: reach1/reach2 = tau - 1 for
// steps up to k1 and beyond it, edgeReach = tau1 - 1.
struct LaneRule {
  i32 kmax;  // smax
  i32 L1;
  u8 reach1, reach2, edgeReach;
};

// Arms of 16 lanes whose colours of step k sit at plane[c] + k * step. With
// Flags, the edge stop of step k is the nonzero byte flags[(k - 1) * flagStep]
// (16 lanes); without, the edge is formed from the colours of step k - 1.
template <bool Flags>
simde_uint8x16_t LaneWalk(const u8* const* plane, ptrdiff_t step, const u8* flags, ptrdiff_t flagStep, i32 kmax,
                          const LaneRule& rule) {
  const simde_uint8x16_t zero = simde_vdupq_n_u8(0);
  simde_uint8x16_t p[kLaneChannels], prev[kLaneChannels];
  for (i32 c = 0; c < kLaneChannels; ++c) prev[c] = p[c] = simde_vld1q_u8(plane[c]);
  const simde_uint8x16_t edgeReach = simde_vdupq_n_u8(rule.edgeReach);
  simde_uint8x16_t dead = zero, cnt = zero;
  const i32 k1 = rule.L1 < 0 ? 0 : (rule.L1 < kmax ? rule.L1 : kmax);
  i32 k = 1;
  for (i32 phase = 0; phase < 2; ++phase) {
    const i32 kEnd = phase == 0 ? k1 : kmax;
    const LaneBox box = BoxOf(p, phase == 0 ? rule.reach1 : rule.reach2);
    for (; k <= kEnd; ++k) {
      const ptrdiff_t o = k * step;
      simde_uint8x16_t q[kLaneChannels];
      for (i32 c = 0; c < kLaneChannels; ++c) q[c] = simde_vld1q_u8(plane[c] + o);
      simde_uint8x16_t v = Outside(q, box);
      if constexpr (Flags) {
        v = simde_vorrq_u8(v, simde_vld1q_u8(flags + (k - 1) * flagStep));
      } else {
        const simde_uint8x16_t e01 = simde_vmaxq_u8(simde_vabdq_u8(q[0], prev[0]), simde_vabdq_u8(q[1], prev[1]));
        const simde_uint8x16_t e = simde_vmaxq_u8(e01, simde_vabdq_u8(q[2], prev[2]));
        v = simde_vorrq_u8(v, simde_vqsubq_u8(e, edgeReach));
        for (i32 c = 0; c < kLaneChannels; ++c) prev[c] = q[c];
      }
      dead = simde_vorrq_u8(dead, v);
      const simde_uint8x16_t alive = simde_vceqq_u8(dead, zero);
      cnt = simde_vsubq_u8(cnt, alive);
      if (!AnyLane(alive)) return cnt;
    }
  }
  return cnt;
}

// Channel c of 16 interleaved pixels (48 bytes) by three table lookups.
inline simde_uint8x16_t Channel16(const simde_uint8x16_t* v, i32 c) {
  u8 idx[3][16];
  for (i32 r = 0; r < 3; ++r)
    for (i32 j = 0; j < 16; ++j) {
      const i32 b = 3 * j + c - 16 * r;
      idx[r][j] = static_cast<u8>(b >= 0 && b < 16 ? b : 0xFF);
    }
  return simde_vorrq_u8(simde_vorrq_u8(simde_vqtbl1q_u8(v[0], simde_vld1q_u8(idx[0])),
                                       simde_vqtbl1q_u8(v[1], simde_vld1q_u8(idx[1]))),
                        simde_vqtbl1q_u8(v[2], simde_vld1q_u8(idx[2])));
}

struct LaneTaskArgs {
  const u8* image;
  i32 imagePitch;
  u8* left;
  u8* right;
  u8* up;
  u8* down;
  i32 armPitch;
  u8* upStage;   // width per row, rows 1 .. height - 1
  u8* vFlags;    // width per row, rows 0 .. height - 2 (edge to the row below); null: formed in the walk
  u8* rowCopy;   // this band's padded row copy (4 rows of rowLength)
  i32 rowLength;
  i32 pad;
  i32 height;
  i32 width;
  LaneRule rule;
  i32 rowStart;
  i32 rowEnd;
};

// The planes: red in the left map, green in the right map, blue in the up map.
void LanePlanesTask(void* args) {
  const LaneTaskArgs* a = static_cast<const LaneTaskArgs*>(args);
  const i32 w = a->width;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const u8* row = a->image + static_cast<ptrdiff_t>(y) * a->imagePitch;
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * a->armPitch;
    u8* out[kLaneChannels] = {a->left + o, a->right + o, a->up + o};
    i32 x = 0;
    for (; x + kVecPixels <= w; x += kVecPixels) {
      simde_uint8x16_t v[3];
      for (i32 r = 0; r < 3; ++r) v[r] = simde_vld1q_u8(row + 3 * x + 16 * r);
      for (i32 c = 0; c < kLaneChannels; ++c) simde_vst1q_u8(out[c] + x, Channel16(v, c));
    }
    for (; x < w; ++x)
      for (i32 c = 0; c < kLaneChannels; ++c) out[c][x] = row[3 * x + c];
    if (!a->vFlags || y == a->height - 1) continue;
    // Edge flags to the row below: the channel maximum of the differences.
    const u8* below = row + a->imagePitch;
    u8* f = a->vFlags + static_cast<ptrdiff_t>(y) * w;
    const simde_uint8x16_t edgeReach = simde_vdupq_n_u8(a->rule.edgeReach);
    for (x = 0; x + kVecPixels <= w; x += kVecPixels) {
      simde_uint8x16_t d[3];
      for (i32 r = 0; r < 3; ++r)
        d[r] = simde_vabdq_u8(simde_vld1q_u8(row + 3 * x + 16 * r), simde_vld1q_u8(below + 3 * x + 16 * r));
      const simde_uint8x16_t e = simde_vmaxq_u8(simde_vmaxq_u8(Channel16(d, 0), Channel16(d, 1)), Channel16(d, 2));
      simde_vst1q_u8(f + x, simde_vqsubq_u8(e, edgeReach));
    }
    for (; x < w; ++x) {
      const i32 e = ColourDist(row + 3 * x, below + 3 * x);
      f[x] = static_cast<u8>(e > a->rule.edgeReach ? e - a->rule.edgeReach : 0);
    }
  }
}

// Up arms into the stage, down arms into the down map. The last block of a
// row overlaps the one before it (width >= 16).
void LaneVerticalTask(void* args) {
  const LaneTaskArgs* a = static_cast<const LaneTaskArgs*>(args);
  const i32 w = a->width, h = a->height;
  const ptrdiff_t pitch = a->armPitch;
  const i32 smax = a->rule.kmax;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * pitch;
    const i32 upMax = y < smax ? y : smax;
    const i32 downMax = h - 1 - y < smax ? h - 1 - y : smax;
    u8* upRow = y > 0 ? a->upStage + static_cast<ptrdiff_t>(y - 1) * w : nullptr;
    u8* downRow = a->down + o;
    const u8* fUp = a->vFlags ? a->vFlags + static_cast<ptrdiff_t>(y - 1) * w : nullptr;
    const u8* fDown = a->vFlags ? a->vFlags + static_cast<ptrdiff_t>(y) * w : nullptr;
    for (i32 x0 = 0; x0 < w; x0 += kVecPixels) {
      const i32 x = x0 + kVecPixels <= w ? x0 : w - kVecPixels;
      const u8* plane[kLaneChannels] = {a->left + o + x, a->right + o + x, a->up + o + x};
      if (fDown) {
        if (upRow) simde_vst1q_u8(upRow + x, LaneWalk<true>(plane, -pitch, fUp + x, -w, upMax, a->rule));
        simde_vst1q_u8(downRow + x, LaneWalk<true>(plane, pitch, fDown + x, w, downMax, a->rule));
      } else {
        if (upRow) simde_vst1q_u8(upRow + x, LaneWalk<false>(plane, -pitch, nullptr, 0, upMax, a->rule));
        simde_vst1q_u8(downRow + x, LaneWalk<false>(plane, pitch, nullptr, 0, downMax, a->rule));
      }
    }
  }
}

// Left and right arms of every row of the band, and the staged up arms.
void LaneHorizontalTask(void* args) {
  const LaneTaskArgs* a = static_cast<const LaneTaskArgs*>(args);
  const i32 w = a->width, pad = a->pad, len = a->rowLength;
  u8* copy[kLaneChannels] = {a->rowCopy + pad, a->rowCopy + len + pad, a->rowCopy + 2 * len + pad};
  u8* flags = a->rowCopy + 3 * len + pad;
  // Padding: any colour; flags beyond either end stop every lane.
  for (i32 c = 0; c < kLaneChannels; ++c) {
    MMemSet(copy[c] - pad, 0, static_cast<size_t>(pad));
    MMemSet(copy[c] + w, 0, static_cast<size_t>(len - pad - w));
  }
  MMemSet(flags - pad, 0xFF, static_cast<size_t>(pad));
  MMemSet(flags + w - 1, 0xFF, static_cast<size_t>(len - pad - w + 1));
  const simde_uint8x16_t edgeReach = simde_vdupq_n_u8(a->rule.edgeReach);
  const i32 smax = a->rule.kmax;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * a->armPitch;
    u8* maps[kLaneChannels] = {a->left + o, a->right + o, a->up + o};
    for (i32 c = 0; c < kLaneChannels; ++c) MMemCpy(copy[c], maps[c], static_cast<size_t>(w));
    // flags[x] != 0: the edge between x and x + 1 is tau1 or more.
    i32 x = 0;
    for (; x + kVecPixels <= w - 1; x += kVecPixels) {
      simde_uint8x16_t e = simde_vdupq_n_u8(0);
      for (i32 c = 0; c < kLaneChannels; ++c)
        e = simde_vmaxq_u8(e, simde_vabdq_u8(simde_vld1q_u8(copy[c] + x + 1), simde_vld1q_u8(copy[c] + x)));
      simde_vst1q_u8(flags + x, simde_vqsubq_u8(e, edgeReach));
    }
    for (; x < w - 1; ++x) {
      i32 e = 0;
      for (i32 c = 0; c < kLaneChannels; ++c) {
        const i32 d = AbsDiff(copy[c][x + 1], copy[c][x]);
        e = d > e ? d : e;
      }
      flags[x] = static_cast<u8>(e > a->rule.edgeReach ? e - a->rule.edgeReach : 0);
    }
    u8* leftRow = a->left + o;
    u8* rightRow = a->right + o;
    for (x = 0; x < w; x += kVecPixels) {
      const u8* plane[kLaneChannels] = {copy[0] + x, copy[1] + x, copy[2] + x};
      const simde_uint8x16_t l = LaneWalk<true>(plane, -1, flags + x - 1, -1, smax, a->rule);
      const simde_uint8x16_t r = LaneWalk<true>(plane, 1, flags + x, 1, smax, a->rule);
      if (x + kVecPixels <= w) {
        simde_vst1q_u8(leftRow + x, l);
        simde_vst1q_u8(rightRow + x, r);
      } else {
        u8 tl[kVecPixels], tr[kVecPixels];
        simde_vst1q_u8(tl, l);
        simde_vst1q_u8(tr, r);
        MMemCpy(leftRow + x, tl, static_cast<size_t>(w - x));
        MMemCpy(rightRow + x, tr, static_cast<size_t>(w - x));
      }
    }
    if (y > 0)
      MMemCpy(a->up + o, a->upStage + static_cast<ptrdiff_t>(y - 1) * w, static_cast<size_t>(w));
    else
      MMemSet(a->up + o, 0, static_cast<size_t>(w));
  }
}

PoolTaskFn EdgeTaskOf() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_EDGES, EdgeTask<VL_PATH_C>, EdgeTask<VL_PATH_NEON>);
}

PoolTaskFn ArmTaskOf() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_ARMS, ArmTask<VL_PATH_C>, ArmTask<VL_PATH_NEON>);
}


// The vector path's three passes (planes, vertical arms, horizontal arms) when
// the rule fits the lanes and the working block holds the staged up arms and
// a row copy per band; false (nothing written) otherwise.
bool LaneArms(WorkerPool* pool, u8* block, const u8* image, i32 imagePitch, u8* left, u8* right, u8* up, u8* down,
              i32 armPitch, i32 height, i32 width, i32 tau1, i32 tau2, i32 L1, i32 L2, i32 m) {
  if (VlSimd_Path(VL_K_STEREO_CROSS_ARMS) != VL_PATH_NEON) return false;
  if (width < kVecPixels || tau1 < 1 || tau1 > 255 || tau2 < 1 || tau2 > 255) return false;
  const i32 smax = StepLimit(L2);
  const i32 pad = (smax + kVecPixels + 15) & ~15;
  const size_t rowLength = static_cast<size_t>(width) + 2 * static_cast<size_t>(pad);
  const size_t staged = static_cast<size_t>(width) * static_cast<size_t>(height - 1);
  const size_t total = CensusStereo_CrossArmsWorkSize(height, width);
  if (total < staged + 4 * rowLength) return false;
  u8* vFlags = total - staged >= staged ? block + staged : nullptr;
  const size_t fit = (total - staged) / (4 * rowLength);
  if (static_cast<size_t>(m) > fit) m = static_cast<i32>(fit);
  const LaneRule rule{smax, L1, static_cast<u8>(tau1 - 1), static_cast<u8>(tau2 - 1), static_cast<u8>(tau1 - 1)};
  LaneTaskArgs recs[VL_BAND_MAX];
  for (i32 b = 0; b < m; ++b) {
    const VlRowBand r = VlBand_Rows(height, m, b);
    recs[b] = LaneTaskArgs{image, imagePitch, left, right, up, down, armPitch, block, vFlags,
                           block + staged + static_cast<size_t>(b) * 4 * rowLength, static_cast<i32>(rowLength),
                           pad, height, width, rule, r.first, r.end};
  }
  // Each pass reads rows of other bands written by the one before.
  VlBand_Run(pool, LanePlanesTask, recs, m);
  VlBand_Run(pool, LaneVerticalTask, recs, m);
  VlBand_Run(pool, LaneHorizontalTask, recs, m);
  return true;
}
}  // namespace

size_t CensusStereo_CrossArmsWorkSize(i32 height, i32 width) {
  return static_cast<size_t>(height - 1) * static_cast<size_t>(width) +
         static_cast<size_t>(width - 1) * static_cast<size_t>(height);
}

void CensusStereo_LeftArm(const u8* row, const u8* hEdgeRow, u8* leftRow, i32 x, i32 x3, const u8* colour,
                          i32 tau1, i32 tau2, i32 L1, i32 L2) {
  (void)row;
  (void)x3;
  const i32 smax = StepLimit(L2);
  leftRow[x] = ArmLength(colour, -3, hEdgeRow, x, -1, x < smax ? x : smax, tau1, tau2, L1);
}

void CensusStereo_RightArm(const u8* row, const u8* hEdgeRow, u8* rightRow, i32 width, i32 x, i32 x3,
                           const u8* colour, i32 tau1, i32 tau2, i32 L1, i32 L2) {
  (void)row;
  (void)x3;
  const i32 smax = StepLimit(L2);
  const i32 avail = width - 1 - x;
  rightRow[x] = ArmLength(colour, 3, hEdgeRow, x - 1, 1, avail < smax ? avail : smax, tau1, tau2, L1);
}

void CensusStereo_CrossEdgeRows(const u8* image, i32 imagePitch, u8* hEdges, i32 hPitch, u8* vEdges, i32 vPitch,
                                i32 height, i32 width, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_CROSS_EDGES, EdgeRows<VL_PATH_C>, EdgeRows<VL_PATH_NEON>)(
      image, imagePitch, hEdges, hPitch, vEdges, vPitch, height, width, rowStart, rowEnd);
}

void CensusStereo_CrossEdgeTask(void* args) { EdgeTaskOf()(args); }

void CensusStereo_CrossArmRows(const u8* image, i32 imagePitch, u8* up, u8* down, u8* left, u8* right,
                               i32 armPitch, i32 height, i32 width, i32 rowStart, i32 rowEnd, i32 tau1, i32 tau2,
                               i32 L1, i32 L2, const u8* hEdges, i32 hPitch, const u8* vEdges, i32 vPitch) {
  VlSimd_Pick(VL_K_STEREO_CROSS_ARMS, ArmRows<VL_PATH_C>, ArmRows<VL_PATH_NEON>)(
      image, imagePitch, up, down, left, right, armPitch, height, width, rowStart, rowEnd, tau1, tau2, L1, L2, hEdges,
      hPitch, vEdges, vPitch);
}

void CensusStereo_CrossArmTask(void* args) { ArmTaskOf()(args); }

i32 CensusStereo_CrossArms(WorkerPool* pool, MemHandle mem, const u8* image, i32 imagePitch, u8* left, u8* right,
                           u8* up, u8* down, i32 armPitch, i32 height, i32 width, i32 tau1, i32 tau2, i32 L1,
                           i32 L2) {
  u8* block = static_cast<u8*>(MMemAlloc(mem, CensusStereo_CrossArmsWorkSize(height, width)));
  if (!block) return VL_NO_MEMORY;
  // Rows are independent: the bands follow the pool's threads.
  i32 m = CensusStereo_PoolBands(pool);
  if (m > height) m = height > 0 ? height : 1;
  if (LaneArms(pool, block, image, imagePitch, left, right, up, down, armPitch, height, width, tau1, tau2, L1, L2, m)) {
    MMemFree(mem, block);
    return VL_OK;
  }
  u8* hEdges = block;
  const i32 hPitch = width - 1;
  u8* vEdges = block + static_cast<size_t>(width - 1) * static_cast<size_t>(height);
  const i32 vPitch = width;
  EdgeTaskArgs edges[VL_BAND_MAX];
  ArmTaskArgs arms[VL_BAND_MAX];
  for (i32 b = 0; b < m; ++b) {
    const VlRowBand r = VlBand_Rows(height, m, b);
    edges[b] = EdgeTaskArgs{b, image, imagePitch, hEdges, hPitch, vEdges, vPitch, height, width, r.first, r.end};
    arms[b] = ArmTaskArgs{b,    image, imagePitch, up,     down,   left,   right,  armPitch, height,  width,
                          tau1, tau2,  L1,         L2,     hEdges, hPitch, vEdges, vPitch,   r.first, r.end};
  }
  // Vertical arms read edges of other bands: every edge band ends first.
  VlBand_Run(pool, EdgeTaskOf(), edges, m);
  VlBand_Run(pool, ArmTaskOf(), arms, m);
  MMemFree(mem, block);
  return VL_OK;
}

void CensusStereo_ArmFloorRows(const u8* inLeft, const u8* inRight, const u8* inUp, const u8* inDown, u8* outLeft,
                               u8* outRight, u8* outUp, u8* outDown, i32 pitch, i32 height, i32 width, i32 minArm,
                               i32 rowStart, i32 rowEnd) {
  const u8* in[4] = {inLeft, inRight, inUp, inDown};
  u8* out[4] = {outLeft, outRight, outUp, outDown};
  const u8 floorValue = static_cast<u8>(minArm < 0 ? 0 : (minArm > 255 ? 255 : minArm));
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const bool interiorRow = y >= minArm && y <= height - minArm - 1;
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * pitch;
    for (i32 m = 0; m < 4; ++m) {
      const u8* s = in[m] + o;
      u8* d = out[m] + o;
      for (i32 x = 0; x < width; ++x) {
        const bool interior = interiorRow && x >= minArm && x <= width - minArm - 1;
        d[x] = interior && s[x] < floorValue ? floorValue : s[x];
      }
    }
  }
}

void CensusStereo_ArmFloorTask(void* args) {
  const ArmFloorTaskArgs* a = static_cast<const ArmFloorTaskArgs*>(args);
  CensusStereo_ArmFloorRows(a->inLeft, a->inRight, a->inUp, a->inDown, a->outLeft, a->outRight, a->outUp,
                            a->outDown, a->pitch, a->height, a->width, a->minArm, a->rowStart, a->rowEnd);
}

void CensusStereo_ArmFloor(WorkerPool* pool, const u8* inLeft, const u8* inRight, const u8* inUp,
                           const u8* inDown, u8* outLeft, u8* outRight, u8* outUp, u8* outDown, i32 pitch,
                           i32 height, i32 width, i32 minArm) {
  const ArmFloorTaskArgs proto{0,       inLeft, inRight, inUp,  inDown, outLeft, outRight, outUp,
                               outDown, pitch,  height,  width, minArm, 0,       height};
  VlBand_RunRows(pool, CensusStereo_ArmFloorTask, proto, height, pool ? kArmBands : 1, false,
                 [](ArmFloorTaskArgs& r, VlRowBand b, i32 i) {
                   r.index = i;
                   r.rowStart = b.first;
                   r.rowEnd = b.end;
                 });
}
