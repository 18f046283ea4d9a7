// Eight-band row fan-out: each band is a disjoint run of rows of the written
// planes, so the jobs share no written memory and take no lock.
#include "hdrfront/blend/hdr_blend.h"

#include "hdrpipe/hdr_thread.h"

// A band ends by the same formula that starts the next, so bands meet without gap or overlap:
// height 10 gives bounds 0, 1, 2, 3, 5, 6, 7, 8, 10. Below 8 rows some bands are empty.
void HdrFront_BandRange8(i32 band, i32 width, i32 height, HdrRowRange* range) {
  range->x0 = 0;
  range->x1 = width;
  range->y0 = (i32)(((i64)band * height) / 8);
  range->y1 = (i32)(((i64)(band + 1) * height) / 8);
}

void HdrPyramid_Average3(const i16* img0, const i16* img1, const i16* img2, i16* out, i32 width,
                         i32 height, i32 pitch, const i16* w0, const i16* w1, const i16* w2,
                         i32 weightPitch, const HdrRowRange* range) {
  i32 x0 = 0, y0 = 0, x1 = width, y1 = height;
  if (range) {
    x0 = range->x0;
    y0 = range->y0;
    x1 = range->x1;
    y1 = range->y1;
  }
  for (i32 y = y0; y < y1; ++y) {
    const i16* a = img0 + (i64)y * pitch;
    const i16* b = img1 + (i64)y * pitch;
    const i16* c = img2 + (i64)y * pitch;
    const i16* p = w0 + (i64)y * weightPitch;
    const i16* q = w1 + (i64)y * weightPitch;
    const i16* r = w2 + (i64)y * weightPitch;
    i16* o = out + (i64)y * pitch;
    for (i32 x = x0; x < x1; ++x) {
      const i32 W = (i32)p[x] + q[x] + r[x];
      if (W == 0) {
        // Where the weights sum to 0 the third image is taken, which also avoids dividing by zero.
        o[x] = c[x];
        continue;
      }
      const i32 s = p[x] * a[x] + q[x] * b[x] + r[x] * c[x];
      // Rounds to nearest for sums that are not negative: s = 7 and W = 2 give 16 / 4 = 4.
      o[x] = (i16)((2 * s + W) / (2 * W));
    }
  }
}

void* HdrFront_BlendJob(void* job) {
  const HdrBlendJob* j = static_cast<const HdrBlendJob*>(job);
  HdrPyramid_Average3(j->img0, j->img1, j->img2, j->out, j->width, j->height, j->pitch, j->w0,
                      j->w1, j->w2, j->weightPitch, j->range);
  return nullptr;
}

namespace {

// Starts every band in order, runs a band whose thread cannot start on the
// calling thread (its rows would otherwise keep stale contents), then joins
// the started ones in band order.
template <typename Job>
void RunEightBands(Job* jobs, SyncThreadFn body) {
  u64 threads[8];
  for (int i = 0; i < 8; ++i) {
    threads[i] = SyncThread_Create(body, &jobs[i]);
    if (threads[i] == 0) body(&jobs[i]);
  }
  for (int i = 0; i < 8; ++i) {
    SyncThread_Wait(threads[i], -1);
    SyncThread_Close(threads[i]);
  }
}

}  // namespace

void HdrFront_RunBlendJobs8(const i16* img0, const i16* img1, const i16* img2, i16* out,
                            i32 width, i32 height, i32 pitch, const i16* w0, const i16* w1,
                            const i16* w2, i32 weightPitch) {
  HdrBlendJob jobs[8];
  // The threads hold pointers into these stack arrays, so the bands must be joined before this
  // function returns.
  HdrRowRange ranges[8];
  for (int i = 0; i < 8; ++i) {
    HdrFront_BandRange8(i, width, height, &ranges[i]);
    jobs[i] = HdrBlendJob{img0, img1, img2, out, width, height, pitch,
                          w0,   w1,   w2,   weightPitch, &ranges[i]};
  }
  RunEightBands(jobs, HdrFront_BlendJob);
}

namespace {

i32 SatByte(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// c * k / yo rounded half away from zero.
i32 ScaleChroma(i32 c, i32 k, i32 yo) {
  // yo must be above 0. For c = -5, k = 3, yo = 2 the result is -32 / 4 = -8, and for c = 5 it is
  // 8.
  return c >= 0 ? (yo + 2 * c * k) / (2 * yo) : (2 * c * k - yo) / (2 * yo);
}

i32 AbsI(i32 v) { return v < 0 ? -v : v; }

}  // namespace

// Scales U and V in place by k / yo, with k picked from the old and new luma; a second run over
// the same rows would scale them again.
void* HdrFront_ChromaRescaleJob(void* job) {
  const HdrFront_ChromaJob* j = static_cast<const HdrFront_ChromaJob*>(job);
  for (i32 y = j->range->y0; y < j->range->y1; ++y) {
    const i64 row = (i64)y * j->pitch;
    u8* U = j->u + row;
    u8* V = j->v + row;
    const u8* Lo = j->lumaOld + row;
    const u8* Ln = j->lumaNew + row;
    for (i32 x = j->range->x0; x < j->range->x1; ++x) {
      const i32 yo = Lo[x];
      if (yo == 0) continue;
      const i32 yn = Ln[x];
      // Caps the gain at 2.5: yo = 40 and yn = 200 give t = 100.
      const i32 t = (2 * yn <= 5 * yo) ? yn : (5 * yo) >> 1;
      i32 k;
      bool raised;
      if (64 * t < 16 * yo) {
        // Below a quarter of yo the curve is held at q, so chroma stops fading: yo = 100 gives q =
        // 25 and k = 54 for t of 24 or less.
        const i32 q = (16 * yo) >> 6;
        k = (q * (yo + 64 - q) + 32) >> 6;
        raised = k > yo;
      } else if (t < yo && t < 64) {
        // Chroma fades less than luma: yo = 100, t = 30 gives k = 63. At t = 64 the formula would
        // reach yo, where the next branch takes over.
        k = (t * (yo + 64 - t) + 32) >> 6;
        raised = k > yo;
      } else if (t < yo) {
        k = yo;
        raised = false;
      } else if (t >= 32) {
        // Fades from yo to t as t goes from 32 to 160: yo = 80, t = 96 gives a = 64 and k = 88.
        const i32 a = (t - 32) < 128 ? (t - 32) : 128;
        k = (yo * (128 - a) + t * a + 64) >> 7;
        raised = k > yo;
      } else {
        k = yo;
        raised = false;
      }
      const i32 u = U[x] - 128;
      const i32 v = V[x] - 128;
      i32 us = ScaleChroma(u, k, yo);
      i32 vs = ScaleChroma(v, k, yo);
      const i32 au = AbsI(u), av = AbsI(v);
      // Near-grey pixels get only part of a raise, au / 8 of it for U, which keeps faint tints
      // from jumping: u = 4 scaled to 8 ends at 6.
      if (raised && au < 8 && av < 8) {
        us = (u * (8 - au) + us * au + 4) >> 3;
        vs = (v * (8 - av) + vs * av + 4) >> 3;
      }
      U[x] = (u8)SatByte(us + 128);
      V[x] = (u8)SatByte(vs + 128);
    }
  }
  return nullptr;
}

void HdrFront_RunRowJobs8(u8* u, u8* v, const u8* lumaOld, const u8* lumaNew, i32 width,
                          i32 height, i32 pitch) {
  HdrFront_ChromaJob jobs[8];
  HdrRowRange ranges[8];
  for (int i = 0; i < 8; ++i) {
    HdrFront_BandRange8(i, width, height, &ranges[i]);
    jobs[i] = HdrFront_ChromaJob{u, v, lumaOld, lumaNew, width, height, pitch, &ranges[i]};
  }
  RunEightBands(jobs, HdrFront_ChromaRescaleJob);
}
