/*
 * Runs guided filters over a region split into HDRGFS_BANDS horizontal bands, one thread to a band
 * where threads can be had. HdrGuidedFilter_ApplyBands filters image planes, while DriveEx serves
 * the two 16-bit entry points, which write either filtered samples or the averaged coefficients.
 * Each 16-bit job owns its row rings and column sums, primed by HdrGfStreamEx_Prime for the first
 * row, but shares guide, input and output with the other bands. Bands read rows beyond their own,
 * so an input that overlaps the output is copied first. No band runs unless every job could be
 * created.
 */
#include "hdrpipe/hdr_gfbands.h"

#include "hdr/hdr_gfstream_pass.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_thread.h"
#include "platform/mmem.h"

using vlhdr::ClampI32;
using vlhdr::GfSumLength;

namespace {

constexpr i32 kWaitForever = 0x7FFFFFFF;
// Column sums of I p stay within 32 bits for 16-bit inputs:
// (2r + 1) 255 32768 < 2^31.
constexpr i32 kMaxRadiusEx = 128;

// A byte range with hi excluded, used only to test whether two planes share memory.
struct Span {
  const u8* lo;
  const u8* hi;
};

// The last row counts only its used bytes, not its padding: pitch 64, 4 rows and 50 bytes per row
// span 3 * 64 + 50 = 242 bytes.
Span Plane0Span(const ImageFrame* f, i32 rowBytes) {
  const u8* p = f->pu8Plane[0];
  return {p, p + static_cast<ptrdiff_t>(f->iPitch[0]) * (f->iHeight - 1) + rowBytes};
}

// Ranges that merely touch do not overlap. Two images lying side by side within the same rows do
// count as overlapping, which costs a copy but does not change the result.
bool Overlap(Span a, Span b) { return a.lo < b.hi && b.lo < a.hi; }

// Plane 0 holds three bytes per pixel in the two formats named here and is taken as one byte per
// pixel otherwise.
i32 RowBytes0(const ImageFrame* f) { return (f->uPixFmt == 0x201 || f->uPixFmt == 0x401) ? 3 * f->iWidth : f->iWidth; }

// A private copy of plane 0 of `f` (rows of its own pitch); *copy describes
// it. Null when the block cannot be allocated.
u8* CopyPlane0(MemHandle mem, const ImageFrame* f, ImageFrame* copy) {
  // Only the used bytes of a row are copied, so padding in the block stays unset and the source is
  // not read past its last pixel. In the copied descriptor only plane 0 is redirected; the caller
  // frees the returned block.
  const i32 rb = RowBytes0(f);
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(f->iPitch[0]) * f->iHeight));
  if (!block) return nullptr;
  for (i32 y = 0; y < f->iHeight; ++y)
    MMemCpy(block + static_cast<ptrdiff_t>(y) * f->iPitch[0], f->pu8Plane[0] + static_cast<ptrdiff_t>(y) * f->iPitch[0],
            static_cast<size_t>(rb));
  *copy = *f;
  copy->pu8Plane[0] = block;
  return block;
}

// Band rectangles of a region: processing rows and the rows widened by r.
void BandRects(const IntRect& rg, i32 r, i32 frameHeight, IntRect proc[HDRGFS_BANDS], IntRect ext[HDRGFS_BANDS]) {
  i32 heights[HDRGFS_BANDS];
  HdrGfStream_BandRows(rg.bottom - rg.top, heights);
  i32 start = rg.top;
  for (i32 i = 0; i < HDRGFS_BANDS; ++i) {
    proc[i] = IntRect{rg.left, start, rg.right, start + heights[i]};
    // The widened rows are limited by the frame, not by the region, so pixels outside the region
    // still contribute to the averages. With r = 8, a band of rows 100 to 150 reads 92 to 158, and
    // one starting at row 3 reads from 0.
    ext[i] = IntRect{rg.left, start - r < 0 ? 0 : start - r, rg.right,
                     start + heights[i] + r > frameHeight ? frameHeight : start + heights[i] + r};
    start += heights[i];
  }
}

// Starts one thread per job in band order; a band whose thread does not
// start runs here at once (bands write disjoint rows, so the order does not
// change the result). Then waits for the started ones in band order.
void RunBands(SyncThreadFn body, void* const jobs[HDRGFS_BANDS]) {
  // A zero entry marks a band that already ran on this thread and needs no wait.
  u64 threads[HDRGFS_BANDS] = {0};
  for (i32 i = 0; i < HDRGFS_BANDS; ++i) {
    threads[i] = SyncThread_Create(body, jobs[i]);
    if (!threads[i]) body(jobs[i]);
  }
  // Every started band must have ended before this returns, because the callers then release the
  // jobs and the copied planes.
  for (i32 i = 0; i < HDRGFS_BANDS; ++i) {
    if (!threads[i]) continue;
    SyncThread_Wait(threads[i], kWaitForever);
    SyncThread_Close(threads[i]);
  }
}

// --- 16-bit form ---------------------------------------------------------

void ReleaseEx(MemHandle mem, HdrGfStreamExJob* j) {
  // Null is accepted since creation stops at the first failure and leaves the later slots empty.
  if (!j) return;
  const i32 r = j->radius;
  HdrRowRing_Free(mem, j->guideRing, r);
  HdrRowRing_Free(mem, j->inputRing, r);
  // The sum pointers are stored shifted by r so that index -r is valid; subtracting r gives back
  // the address that was allocated. The other input sums lie in the same block as sumII and need
  // no release of their own.
  if (j->sumII) MMemFree(mem, j->sumII - r);
  if (j->sumA) MMemFree(mem, j->sumA - r);
  HdrRowRing_Free(mem, j->ringA, r);
  HdrRowRing_Free(mem, j->ringB, r);
  MMemFree(mem, j);
}

HdrGfStreamExJob* CreateEx(MemHandle mem, const ImageFrame* guide, const i16* input, i32 r, const IntRect& proc,
                           const IntRect& ext, i16* out, i32* out2, i32 scale, i32 pitch, double eps) {
  HdrGfStreamExJob* j = static_cast<HdrGfStreamExJob*>(MMemAlloc(mem, sizeof(HdrGfStreamExJob)));
  if (!j) return nullptr;
  // Zeroing first lets ReleaseEx work on a job whose rings or sums were only partly allocated.
  MMemSet(j, 0, sizeof(*j));
  const i32 W = proc.right - proc.left;
  j->guide = guide;
  j->input = input;
  j->output = out;
  j->output2 = out2;
  j->divisor = 1;
  j->step = 1;
  j->offset = 0;
  j->proc = proc;
  j->ext = ext;
  j->radius = r;
  j->eps = eps;
  j->sampleMax = 255;
  // Number of samples in the square window: radius 8 gives 17 * 17 = 289.
  j->area = (2 * r + 1) * (2 * r + 1);
  j->channel = 0;
  j->scale = scale;
  j->pitch = pitch;
  const size_t len = GfSumLength(r, W);
  j->guideRing = HdrRowRing_CreateU8(mem, r, W);
  j->inputRing = HdrRowRing_CreateI16(mem, r, W);
  i32* in = nullptr;
  i32* co = nullptr;
  vlhdr::GfTakeSumRows(mem, j, r, len, &in, &co);
  j->ringA = HdrRowRing_CreateI32(mem, r, W);
  j->ringB = HdrRowRing_CreateI32(mem, r, W);
  // The allocations are tested together once all have been tried; ReleaseEx then returns those
  // that succeeded.
  if (!j->guideRing || !j->inputRing || !in || !co || !j->ringA || !j->ringB) {
    ReleaseEx(mem, j);
    return nullptr;
  }
  // Comes last because it fills the rings and the sums that were allocated just above.
  HdrGfStreamEx_Prime(j);
  return j;
}

void FetchEx(HdrGfStreamExJob* j, i32 slot, i32 y) {
  HdrRow_FetchClamped(j->guideCh, j->guidePitch, j->planeWidth, 1, 0, j->radius, j->left, j->width, y,
                      j->guideRing[slot]);
  HdrRow_FetchClampedI16(j->inputCh, j->inputPitch, j->planeWidth, 1, 0, j->radius, j->left, j->width, y,
                         j->inputRing[slot]);
}

// Both entry points of the 16-bit form: checks, the input copied when an
// output shares its memory, eight jobs (all or none), the bands.
i32 DriveEx(MemHandle mem, const ImageFrame* guide, const i16* input, i32 radius, const IntRect* region, i16* out,
            i32* out2, i32 scale, i32 pitch, double eps, bool coefForm) {
  if (!guide || !input || !out || (coefForm && !out2) || !guide->pu8Plane[0]) return HDRGFS_ERR_ARG;
  const u32 f = guide->uPixFmt;
  // The guide is read as one byte per pixel from plane 0, so only these formats are accepted.
  if (f != HDR_FMT_NV12 && f != HDR_FMT_NV21 && f != HDR_FMT_GRAY8 && f != HDR_FMT_YUV444_3P) return HDRGFS_ERR_FORMAT;
  const i32 gw = guide->iWidth, gh = guide->iHeight;
  // The radius limit keeps the 32-bit column sums from overflowing, and a pitch below the guide
  // width would make rows run into each other.
  if (radius < 0 || radius > kMaxRadiusEx || gw < 1 || gh < 1 || pitch < gw) return HDRGFS_ERR_ARG;
  const IntRect rg = region ? *region : IntRect{0, 0, gw, gh};
  if (rg.left < 0 || rg.top < 0 || rg.right <= rg.left || rg.bottom <= rg.top || rg.right > gw || rg.bottom > gh)
    return HDRGFS_ERR_ARG;
  // The arrays span rows 0..gh - 1 of gw samples at `pitch`.
  const size_t samples = static_cast<size_t>(pitch) * (gh - 1) + gw;
  const u8* inLo = reinterpret_cast<const u8*>(input);
  const Span inSpan{inLo, inLo + samples * sizeof(i16)};
  const u8* oLo = reinterpret_cast<const u8*>(out);
  // Any overlap with an output forces a copy, since a band could otherwise read input rows that
  // its neighbour has already overwritten with results.
  bool alias = Overlap(inSpan, Span{oLo, oLo + samples * sizeof(i16)});
  if (coefForm) {
    const u8* o2 = reinterpret_cast<const u8*>(out2);
    alias = alias || Overlap(inSpan, Span{o2, o2 + samples * sizeof(i32)});
  }
  i16* copy = nullptr;
  if (alias) {
    copy = static_cast<i16*>(MMemAlloc(mem, samples * sizeof(i16)));
    if (!copy) return HDRGFS_ERR_NOMEM;
    MMemCpy(copy, input, samples * sizeof(i16));
    // Only the local pointer moves to the copy; the jobs created below pick it up from here.
    input = copy;
  }
  IntRect proc[HDRGFS_BANDS], ext[HDRGFS_BANDS];
  BandRects(rg, radius, gh, proc, ext);
  HdrGfStreamExJob* jobs[HDRGFS_BANDS] = {nullptr};
  bool ok = true;
  // All jobs are made before the first band starts, so running out of memory leaves the outputs
  // unwritten.
  for (i32 i = 0; i < HDRGFS_BANDS && ok; ++i) {
    jobs[i] = CreateEx(mem, guide, input, radius, proc[i], ext[i], out, out2, scale, pitch, eps);
    ok = jobs[i] != nullptr;
  }
  if (ok) {
    void* const v[HDRGFS_BANDS] = {jobs[0], jobs[1], jobs[2], jobs[3], jobs[4], jobs[5], jobs[6], jobs[7]};
    // The two forms differ only in the band body; jobs, bands and cleanup are shared.
    RunBands(coefForm ? HdrGfStreamEx_RunBandCoef : HdrGfStreamEx_RunBand, v);
  }
  for (i32 i = 0; i < HDRGFS_BANDS; ++i) ReleaseEx(mem, jobs[i]);
  if (copy) MMemFree(mem, copy);
  return ok ? HDRGFS_OK : HDRGFS_ERR_NOMEM;
}

}  // namespace

extern "C" {

i32 HdrGuidedFilter_ApplyBands(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                               const IntRect* region, ImageFrame* output, double eps) {
  IntRect rg;
  // Also fills rg with the region to process, which is used only once the check has passed.
  const i32 rc = HdrGfStream_CheckArgs(guide, input, output, radius, region, &rg);
  if (rc != HDRGFS_OK) return rc;
  // Bands read input and guide rows of their neighbours while those write
  // their output rows: a plane the output shares is read from a copy.
  const Span outSpan = Plane0Span(output, RowBytes0(output));
  const bool inAlias = Overlap(outSpan, Plane0Span(input, RowBytes0(input)));
  const bool gAlias = Overlap(outSpan, Plane0Span(guide, RowBytes0(guide)));
  ImageFrame inCopy, gCopy;
  // Kept because input may be redirected to its copy, while the test for sharing that copy needs
  // the original plane pointer.
  const ImageFrame* input0 = input;
  u8* inBlock = nullptr;
  u8* gBlock = nullptr;
  if (inAlias) {
    inBlock = CopyPlane0(mem, input, &inCopy);
    if (!inBlock) return HDRGFS_ERR_NOMEM;
    input = &inCopy;
  }
  if (gAlias) {
    gCopy = *guide;
    // The input's copy can stand in for the guide only if both start at the same address with the
    // same pitch and the guide is no taller and no wider in bytes; otherwise it would read rows or
    // bytes that were never copied.
    if (inBlock && guide->pu8Plane[0] == input0->pu8Plane[0] && guide->iPitch[0] == input0->iPitch[0] &&
        guide->iHeight <= input0->iHeight && RowBytes0(guide) <= RowBytes0(input0)) {
      gCopy.pu8Plane[0] = inBlock;  // the input's plane: one copy serves both
    } else {
      gBlock = CopyPlane0(mem, guide, &gCopy);
      if (!gBlock) {
        if (inBlock) MMemFree(mem, inBlock);
        return HDRGFS_ERR_NOMEM;
      }
    }
    guide = &gCopy;
  }
  // The bands are cut from the checked region and widened by the radius within the guide's height.
  IntRect proc[HDRGFS_BANDS], ext[HDRGFS_BANDS];
  BandRects(rg, radius, guide->iHeight, proc, ext);
  HdrGfStreamJob* jobs[HDRGFS_BANDS] = {nullptr};
  bool ok = true;
  for (i32 i = 0; i < HDRGFS_BANDS && ok; ++i) {
    jobs[i] = HdrGfStream_Create(mem, guide, input, radius, &proc[i], &ext[i], output, 0, eps);
    ok = jobs[i] != nullptr;
  }
  if (ok) {
    void* const v[HDRGFS_BANDS] = {jobs[0], jobs[1], jobs[2], jobs[3], jobs[4], jobs[5], jobs[6], jobs[7]};
    RunBands(HdrGfStream_RunBand, v);
  }
  for (i32 i = 0; i < HDRGFS_BANDS; ++i) HdrGfStream_Release(mem, jobs[i]);
  // The copies are freed only after the bands have finished and the jobs that refer to them are
  // released.
  if (gBlock) MMemFree(mem, gBlock);
  if (inBlock) MMemFree(mem, inBlock);
  return ok ? HDRGFS_OK : HDRGFS_ERR_NOMEM;
}

// Sets a job up so that its column sums cover the window of the band's first output row.
void HdrGfStreamEx_Prime(HdrGfStreamExJob* j) {
  const i32 r = j->radius;
  const size_t len = GfSumLength(r, j->proc.right - j->proc.left);
  // Clears four rows of sums at once: sumII, sumIp, sumI and sumP share one block that starts r
  // entries before sumII.
  MMemSet(j->sumII - r, 0, 4 * len * sizeof(i32));
  // These fields must be set before the loop below, because FetchEx takes its pointers, pitches
  // and sizes from them.
  j->guideCh = j->guide->pu8Plane[0];
  j->guidePitch = j->guide->iPitch[0];
  j->inputCh = j->input;
  j->outputCh = j->output;
  j->inputPitch = j->pitch;
  j->outputPitch = j->pitch;
  j->planeWidth = j->guide->iWidth;
  j->planeHeight = j->guide->iHeight;
  j->left = j->proc.left;
  j->top = j->proc.top;
  j->width = j->proc.right - j->proc.left;
  j->height = j->proc.bottom - j->proc.top;
  for (i32 k = -r; k <= r; ++k) {
    // Rows outside the plane repeat the nearest edge row: with top = 0 and r = 2 the slots -2 to 2
    // receive rows 0, 0, 0, 1, 2. Bands further down load real rows of the band above.
    FetchEx(j, k, ClampI32(j->top + k, 0, j->planeHeight - 1));
    const u8* g = j->guideRing[k];
    const i16* p = j->inputRing[k];
    for (i32 i = -r; i < j->width + r; ++i) {
      const i32 I = g[i], P = p[i];
      // Each column sums its 2r + 1 rows on its own, including the r columns on either side that
      // windows at the band's edges reach into.
      j->sumII[i] += I * I;
      j->sumIp[i] += I * P;
      j->sumI[i] += I;
      j->sumP[i] += P;
    }
  }
}

// Filters one band and writes the finished samples. The pass takes three callbacks: one loads the
// next row, one turns window sums into coefficients, and one writes a pixel from the averaged
// coefficients.
void* HdrGfStreamEx_RunBand(void* job) {
  HdrGfStreamExJob* j = static_cast<HdrGfStreamExJob*>(job);
  const i32 N = j->area, maxv = j->sampleMax;
  const double inv = 1.0 / N, eps = j->eps;
  const i32 s1 = j->scale ? 64 : 1, s2 = j->scale ? 10 : 8;
  vlhdr::GfStreamPass(
      j, j->radius, j->inputRing, [j](i32 slot, i32 y) { FetchEx(j, slot, y); },
      [N, maxv, inv, eps](i64 Sp, i64 SI, i64 SIp, i64 SII, i32* A, i32* B) {
        vlhdr::GfCoefDouble(Sp, SI, SIp, SII, N, maxv, inv, eps, A, B);
      },
      [j, s1, s2](i32 o, i32 x, i32 ma, i32 mb) {
        const ptrdiff_t y = j->top + o, col = j->left + x;
        const i32 I = j->guideCh[y * j->guidePitch + col];
        // With scale set, ma carries 10 fractional bits here and mb is raised by 64 to match: ma =
        // 1024, mb = 32 and I = 100 give (102400 + 2048) >> 10 = 102.
        const i32 v = (ma * I + mb * s1) >> s2;
        j->outputCh[y * j->outputPitch + col] = static_cast<i16>(static_cast<u16>(v));
      });
  return nullptr;
}

// Runs the same pass as HdrGfStreamEx_RunBand but stores the averaged coefficients instead of
// applying them to the guide, and computes them in float rather than double.
void* HdrGfStreamEx_RunBandCoef(void* job) {
  HdrGfStreamExJob* j = static_cast<HdrGfStreamExJob*>(job);
  const i32 N = j->area, maxv = j->sampleMax;
  const float inv = 1.0f / static_cast<float>(N), eps = static_cast<float>(j->eps);
  const i32 s1 = j->scale ? 64 : 1;
  vlhdr::GfStreamPass(
      j, j->radius, j->inputRing, [j](i32 slot, i32 y) { FetchEx(j, slot, y); },
      [N, maxv, inv, eps](i64 Sp, i64 SI, i64 SIp, i64 SII, i32* A, i32* B) {
        // A window whose mean input is at or below 0, or at or above sampleMax, counts as flat:
        // the slope is 0 and the offset is 16 times the mean. With N = 9 and Sp = 2295 the mean is
        // 255 and B is 4080.
        if (Sp <= 0 || Sp >= static_cast<i64>(maxv) * N) {
          *A = 0;
          *B = static_cast<i32>((Sp * 16) / N);
          return;
        }
        // The window sums become means, from which variance and covariance follow as mean of
        // products minus product of means.
        const float mI = static_cast<float>(SI) * inv, mp = static_cast<float>(Sp) * inv;
        const float var = static_cast<float>(SII) * inv - mI * mI;
        const float cov = static_cast<float>(SIp) * inv - mI * mp;
        // A positive eps keeps the quotient finite where the guide is constant and pulls weak
        // slopes towards 0. Taking eps as 0 for simplicity, variance 100 and covariance 50 give a
        // = 0.5.
        const float a = cov / (var + eps);
        // With a = 0.5 and means of 100 for the guide and 80 for the input, b = 80 - 50 = 30,
        // stored as 480 in sixteenths. Both limits are tested before the conversion, since
        // converting a float beyond the integer range is undefined in C++.
        const float b = mp - a * mI;
        *A = a > 32.0f ? 32768 : (a < -32.0f ? -32768 : static_cast<i32>(a * 1024.0f));
        *B = b > 4096.0f ? 65536 : (b < -4096.0f ? -65536 : static_cast<i32>(b * 16.0f));
      },
      [j, s1](i32 o, i32 x, i32 ma, i32 mb) {
        const ptrdiff_t k = (j->top + o) * static_cast<ptrdiff_t>(j->pitch) + j->left + x;
        j->output[k] = static_cast<i16>(static_cast<u16>(ma));
        // With scale set the offset grows by 64, which brings sixteenths to the slope's 1024 steps
        // per unit. An offset of 4080 becomes 261120, too large for 16 bits, hence the 32-bit
        // array.
        j->output2[k] = mb * s1;
      });
  return nullptr;
}

i32 HdrGuidedFilter_ApplyEx(MemHandle mem, const ImageFrame* guide, i16* input, i32 radius, const IntRect* region,
                            i16* output, i32 scale, i32 pitch, double eps) {
  // The null second output goes with the false flag: DriveEx requires that array only in the
  // coefficient form.
  return DriveEx(mem, guide, input, radius, region, output, nullptr, scale, pitch, eps, false);
}

i32 HdrGuidedFilter_ApplyExCoef(MemHandle mem, const ImageFrame* guide, i16* input, i32 radius,
                                const IntRect* region, i16* meanA, i32* meanB, i32 scale, i32 pitch, float eps) {
  // Widening eps to double is exact, so the band body gets the caller's float back unchanged when
  // it narrows it again.
  return DriveEx(mem, guide, input, radius, region, meanA, meanB, scale, pitch, static_cast<double>(eps), true);
}

}  // extern "C"
