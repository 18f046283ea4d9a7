// The front end's process driver and its threaded output merge.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "face/face_types.h"
#include "hdr/hdr_cropresize.h"
#include "hdr/hdr_image.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/ghost/hdr_exposure_weights.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "hdrfront/hdr_front_mem.h"
#include "hdrfront/merge/hdr_merge.h"
#include "hdrfront/merge/hdr_merge_501.h"
#include "hdrfront/merge/hdr_merge_601.h"
#include "hdrfront/merge/hdr_merge_603.h"
#include "hdrfront/merge/hdr_merge_803.h"
#include "hdrfront/merge/hdr_merge_bayer.h"
#include "hdrfront/output/hdr_fine_maps.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/hdr_slot_rows.h"
#include "hdrfront/output/hdr_warp_grids.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "hdrfront/tone/hdr_tone_tables.h"
#include "hdrpipe/hdr_thread.h"
#include "platform/mmem.h"


// Shared by the eight merge threads: the caller's callback is called by one
// thread at a time, and once it answers 6 every band still to run stops.
struct HdrFrontMergeSync {
  std::mutex lock;
  // Atomic because bands read it before taking the lock; it only goes from 0 to 1 within one
  // merge, so a stop is never taken back.
  std::atomic<int> stopped{0};
  // Must be non-null whenever a worker is given this struct, since SerialProgress calls it without
  // a test; HdrFront_MergeOutput passes no sync at all when the caller has no callback.
  HdrProgressFn progress = nullptr;
  void* user = nullptr;
};

namespace {

using vlfront::FreeBlock;

// Stands in for the caller's callback inside the bands, with the sync struct travelling as the
// user pointer. The flag is tested twice: once to leave without waiting for the lock, and again
// under it, because another band may have been told to stop while this one waited. Without the
// second test the caller's callback could be called again after it had answered stop.
i32 SerialProgress(u32 value, i32 reserved, void* user) {
  HdrFrontMergeSync* s = static_cast<HdrFrontMergeSync*>(user);
  if (s->stopped.load()) return HDRF_STOPPED;
  std::lock_guard<std::mutex> g(s->lock);
  if (s->stopped.load()) return HDRF_STOPPED;
  const i32 r = s->progress(value, reserved, s->user);
  if (r == HDRF_STOPPED) s->stopped.store(1);
  return r;
}

// Turns the four raw words into a named row job: word 0 is the band index, then the first row, the
// end row and an offset. The last three are read back as signed values.
vlfront::HdrRowJob JobOf(const u32 job[4]) {
  vlfront::HdrRowJob j;
  j.index = job[0];
  j.firstRow = static_cast<i32>(job[1]);
  j.endRow = static_cast<i32>(job[2]);
  j.offset = static_cast<i32>(job[3]);
  return j;
}

// Plane lists of the frames in frame order (absent frames null).
struct PlaneLists {
  u8* p[3][3] = {};
  u32 gains[3] = {};
};

// Gathers the plane pointers indexed by plane first and frame second, so l.p[1] is the list of
// second planes of the frames. The frame count is clamped to 0..3 to stay inside the arrays, while
// the three gains are copied whatever the count.
PlaneLists ListsOf(const HdrFrontContext* ctx, const ImageFrame* frames) {
  PlaneLists l;
  const i32 n = std::min(std::max(ctx->iFrameCount, 0), 3);
  for (i32 k = 0; k < n; ++k)
    for (int p = 0; p < 3; ++p) l.p[p][k] = frames[k].pu8Plane[p];
  for (int k = 0; k < 3; ++k) l.gains[k] = static_cast<u32>(ctx->aiExpGain[k]);
  return l;
}

// Block alignment of the driver's own buffers.
constexpr size_t kAlign = 64;

// Rounds up to a multiple of kAlign; the mask works only because kAlign is a power of two. 64
// stays 64, 65 becomes 128 and 0 stays 0.
inline size_t Up(size_t b) { return (b + kAlign - 1) & ~(kAlign - 1); }

using vlfront::HdrNeutralGrids;
using vlfront::HdrSlotCarve;

// The thread's own return value carries nothing; the outcome of the band travels back in the
// worker record's status field.
void* MergeThreadMain(void* p) {
  HdrFront_MergeRowsTask(static_cast<HdrFrontMergeWorker*>(p));
  return nullptr;
}

// Bytes of each merge thread's memory manager: the passes' own row buffers
// (18 per pixel of width) and the band's slot rows.
size_t ManagerBytes(const HdrFrontContext* ctx, i32 W) {
  return 18 * static_cast<size_t>(W) + vlfront::HdrFront_SlotBytes(ctx, W) + 4096;
}

// A frame of frames[0]'s format and pitches holding a copy of src.
bool MakeTarget(MemHandle mem, const ImageFrame* src, ImageFrame* t, u8** block) {
  // Builds the frame that the bands write into. It starts as a full copy of src, so samples that
  // no band writes keep the source's content. On success the caller owns *block and must free it;
  // t itself owns nothing.
  i32 heights[3] = {0, 0, 0}, planes = 0;
  if (HdrImage_PlaneLayout(src, heights, &planes) != 0 || planes < 1 || planes > 3) return false;
  size_t off[3] = {0, 0, 0}, total = 0;
  for (i32 p = 0; p < planes; ++p) {
    off[p] = total;
    // Each plane starts on a 64-byte multiple from the block's start. With pitch 100 and heights
    // 50 and 25, the first plane takes 5000 bytes rounded to 5056, the second starts at 5056 and
    // takes 2500 rounded to 2560, for a total of 7616.
    total += Up(static_cast<size_t>(src->iPitch[p]) * heights[p]);
  }
  *block = static_cast<u8*>(MMemAlloc(mem, total + 1));
  if (!*block) return false;
  *t = *src;
  // The header was copied from src, so every plane pointer has to be replaced; one left over would
  // make the target write into the source's memory. Planes beyond the layout become null.
  for (i32 p = 0; p < 4; ++p) t->pu8Plane[p] = p < planes ? *block + off[p] : nullptr;
  for (i32 p = 0; p < planes; ++p)
    for (i32 r = 0; r < heights[p]; ++r)
      std::memcpy(t->pu8Plane[p] + static_cast<size_t>(r) * src->iPitch[p],
                  src->pu8Plane[p] + static_cast<size_t>(r) * src->iPitch[p], static_cast<size_t>(src->iPitch[p]));
  return true;
}

}  // namespace

// Runs the merge in eight bands, one thread each, into a private frame that replaces
// frames[iRefIdx] only when every band succeeded. Everything attached to the context here is
// shared by the bands, so it is set up before the first thread starts and taken down after the
// last one is joined.
extern "C" i32 HdrFront_MergeOutput(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
               ImageFrame* outFrames, i32 outCount, uintptr_t option, HdrProgressFn progress, void* user) {
  // The reference index is checked against the clamped frame count because it indexes frames
  // directly further down.
  if (!ctx || !frames || ctx->iRefIdx < 0 || ctx->iRefIdx >= std::min(std::max(ctx->iFrameCount, 0), 3))
    return HDRF_ERR_ARG;
  const i32 W = frames[0].iWidth, H = frames[0].iHeight;
  // The fine-map fields come first: the bands' slot rows follow the mode.
  vlfront::HdrFineMaps fine;
  if (!vlfront::HdrFront_AttachFineMaps(mem, ctx, frames, frameCount, &fine)) return HDRF_ERR_NOMEM;
  // Rounding the slice keeps the start of each manager's share at a multiple of 64 bytes from the
  // start of the block.
  const size_t slice = Up(ManagerBytes(ctx, W));
  u8* block = static_cast<u8*>(MMemAlloc(mem, 8 * slice));
  if (!block) {
    vlfront::HdrFront_DetachFineMaps(mem, ctx, &fine);
    return HDRF_ERR_NOMEM;
  }
  MemHandle managers[8] = {};
  // One manager per band, each over its own slice, so no two bands allocate from the same one. The
  // managers live inside block and must be destroyed before it is freed.
  for (int i = 0; i < 8; ++i) managers[i] = MMemMgrCreate(block + i * slice, slice);
  HdrNeutralGrids ng;
  vlfront::HdrWarpLoan loan;
  ImageFrame target{};
  u8* targetBlock = nullptr;
  // From here on failures are only recorded in status, and each later step is skipped once it is
  // set. That way all paths run through the single teardown at the end.
  i32 status = HDRF_OK;
  for (int i = 0; i < 8; ++i)
    if (!managers[i]) status = HDRF_ERR_NOMEM;
  // Frames A and B are warped by the alignment's grids; a frame without
  // grids gets the neutral (no-displacement) field.
  if (status == HDRF_OK) vlfront::HdrFront_LendWarpGrids(ctx, W, H, &loan);
  if (status == HDRF_OK && !vlfront::HdrFront_AttachNeutralGrids(mem, ctx, W, H, &ng)) status = HDRF_ERR_NOMEM;
  if (status == HDRF_OK && !MakeTarget(mem, &frames[ctx->iRefIdx], &target, &targetBlock)) status = HDRF_ERR_NOMEM;
  if (status == HDRF_OK) {
    // The bands write through the context's output pointers, so these are pointed at the private
    // frame for the duration of the merge. The reference frame, which is also an input, thus stays
    // unchanged while bands still read from it.
    u8* savedOut[3] = {ctx->outLuma, ctx->outChroma, ctx->outChromaV};
    ctx->outLuma = target.pu8Plane[0];
    ctx->outChroma = target.pu8Plane[1];
    ctx->outChromaV = target.pu8Plane[2];
    HdrFrontMergeSync sync;
    sync.progress = progress;
    sync.user = user;
    u32 jobs[8][4];
    HdrFrontMergeWorker rec[8];
    for (int i = 0; i < 8; ++i) {
      // Splits the work into eight parts; HdrFront_MergeRowsTask later takes word 0 of the job as
      // the slot number, so two bands must not share it.
      HdrFront_SplitRows(ctx, jobs[i], i, 8);
      rec[i] = HdrFrontMergeWorker{managers[i], ctx, frames, reserved, frameCount, outFrames, outCount, option,
                                   progress, user, jobs[i], HDRF_OK, progress ? &sync : nullptr};
    }
    u64 threads[8] = {};
    // The records, jobs and sync struct are on this stack frame. Each thread holds pointers into
    // them, so this block must not be left before all started threads have been waited for.
    for (int i = 0; i < 8; ++i) threads[i] = SyncThread_Create(MergeThreadMain, &rec[i]);
    // A band whose thread did not start runs here.
    for (int i = 0; i < 8; ++i)
      if (!threads[i]) HdrFront_MergeRowsTask(&rec[i]);
    for (int i = 0; i < 8; ++i) {
      if (!threads[i]) continue;
      SyncThread_Wait(threads[i], -1);
      SyncThread_Close(threads[i]);
    }
    // Takes the first failure in band order, not in order of time: if bands 2 and 5 both fail,
    // band 2's status is reported.
    for (int i = 0; i < 8 && status == HDRF_OK; ++i) status = rec[i].status;
    // A stop asked for by the caller outranks any band's error, and also holds when every band had
    // already finished without one.
    if (sync.stopped.load()) status = HDRF_STOPPED;
    // Restored on failure too, because target's memory is freed below and the context must not
    // keep pointers into it.
    ctx->outLuma = savedOut[0];
    ctx->outChroma = savedOut[1];
    ctx->outChromaV = savedOut[2];
    // Only a complete merge reaches the caller's frame; after an error or a stop this copy is
    // skipped and the private frame is thrown away.
    if (status == HDRF_OK) HdrImage_Copy(&frames[ctx->iRefIdx], &target);
  }
  FreeBlock(mem, targetBlock);
  if (ng.block) vlfront::HdrFront_DetachNeutralGrids(mem, ctx, &ng);
  // Teardown runs in the reverse order of the setup. This call is also made when the grids were
  // never lent, so it relies on a default-built loan meaning that there is nothing to return.
  vlfront::HdrFront_ReturnWarpGrids(ctx, &loan);
  for (int i = 0; i < 8; ++i)
    if (managers[i]) MMemMgrDestroy(managers[i]);
  FreeBlock(mem, block);
  vlfront::HdrFront_DetachFineMaps(mem, ctx, &fine);
  return status;
}

namespace {

// Progress step of the driver: + 5 and the callback; true when it stops.
bool Report(HdrFrontContext* ctx, HdrProgressFn progress, void* user) {
  if (!progress) return false;
  ctx->uProgress += 5;
  return progress(ctx->uProgress, 0, user) == HDRF_STOPPED;
}

// Releases the context's buffers and passes the status through unchanged. HdrFront_Process also
// uses it as its normal exit, so st may well be HDRF_OK.
i32 Fail(MemHandle mem, HdrFrontContext* ctx, i32 st) {
  HdrFront_ReleaseBuffers(mem, ctx);
  return st;
}

// Step 2: the face boxes (clamped to the work frame) and the smallest face
// mean of the darkest work frame.
i32 FaceBoxes(MemHandle mem, HdrFrontContext* ctx) {
  const ImageFrame* work = ctx->apWorkFrame[0];
  if (!work) return HDRF_ERR_ARG;
  const i32 W = work->iWidth, H = work->iHeight;
  HdrImage_Free(&ctx->pFaceBoxMask, mem);
  if (HdrImage_Create(&ctx->pFaceBoxMask, W, H, 0x701, mem) != 0 || !ctx->pFaceBoxMask) return HDRF_ERR_NOMEM;
  ImageFrame* m = ctx->pFaceBoxMask;
  // The mask is created and cleared before the faces are looked at, so a picture without faces
  // still leaves a valid all-zero mask. In that case uFaceMinLuma is not touched.
  std::memset(m->pu8Plane[0], 0, static_cast<size_t>(m->iPitch[0]) * H);
  const FaceInfo* faces = ctx->pFaceInfo;
  if (!faces || faces->count <= 0 || !faces->rects) return HDRF_OK;
  const i32 dark = std::min(std::max(ctx->iDarkIdx, 0), 2);
  // The darkest frame supplies the brightness values, with work frame 0 as the fallback when that
  // entry is null. The boxes are clamped to the size of frame 0, so both frames need the same
  // dimensions.
  const ImageFrame* lumaFrame = ctx->apWorkFrame[dark] ? ctx->apWorkFrame[dark] : work;
  u32 least = 255;
  for (i32 f = 0; f < faces->count; ++f) {
    const IntRect& r = faces->rects[f];
    // Clamping to 0..W and 0..H makes the far edges exclusive limits. With W = 40, a box from -10
    // to 50 becomes l = 0 and rr = 40, which covers 40 columns. An inverted or outlying box ends
    // up with rr <= l or b <= t and marks nothing.
    const i32 l = std::min(std::max(r.left, 0), W), t = std::min(std::max(r.top, 0), H);
    const i32 rr = std::min(std::max(r.right, 0), W), b = std::min(std::max(r.bottom, 0), H);
    u64 sum = 0, n = 0;
    for (i32 y = t; y < b; ++y) {
      if (rr <= l) break;
      // Overlapping boxes simply merge in the mask, but each face still sums all its own pixels
      // for its mean.
      std::memset(m->pu8Plane[0] + static_cast<size_t>(y) * m->iPitch[0] + l, 255, static_cast<size_t>(rr - l));
      const u8* row = lumaFrame->pu8Plane[0] + static_cast<size_t>(y) * lumaFrame->iPitch[0];
      for (i32 x = l; x < rr; ++x) sum += row[x];
      n += static_cast<u64>(rr - l);
    }
    // Adding half of n rounds to nearest: a sum of 301 over 2 pixels gives 302 / 2 = 151, where
    // plain division gives 150.
    const u32 mean = n ? static_cast<u32>((sum + n / 2) / n) : 0u;
    least = std::min(least, mean);
  }
  ctx->uFaceMinLuma = least;
  return HDRF_OK;
}

}  // namespace

extern "C" {

// Maps a pixel format to the merge family that the row functions below switch on. A family here
// does not mean that each of them handles it: each has its own default for those it does not
// serve.
i32 HdrFront_MergeFamily(u32 format) {
  switch (format) {
    case 0x801:
    case 0x802:
      return HDRM_FAMILY_801;
    case 0x803:
      return HDRM_FAMILY_803;
    case 0x501:
      return HDRM_FAMILY_501;
    case 0x601:
    case 0x605:
      return HDRM_FAMILY_601;
    case 0x603:
      return HDRM_FAMILY_603;
    case 0xD01:
    case 0xD02:
    case 0xD03:
    case 0xD04:
      return HDRM_FAMILY_BAYER;
    default:
      return HDRM_FAMILY_NONE;
  }
}

// Merges one band by handing it to its family's routine. Size, pitches and format are taken from
// frames[0] for all frames, so the frames must share them. A family without a case here, such as
// 603, is an error, unlike in HdrFront_ApplyRows16.
i32 HdrFront_MergeRows(MemHandle mem, u32 job[4], HdrFrontContext* ctx, ImageFrame* frames, HdrProgressFn progress,
                       void* user) {
  (void)mem;
  if (!job || !ctx || !frames) return HDRF_ERR_ARG;
  const vlfront::HdrRowJob j = JobOf(job);
  const ImageFrame& f = frames[0];
  PlaneLists l = ListsOf(ctx, frames);
  const i32* shift = &ctx->aiShift[0][0];
  const HdrWorkRect* rect = &ctx->stFullRect;
  switch (HdrFront_MergeFamily(f.uPixFmt)) {
    case HDRM_FAMILY_801:
      return HdrGain_Merge801(&j, ctx, l.p[0], f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], rect, l.gains,
                              shift, progress, user, 21, ctx->iToneLevel);
    case HDRM_FAMILY_803:
      return HdrGain_Merge803(&j, ctx, l.p[0], f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], rect, l.gains,
                              shift, progress, user, 21, ctx->iToneLevel);
    case HDRM_FAMILY_501:
      return HdrGain_Merge501(&j, ctx, l.p[0], f.iWidth, f.iHeight, f.iPitch[0], rect, l.gains, shift, progress,
                              user, ctx->iToneLevel);
    case HDRM_FAMILY_601:
      // The 8-bit merge serves I420 only; YV12 is merged by the 16-bit pass.
      if (f.uPixFmt != 0x601) return HDRF_ERR_FORMAT;
      return HdrGain_Merge601(&j, ctx, l.p[0], f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], l.p[2],
                              f.iPitch[2], rect, l.gains, shift, progress, user, ctx->iToneLevel);
    case HDRM_FAMILY_BAYER: {
      // Bayer samples are handled as 16-bit values, and only plane 0 of each frame is passed;
      // entries past the frame count stay null.
      u16* planes[3] = {reinterpret_cast<u16*>(l.p[0][0]), reinterpret_cast<u16*>(l.p[0][1]),
                        reinterpret_cast<u16*>(l.p[0][2])};
      return HdrGain_MergeBayer(mem, &j, ctx, planes, f.iWidth, f.iHeight, f.iPitch[0], rect, nullptr, nullptr,
                                progress, user);
    }
    default:
      return HDRF_ERR_FORMAT;
  }
}

// The counterpart of HdrFront_MergeRows that also takes the frame count and serves the 603 family
// and both 601 formats. Bayer and unknown formats return HDRF_OK with no work done, so success
// here does not prove that rows were processed.
i32 HdrFront_ApplyRows16(MemHandle mem, u32 job[4], HdrFrontContext* ctx, ImageFrame* frames,
                         HdrProgressFn progress, void* user) {
  (void)mem;
  if (!job || !ctx || !frames) return HDRF_ERR_ARG;
  const vlfront::HdrRowJob j = JobOf(job);
  const ImageFrame& f = frames[0];
  PlaneLists l = ListsOf(ctx, frames);
  const i32* shift = &ctx->aiShift[0][0];
  const HdrWorkRect* rect = &ctx->stFullRect;
  const i32 n = ctx->iFrameCount;
  switch (HdrFront_MergeFamily(f.uPixFmt)) {
    case HDRM_FAMILY_801:
      return HdrGain_Apply801(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], rect,
                              l.gains, shift, progress, user);
    case HDRM_FAMILY_803:
      return HdrGain_Apply803(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], rect,
                              l.gains, shift, progress, user);
    case HDRM_FAMILY_501:
      return HdrGain_Apply501(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], rect, l.gains, shift, progress,
                              user);
    case HDRM_FAMILY_601:
      // YV12 runs with its second plane in the first chroma role.
      return HdrGain_Apply601(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], l.p[2],
                              f.iPitch[2], rect, l.gains, shift, progress, user);
    case HDRM_FAMILY_603:
      return HdrGain_Merge603(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], l.p[2],
                              f.iPitch[2], rect, l.gains, shift, progress, user);
    default:
      return HDRF_OK;
  }
}

// Runs the band-row saving of the 801, 803, 501 and 601 families. Other formats return HDRF_OK at
// once, without advancing the progress or calling the callback.
i32 HdrFront_SaveBandRowsJob(MemHandle mem, u32 job[4], HdrFrontContext* ctx, ImageFrame* frames,
                             HdrProgressFn progress, void* user) {
  (void)mem;
  if (!job || !ctx || !frames) return HDRF_ERR_ARG;
  const vlfront::HdrRowJob j = JobOf(job);
  const ImageFrame& f = frames[0];
  PlaneLists l = ListsOf(ctx, frames);
  const i32* shift = &ctx->aiShift[0][0];
  const HdrWorkRect* rect = &ctx->stFullRect;
  const i32 n = ctx->iFrameCount;
  i32 st;
  switch (HdrFront_MergeFamily(f.uPixFmt)) {
    case HDRM_FAMILY_801:
      st = HdrGain_SaveBandRows801(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], rect,
                                   l.gains, shift, progress, user);
      break;
    case HDRM_FAMILY_803:
      st = HdrGain_SaveBandRows803(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], rect,
                                   l.gains, shift, progress, user);
      break;
    case HDRM_FAMILY_501:
      st = HdrGain_SaveBandRows501(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], rect, l.gains, shift,
                                   progress, user);
      break;
    case HDRM_FAMILY_601:
      st = HdrGain_SaveBandRows601(&j, ctx, l.p[0], n, f.iWidth, f.iHeight, f.iPitch[0], l.p[1], f.iPitch[1], l.p[2],
                                   f.iPitch[2], rect, l.gains, shift, progress, user);
      break;
    default:
      return HDRF_OK;
  }
  if (st != HDRF_OK) return st;
  if (progress) {
    // The five points are added in two parts, so the callback sees the value before the last one:
    // starting from 10 it is given 14, and the counter then moves to 15. On a stop it remains at
    // 14.
    ctx->uProgress += 4;
    if (progress(ctx->uProgress, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    ctx->uProgress += 1;
  }
  return HDRF_OK;
}

i32 HdrFront_SaveBandRows(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                          ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user) {
  (void)reserved, (void)frameCount, (void)outFrames, (void)outCount, (void)reserved2;
  if (!ctx || !frames) return HDRF_ERR_ARG;
  u32 job[4];
  // Asks for part 1 of a split into two, and works on that part alone.
  HdrFront_SplitRows(ctx, job, 1, 2);
  return HdrFront_SaveBandRowsJob(mem, job, ctx, frames, progress, user);
}

// Body of one band, run on a merge thread or directly by HdrFront_MergeOutput when a thread did
// not start. The result is also stored in w->status, which is where the merging caller reads it
// after the join.
i32 HdrFront_MergeRowsTask(HdrFrontMergeWorker* w) {
  if (!w || !w->ctx || !w->job) return HDRF_ERR_ARG;
  // A band that starts after the caller asked to stop ends here, before any slot rows are
  // attached.
  if (w->sync && w->sync->stopped.load()) return w->status = HDRF_STOPPED;
  HdrFrontContext* ctx = w->ctx;
  const i32 slot = static_cast<i32>(w->job[0]);
  // The band index doubles as the index of the per-slot rows in the context, so it must lie below
  // HDRF_SLOTS.
  if (slot < 0 || slot >= HDRF_SLOTS) return w->status = HDRF_ERR_ARG;
  HdrSlotCarve sc;
  if (!vlfront::HdrFront_AttachSlot(w->mem, ctx, slot, w->frames[0].iWidth, &sc)) return w->status = HDRF_ERR_NOMEM;
  HdrProgressFn cb = w->sync ? SerialProgress : w->progress;
  // The user pointer must change together with the callback: SerialProgress casts it to the sync
  // struct and takes the caller's own pointer from there.
  void* user = w->sync ? static_cast<void*>(w->sync) : w->user;
  w->status = HdrFront_MergeRows(w->mem, w->job, ctx, w->frames, cb, user);
  // Runs whatever the merge returned, so the context does not keep rows that belong to this band's
  // memory manager.
  vlfront::HdrFront_DetachSlot(w->mem, ctx, slot, &sc);
  return w->status;
}

// Drives the whole front end for two or three frames. The stages pass their results on through the
// context, so their order matters. The finished picture ends up in frames[iRefIdx], or in the
// brightest frame when the reference input is to be kept, which means that the input frames are
// overwritten.
i32 HdrFront_Process(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                     ImageFrame* outFrames, i32 outCount, uintptr_t option, HdrProgressFn progress, void* user) {
  if (!ctx || !frames || frameCount < 2 || frameCount > 3) return HDRF_ERR_ARG;
  // Step 1.
  ctx->iFrameCount = frameCount;
  ctx->uProgress = 0;
  // Step 2.
  i32 st = FaceBoxes(mem, ctx);
  if (st != HDRF_OK) return st;
  // Steps 3 to 5.
  st = HdrFront_ChromaGridStage(mem, ctx, frames[0].uPixFmt == 0x501 ? ctx->astConv802 : frames);
  if (st != HDRF_OK) return st;
  if (Report(ctx, progress, user)) return HDRF_STOPPED;
  st = HdrFront_BuildFaceMask(mem, ctx);
  if (st != HDRF_OK) return st;
  // Steps 6 to 9.
  ImageFrame** work = ctx->apWorkFrame;
  // Bayer mode takes its own weight-map builder here and leaves early at step 20; the stages
  // between are shared, except for the correction rows.
  st = ctx->iBayerMode == 1 ? HdrFront_BuildWeightMapsBayer(mem, ctx, work) : HdrFront_BuildWeightMaps(mem, ctx, work);
  if (st != HDRF_OK) return Fail(mem, ctx, st);
  HdrFront_LocalBrightnessMatch(mem, ctx, work);
  st = HdrGhost_Run(mem, ctx);
  if (st != HDRF_OK) return Fail(mem, ctx, st);
  st = HdrFront_FuseExposures(mem, ctx, work, ctx->aiToneRecord);
  if (st != HDRF_OK) return Fail(mem, ctx, st);
  if (Report(ctx, progress, user)) return HDRF_STOPPED;
  // Steps 11 to 14.
  st = HdrFront_ChooseToneCurve(mem, ctx, frames, outFrames);
  if (st != HDRF_OK) return st;
  st = HdrFront_GhostTargets(mem, ctx, work, user);
  if (st != HDRF_OK) return st;
  st = HdrFront_RefineCorrections(mem, ctx);
  if (st != HDRF_OK) return st;
  if (Report(ctx, progress, user)) return HDRF_STOPPED;
  // Steps 15 to 19.
  st = HdrFront_PrepareOutput(mem, ctx, frames, frameCount, outFrames, outCount, progress, user);
  if (st != HDRF_OK) return st;
  if (Report(ctx, progress, user)) return HDRF_STOPPED;
  HdrFront_BlendStage(mem, ctx, frames, outFrames);
  if (ctx->iDetailFlag == 1 && ctx->iBayerMode != 1) {
    st = HdrFront_PrepareCorrectionRows(mem, ctx);
    if (st != HDRF_OK) return st;
  }
  if (Report(ctx, progress, user)) return HDRF_STOPPED;
  // Step 20.
  if (ctx->iBayerMode == 1) {
    // Bayer input is finished by this call and never reaches the threaded merge or the crop. The
    // buffers are released whether it succeeded or not.
    st = HdrGain_ApplyBayer16(mem, ctx);
    return Fail(mem, ctx, st);
  }
  // Step 21.
  if (ctx->lDeferredStatus != 0) {
    // The stored status is cleared before it is returned, so it can't make a later call on the
    // same context fail.
    const i32 deferred = static_cast<i32>(ctx->lDeferredStatus);
    ctx->lDeferredStatus = 0;
    return Fail(mem, ctx, deferred);
  }
  const i32 ref = ctx->iRefIdx, bright = ctx->iBrightIdx;
  // Both indices are checked against frameCount before they are used to pick frames in the merge
  // and crop steps.
  if (ref < 0 || ref >= frameCount || bright < 0 || bright >= frameCount) return Fail(mem, ctx, HDRF_ERR_ARG);
  // Step 22.
  ImageFrame* keep = nullptr;
  if (ctx->lKeepRefInput != 0 && frameCount == 3) {
    // The clone has to be taken before the merge, which overwrites frames[ref] with its result.
    if (HdrImage_Clone(&keep, &frames[ref], mem) != 0) {
      HdrImage_Free(&keep, mem);
      return HDRF_ERR_NOMEM;
    }
  }
  // Step 23.
  st = HdrFront_MergeOutput(mem, ctx, frames, reserved, frameCount, outFrames, outCount, option, progress, user);
  if (st != HDRF_OK) {
    HdrImage_Free(&keep, mem);
    return st == HDRF_STOPPED || st == HDRF_ERR_NOMEM ? st : Fail(mem, ctx, st);
  }
  // Step 24. The result is copied back only when the crop made it.
  IntRect rect{ctx->iValidLeftC, ctx->iValidTopC, ctx->iValidRightC, ctx->iValidBottomC};
  if (frameCount == 2) {
    // With two frames the one that is not the reference serves as the crop's destination: ref 1
    // picks frame 0 and ref 0 picks frame 1. Its input is lost, which is acceptable only because
    // the merge has already used it.
    ImageFrame* other = &frames[ref == 1 ? 0 : 1];
    st = HdrImage_CropResizeThreaded(mem, &frames[ref], other, &rect);
    if (st == HDRF_OK) HdrImage_Copy(&frames[ref], other);
  } else {
    // With three frames the brightest one receives the cropped result, so its input content is
    // overwritten.
    st = HdrImage_CropResizeThreaded(mem, &frames[ref], &frames[bright], &rect);
    if (st == HDRF_OK) HdrImage_Copy(&frames[ref], &frames[bright]);
    // Puts the saved input back into the reference frame, even when the crop failed. After a
    // successful crop the result then remains in frames[bright] only.
    if (keep) HdrImage_Copy(&frames[ref], keep);
  }
  HdrImage_Free(&keep, mem);
  // Step 25.
  return Fail(mem, ctx, st);
}

}  // extern "C"
