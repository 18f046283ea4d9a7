/*
 * Runs a grey guided filter over 8-bit samples one channel at a time, and builds the whole-image
 * filters on top of it. HdrGfStream_Create makes a job and primes channel 0, HdrGfStream_RunPass
 * filters the bound channel, and HdrGfStream_Release frees the job. Another channel needs
 * HdrGfStream_Prime before its own pass, as RunOne shows. The row rings and fetchers also serve
 * the colour-guided filter. HdrGuidedFilter_DetailIterate applies the whole-image filter
 * repeatedly on temporary grey frames.
 */
#include "hdr/hdr_gfstream.h"

#include "hdr/hdr_gfstream_pass.h"
#include "hdr/hdr_image.h"
#include "platform/mmem.h"

using vlhdr::ClampI32;
using vlhdr::GfSumLength;

namespace {

// One zeroed block holds the pointer table, padded to a multiple of 8 entries, and then 2r + 2
// rows. For r = 2 and W = 9 that is 6 rows behind 8 table entries, each row 15 elements long, or
// 16 with round8. Table and rows are both handed out shifted by r, so slots run -r..r + 1 and
// columns start at -r. Null for a bad radius or width, or when memory runs out.
template <typename T>
T** CreateRing(MemHandle mem, i32 r, i32 W, bool round8) {
  if (r < 0 || W < 0 || r > HDRGFS_MAX_RADIUS) return nullptr;
  const size_t slots = 2 * static_cast<size_t>(r) + 2;
  const size_t table = (slots + 7) & ~size_t(7);
  size_t len = static_cast<size_t>(W) + 2 * static_cast<size_t>(r) + 2;
  if (round8) len = (len + 7) & ~size_t(7);
  const size_t bytes = table * sizeof(T*) + slots * len * sizeof(T);
  void* block = MMemAlloc(mem, bytes);
  if (!block) return nullptr;
  MMemSet(block, 0, bytes);
  T** tab = static_cast<T**>(block);
  T* rows = reinterpret_cast<T*>(tab + table);
  for (size_t s = 0; s < slots; ++s) tab[s] = rows + s * len + r;
  return tab + r;
}

// Moves pointers, not samples. With r = 1, slots -1..2 holding rows A B C D become B C D A: the
// oldest row's buffer turns into the spare that the next row overwrites.
template <typename T>
void RotateRing(T** ring, i32 r) {
  T* first = ring[-r];
  for (i32 k = -r; k <= r; ++k) ring[k] = ring[k + 1];
  ring[r + 1] = first;
}

// The plane, step and offset of channel c of a frame of format f, and whether
// it is interleaved chroma at half size. False when nothing binds.
bool ChannelOf(u32 f, i32 c, i32* plane, i32* step, i32* offset, i32* divisor) {
  *plane = 0;
  *step = 1;
  *offset = 0;
  *divisor = 1;
  if (c < 0 || c > 2) return false;
  switch (f) {
    case HDR_FMT_NV12:
    case HDR_FMT_NV21:
      // Channel 1 is the first byte of a chroma pair and channel 2 the second, whichever of U and
      // V that is. This is enough because HdrGfStream_CheckArgs requires one format for all three
      // frames.
      if (c > 0) {
        *plane = 1;
        *step = 2;
        *offset = c - 1;
        *divisor = 2;
      }
      return true;
    case HDR_FMT_GRAY8:
      return c == 0;
    case HDR_FMT_YUV444_3P:
      *plane = c;
      return true;
    case 0x201:
    case 0x401:
      *step = 3;
      *offset = c;
      return true;
    default:
      return false;
  }
}

// rr is the radius of the bound channel, which can be smaller than the radius the rings were made
// for. Both fetches use the layout taken from the guide's format.
void FetchRows(HdrGfStreamJob* j, i32 rr, i32 slot, i32 y) {
  HdrRow_FetchClamped(j->guideCh, j->guidePitch, j->planeWidth, j->step, j->offset, rr, j->left, j->width, y,
                      j->guideRing[slot]);
  HdrRow_FetchClamped(j->inputCh, j->inputPitch, j->planeWidth, j->step, j->offset, rr, j->left, j->width, y,
                      j->inputRing[slot]);
}

}  // namespace

void HdrRowRing_Rotate(u8** ring, i32 r) { RotateRing(ring, r); }
void HdrRowRing_Rotate(i16** ring, i32 r) { RotateRing(ring, r); }
void HdrRowRing_Rotate(i32** ring, i32 r) { RotateRing(ring, r); }

extern "C" {

u8** HdrRowRing_CreateU8(MemHandle mem, i32 r, i32 W) { return CreateRing<u8>(mem, r, W, true); }
i32** HdrRowRing_CreateI32(MemHandle mem, i32 r, i32 W) { return CreateRing<i32>(mem, r, W, false); }
i16** HdrRowRing_CreateI16(MemHandle mem, i32 r, i32 W) { return CreateRing<i16>(mem, r, W, true); }

// r must be the radius the ring was created with, as the block starts r entries before the
// returned pointer. The rows lie in the same block, so one call frees them for any element type.
void HdrRowRing_Free(MemHandle mem, void* ring, i32 r) {
  if (ring) MMemFree(mem, static_cast<void**>(ring) - r);
}

// Columns are clamped here but y is not, so the caller must pass a valid row. The clamp counts
// samples before the step is applied, which repeats the channel's own edge sample: with planeWidth
// 4, step 3 and offset 1, column 5 reads byte 3 * 3 + 1 = 10.
void HdrRow_FetchClamped(const u8* plane, i32 pitch, i32 planeWidth, i32 step, i32 offset, i32 r, i32 left, i32 count,
                         i32 y, u8* dst) {
  const u8* row = plane + static_cast<ptrdiff_t>(y) * pitch + offset;
  for (i32 i = -r; i < count + r; ++i)
    dst[i] = row[static_cast<ptrdiff_t>(ClampI32(left + i, 0, planeWidth - 1)) * step];
}

// Here pitch and offset count 16-bit samples, not bytes.
void HdrRow_FetchClampedI16(const i16* plane, i32 pitch, i32 planeWidth, i32 step, i32 offset, i32 r, i32 left,
                            i32 count, i32 y, i16* dst) {
  const i16* row = plane + static_cast<ptrdiff_t>(y) * pitch + offset;
  for (i32 i = -r; i < count + r; ++i)
    dst[i] = row[static_cast<ptrdiff_t>(ClampI32(left + i, 0, planeWidth - 1)) * step];
}

void HdrRow_FetchPlain(const u8* plane, i32 pitch, i32 planeWidth, i32 r, i32 left, i32 count, i32 y, u8* dst) {
  HdrRow_FetchClamped(plane, pitch, planeWidth, 1, 0, r, left, count, y, dst);
}

// Each band takes an equal share of what is left, so heights differ by at most one row and add up
// to rows. Ten rows over four bands, for example, would give 2, 2, 3, 3. With fewer rows than
// bands the first ones are empty.
void HdrGfStream_BandRows(i32 rows, i32 heights[HDRGFS_BANDS]) {
  i32 rest = rows < 0 ? 0 : rows;
  for (i32 i = 0; i < HDRGFS_BANDS; ++i) {
    heights[i] = i + 1 < HDRGFS_BANDS ? rest / (HDRGFS_BANDS - i) : rest;
    rest -= heights[i];
  }
}

// Points the job at one channel and converts the region to that channel's resolution. Returns 0
// when the channel cannot be used; guideCh is then null, which makes HdrGfStream_RunPass do
// nothing.
i32 HdrGfStream_BindChannel(HdrGfStreamJob* j, i32 channel) {
  i32 plane, step, offset, d;
  j->channel = channel;
  const bool ok = j->guide && ChannelOf(j->guide->uPixFmt, channel, &plane, &step, &offset, &d);
  if (!ok) {
    j->guideCh = nullptr;
    j->inputCh = nullptr;
    j->outputCh = nullptr;
    j->width = 0;
    j->height = 0;
    return 0;
  }
  j->divisor = d;
  j->step = step;
  j->offset = offset;
  j->guideCh = j->guide->pu8Plane[plane];
  j->inputCh = j->input->pu8Plane[plane];
  j->outputCh = j->output->pu8Plane[plane];
  j->guidePitch = j->guide->iPitch[plane];
  j->inputPitch = j->input->iPitch[plane];
  j->outputPitch = j->output->iPitch[plane];
  // Half-size chroma rounds down, so the last column or row of an odd frame has no chroma sample
  // of its own here.
  j->planeWidth = j->guide->iWidth / d;
  j->planeHeight = j->guide->iHeight / d;
  // Both edges are divided, not the width: columns 3..8 become 1..4, a width of 3. Regions that
  // share an edge therefore still meet without gap or overlap at half size.
  j->left = j->proc.left / d;
  j->top = j->proc.top / d;
  j->width = j->proc.right / d - j->left;
  j->height = j->proc.bottom / d - j->top;
  if (!j->guideCh || !j->inputCh || !j->outputCh || j->planeWidth < 1 || j->planeHeight < 1) {
    j->guideCh = nullptr;
    j->width = 0;
    j->height = 0;
    return 0;
  }
  return 1;
}

// Rebinds the job and rebuilds the input side for the first row of the region. It must run before
// each pass, since the sums and rings have to match the channel being filtered.
void HdrGfStream_Prime(HdrGfStreamJob* j, i32 channel) {
  const size_t len = GfSumLength(j->radius, j->proc.right - j->proc.left);
  // One clear starting at sumII covers all four input sums. The length comes from the full-size
  // region, as in HdrGfStream_Create, even when the channel has fewer columns.
  MMemSet(j->sumII - j->radius, 0, 4 * len * sizeof(i32));
  const i32 bound = HdrGfStream_BindChannel(j, channel);
  const i32 rr = j->radius / j->divisor;
  // The window shrinks with the channel: radius 16 gives 33 * 33 = 1089 samples at full size and
  // 17 * 17 = 289 on half-size chroma.
  j->area = (2 * rr + 1) * (2 * rr + 1);
  if (!bound || j->width <= 0) return;
  // Fills slots -rr..rr and leaves slot rr + 1 as the spare; rows beyond the plane repeat its
  // first or last row.
  for (i32 k = -rr; k <= rr; ++k) {
    FetchRows(j, rr, k, ClampI32(j->top + k, 0, j->planeHeight - 1));
    const u8* g = j->guideRing[k];
    const u8* p = j->inputRing[k];
    for (i32 i = -rr; i < j->width + rr; ++i) {
      const i32 I = g[i], P = p[i];
      j->sumII[i] += I * I;
      j->sumIp[i] += I * P;
      j->sumI[i] += I;
      j->sumP[i] += P;
    }
  }
}

// Returns a job already primed for channel 0, or null for bad arguments or lack of memory. The
// frames are kept by pointer and must outlive the job.
HdrGfStreamJob* HdrGfStream_Create(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 r,
                                   const IntRect* proc, const IntRect* ext, ImageFrame* output, i32 primeInline,
                                   double eps) {
  (void)primeInline;  // both forms prime through HdrGfStream_Prime
  if (!guide || !input || !output || !proc || r < 0 || r > HDRGFS_MAX_RADIUS) return nullptr;
  // An empty width is refused but an empty height is accepted, a case HdrGfStream_BandRows can
  // produce.
  if (proc->right <= proc->left || proc->bottom < proc->top) return nullptr;
  HdrGfStreamJob* j = static_cast<HdrGfStreamJob*>(MMemAlloc(mem, sizeof(HdrGfStreamJob)));
  if (!j) return nullptr;
  MMemSet(j, 0, sizeof(*j));
  const i32 W = proc->right - proc->left;
  j->guide = guide;
  j->input = input;
  j->output = output;
  j->proc = *proc;
  if (ext) {
    j->ext = *ext;
  } else {
    // Default surroundings: r rows above and below the region, cut at the frame. A region starting
    // at row 10 with r = 16 gets top 0.
    j->ext = IntRect{proc->left, proc->top - r < 0 ? 0 : proc->top - r, proc->right,
                     proc->bottom + r > guide->iHeight ? guide->iHeight : proc->bottom + r};
  }
  // Stays at the full-size value for the job's whole life, because HdrGfStream_Release needs it to
  // find the blocks; passes derive the channel's radius from it.
  j->radius = r;
  j->eps = eps;
  j->sampleMax = 255;
  j->area = (2 * r + 1) * (2 * r + 1);
  // Must not stay zero: if channel 0 cannot be bound, HdrGfStream_BindChannel leaves the divisor
  // alone and HdrGfStream_Prime still divides by it.
  j->divisor = 1;
  j->step = 1;
  const size_t len = GfSumLength(r, W);
  j->guideRing = HdrRowRing_CreateU8(mem, r, W);
  j->inputRing = HdrRowRing_CreateU8(mem, r, W);
  i32* in = nullptr;
  i32* co = nullptr;
  vlhdr::GfTakeSumRows(mem, j, r, len, &in, &co);
  j->ringA = HdrRowRing_CreateI32(mem, r, W);
  j->ringB = HdrRowRing_CreateI32(mem, r, W);
  if (!j->guideRing || !j->inputRing || !in || !co || !j->ringA || !j->ringB) {
    HdrGfStream_Release(mem, j);
    return nullptr;
  }
  HdrGfStream_Prime(j, 0);
  return j;
}

// Hands the sweep to GfStreamPass with three callbacks: fetch a row, turn window sums into A and
// B, and write one pixel. A null or unbound job is ignored.
void HdrGfStream_RunPass(HdrGfStreamJob* j, i32 truncateEps) {
  if (!j || !j->guideCh) return;
  const i32 rr = j->radius / j->divisor;
  const i32 N = j->area, maxv = j->sampleMax;
  const double inv = 1.0 / N;
  // With truncateEps set, the fraction of eps is dropped: 2.75 works as 2.
  const double eps = truncateEps ? static_cast<double>(static_cast<i64>(j->eps)) : j->eps;
  const ptrdiff_t step = j->step;
  vlhdr::GfStreamPass(
      j, rr, j->inputRing, [j, rr](i32 slot, i32 y) { FetchRows(j, rr, slot, y); },
      [N, maxv, inv, eps](i64 Sp, i64 SI, i64 SIp, i64 SII, i32* A, i32* B) {
        vlhdr::GfCoefDouble(Sp, SI, SIp, SII, N, maxv, inv, eps, A, B);
      },
      [j, step](i32 o, i32 x, i32 ma, i32 mb) {
        const ptrdiff_t y = j->top + o, col = (j->left + x) * step + j->offset;
        // The guide sample comes straight from the frame and is read before the store below, which
        // matters when guide and output share a plane.
        const i32 I = j->guideCh[y * j->guidePitch + col];
        const i32 v = (ma * I + 64 * mb) >> 10;
        j->outputCh[y * j->outputPitch + col] = static_cast<u8>(ClampI32(v, 0, 255));
      });
}

// Thread-entry form of the pass, with eps cut to an integer, whereas the whole-image filters keep
// its fraction.
void* HdrGfStream_RunBand(void* job) {
  HdrGfStream_RunPass(static_cast<HdrGfStreamJob*>(job), 1);
  return nullptr;
}

// Also cleans up after a failed HdrGfStream_Create. sumII and sumA each head a block of sum rows,
// so freeing those two releases the other sums as well.
void HdrGfStream_Release(MemHandle mem, HdrGfStreamJob* j) {
  if (!j) return;
  const i32 r = j->radius;
  HdrRowRing_Free(mem, j->guideRing, r);
  HdrRowRing_Free(mem, j->inputRing, r);
  if (j->sumII) MMemFree(mem, j->sumII - r);
  if (j->sumA) MMemFree(mem, j->sumA - r);
  HdrRowRing_Free(mem, j->ringA, r);
  HdrRowRing_Free(mem, j->ringB, r);
  MMemFree(mem, j);
}

// Shared argument check; writes the region to use into rg, the whole guide when region is null.
// Only plane 0 is checked for presence, so callers that touch other planes must test those
// themselves.
i32 HdrGfStream_CheckArgs(const ImageFrame* guide, const ImageFrame* input, const ImageFrame* output, i32 radius,
                          const IntRect* region, IntRect* rg) {
  if (!guide || !input || !output || !guide->pu8Plane[0] || !input->pu8Plane[0] || !output->pu8Plane[0])
    return HDRGFS_ERR_ARG;
  if (radius < 0 || radius > HDRGFS_MAX_RADIUS || guide->iWidth < 1 || guide->iHeight < 1) return HDRGFS_ERR_ARG;
  i32 plane, step, offset, d;
  // Used purely as a format test: a format whose channel 0 cannot be described is refused.
  if (!ChannelOf(guide->uPixFmt, 0, &plane, &step, &offset, &d)) return HDRGFS_ERR_FORMAT;
  if (input->uPixFmt != guide->uPixFmt || output->uPixFmt != guide->uPixFmt) return HDRGFS_ERR_FORMAT;
  if (input->iWidth < guide->iWidth || input->iHeight < guide->iHeight || output->iWidth < guide->iWidth ||
      output->iHeight < guide->iHeight)
    return HDRGFS_ERR_ARG;
  *rg = region ? *region : IntRect{0, 0, guide->iWidth, guide->iHeight};
  if (rg->left < 0 || rg->top < 0 || rg->right <= rg->left || rg->bottom <= rg->top || rg->right > guide->iWidth ||
      rg->bottom > guide->iHeight)
    return HDRGFS_ERR_ARG;
  return HDRGFS_OK;
}

namespace {
// Filters the region on the calling thread with a single job.
i32 RunOne(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius, const IntRect& rg,
           ImageFrame* output, double eps, bool allChannels) {
  HdrGfStreamJob* j = HdrGfStream_Create(mem, guide, input, radius, &rg, &rg, output, 1, eps);
  if (!j) return HDRGFS_ERR_NOMEM;
  HdrGfStream_RunPass(j, 0);
  if (allChannels) {
    for (i32 c = 1; c <= 2; ++c) {
      // Each channel writes only its own bytes, so when output and input are the same frame the
      // later channels still read unfiltered samples.
      HdrGfStream_Prime(j, c);
      HdrGfStream_RunPass(j, 0);
    }
  }
  HdrGfStream_Release(mem, j);
  return HDRGFS_OK;
}
}  // namespace

i32 HdrGuidedFilter_ApplyWhole(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                               const IntRect* region, ImageFrame* output, double eps) {
  IntRect rg;
  const i32 rc = HdrGfStream_CheckArgs(guide, input, output, radius, region, &rg);
  if (rc != HDRGFS_OK) return rc;
  return RunOne(mem, guide, input, radius, rg, output, eps, false);
}

i32 HdrGuidedFilter_ApplyAllChannels(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                                     const IntRect* region, ImageFrame* output) {
  IntRect rg;
  const i32 rc = HdrGfStream_CheckArgs(guide, input, output, radius, region, &rg);
  if (rc != HDRGFS_OK) return rc;
  if (guide->uPixFmt == HDR_FMT_GRAY8) return HDRGFS_ERR_FORMAT;  // one channel only
  // The chroma channels' planes must be there in all three frames.
  const u32 f = guide->uPixFmt;
  // Packed formats keep all three channels in plane 0; the interleaved ones add one chroma plane.
  const i32 planes = f == HDR_FMT_YUV444_3P ? 3 : (f == 0x201 || f == 0x401 ? 1 : 2);
  for (i32 p = 1; p < planes; ++p)
    if (!guide->pu8Plane[p] || !input->pu8Plane[p] || !output->pu8Plane[p]) return HDRGFS_ERR_ARG;
  return RunOne(mem, guide, input, radius, rg, output, 4.0, true);
}

// The image is its own guide, and sigma sets how strong an edge must be to survive. Channel 0
// alone is filtered; the rest of the output is a copy of the image.
i32 HdrGuidedFilter_SelfSmooth(MemHandle mem, const ImageFrame* image, i32 radius, i32 sigma, const IntRect* region,
                               ImageFrame* output) {
  IntRect rg;
  i32 rc = HdrGfStream_CheckArgs(image, image, output, radius, region, &rg);
  if (rc != HDRGFS_OK) return rc;
  // A quarter of sigma squared, rounded down: sigma 5 gives 25 >> 2 = 6, and sigma 1 gives 0.
  // Widening first keeps the square from overflowing 32 bits.
  const i64 eps = (static_cast<i64>(sigma) * sigma) >> 2;
  // The job first, so a failed allocation leaves the output as it was.
  HdrGfStreamJob* j = HdrGfStream_Create(mem, image, image, radius, &rg, &rg, output, 1, static_cast<double>(eps));
  if (!j) return HDRGFS_ERR_NOMEM;
  // The pass writes only channel 0 inside the region, so the remaining samples must come from this
  // copy. When plane 0 is shared there is nothing to bring over.
  if (output != image && output->pu8Plane[0] != image->pu8Plane[0]) {
    rc = HdrImage_Copy(output, image);
    if (rc != HDRIMG_OK) {
      HdrGfStream_Release(mem, j);
      return rc;
    }
    // The copy changed nothing the primed rows hold: they were read from the image.
  }
  HdrGfStream_RunPass(j, 0);
  HdrGfStream_Release(mem, j);
  return HDRGFS_OK;
}

namespace {

// Rows of w bytes between planes of their own pitches.
void CopyPlaneRows(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 w, i32 h) {
  for (i32 y = 0; y < h; ++y)
    MMemCpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
            static_cast<size_t>(w));
}

// Presents plane k as a grey frame of its own. The view borrows the pixels and must not be freed;
// a size other than w x h or a pitch below w is refused.
bool PlaneView(const ImageFrame* f, i32 k, i32 w, i32 h, ImageFrame* view) {
  if (!f || f->iWidth != w || f->iHeight != h) return false;
  const u32 fmt = f->uPixFmt;
  // Plane k must be a full-size grey plane: plane 0 of the formats whose
  // plane 0 is luma or grey, planes 1 and 2 of the three full planes only.
  const bool ok = k == 0
                      ? (fmt == HDR_FMT_GRAY8 || fmt == HDR_FMT_YUV444_3P || fmt == HDR_FMT_NV12 || fmt == HDR_FMT_NV21)
                      : fmt == HDR_FMT_YUV444_3P;
  if (!ok || !f->pu8Plane[k] || f->iPitch[k] < w) return false;
  *view = ImageFrame{};
  view->uPixFmt = HDR_FMT_GRAY8;
  view->iWidth = w;
  view->iHeight = h;
  view->pu8Plane[0] = f->pu8Plane[k];
  view->iPitch[0] = f->iPitch[k];
  return true;
}

}  // namespace

// Repeatedly smooths base under the guidance of src and adds back 8/10 of the detail that src
// loses in the same filter. With no iterations dst receives a copy of base.
i32 HdrGuidedFilter_DetailIterate(MemHandle mem, const ImageFrame* src, const ImageFrame* base, ImageFrame* dst,
                                  i32 iterations, i32 k, double eps) {
  if (!src || !base || !dst || k < 0 || k > 2) return HDRGFS_ERR_ARG;
  const i32 w = src->iWidth, h = src->iHeight;
  ImageFrame S, B, D;
  if (w < 1 || h < 1 || !PlaneView(src, k, w, h, &S) || !PlaneView(base, k, w, h, &B) || !PlaneView(dst, k, w, h, &D))
    return HDRGFS_ERR_ARG;
  ImageFrame* g0 = nullptr;
  ImageFrame* g = nullptr;
  ImageFrame* cur = nullptr;
  i32 rc = HDRGFS_OK;
  if (HdrImage_Create(&g0, w, h, HDR_FMT_GRAY8, mem) != HDRIMG_OK ||
      HdrImage_Create(&g, w, h, HDR_FMT_GRAY8, mem) != HDRIMG_OK ||
      HdrImage_Create(&cur, w, h, HDR_FMT_GRAY8, mem) != HDRIMG_OK)
    rc = HDRGFS_ERR_NOMEM;
  // The smoothed source does not change between iterations, so it is computed once.
  if (rc == HDRGFS_OK) rc = HdrGuidedFilter_ApplyWhole(mem, &S, &S, 16, nullptr, g0, eps);
  if (rc == HDRGFS_OK) {
    CopyPlaneRows(cur->pu8Plane[0], cur->iPitch[0], B.pu8Plane[0], B.iPitch[0], w, h);
    for (i32 it = 0; it < iterations && rc == HDRGFS_OK; ++it) {
      // Reads cur and writes g, keeping the two apart because cur is rebuilt from g afterwards and
      // feeds the next iteration.
      rc = HdrGuidedFilter_ApplyWhole(mem, &S, cur, 16, nullptr, g, eps);
      if (rc != HDRGFS_OK) break;
      for (i32 y = 0; y < h; ++y) {
        const u8* gs = g->pu8Plane[0] + static_cast<ptrdiff_t>(y) * g->iPitch[0];
        const u8* g0s = g0->pu8Plane[0] + static_cast<ptrdiff_t>(y) * g0->iPitch[0];
        const u8* ss = S.pu8Plane[0] + static_cast<ptrdiff_t>(y) * S.iPitch[0];
        u8* cs = cur->pu8Plane[0] + static_cast<ptrdiff_t>(y) * cur->iPitch[0];
        // For g = 200, S = 250 and g0 = 150 the sum is (2000 + 2000 - 1200) / 10 = 280, stored as
        // 255; its low byte alone would be 24.
        for (i32 x = 0; x < w; ++x) {
          // Detail 8 (S - g0) / 10 on top of g: saturated, since a byte of
          // the low 8 bits would turn a bright overshoot dark.
          const i32 q = (10 * gs[x] + 8 * ss[x] - 8 * g0s[x]) / 10;
          cs[x] = static_cast<u8>(ClampI32(q, 0, 255));
        }
      }
    }
  }
  // dst is written only here, after all reads of src and base, so it may share their planes, and a
  // failure leaves it unchanged.
  if (rc == HDRGFS_OK) CopyPlaneRows(D.pu8Plane[0], D.iPitch[0], cur->pu8Plane[0], cur->iPitch[0], w, h);
  HdrImage_Free(&cur, mem);
  HdrImage_Free(&g, mem);
  HdrImage_Free(&g0, mem);
  return rc;
}

}  // extern "C"
