// Frame utilities and the row-band frame of the video kernels.
//
// Every kernel of the video engine has three layers: a dispatcher that cuts
// the rows of its output (or input) into bands, a task thunk that unpacks one
// band's record, and a row body over a half-open range of rows. With a pool
// the dispatcher runs every band through WorkerPool_RunBands and returns once
// all are done (a band the pool refuses runs on the calling thread); without
// a pool it calls the row body once for all rows on the calling thread, with
// band index 0 and the start of any scratch. Results never depend on the pool
// or the band count.
//
// Context-based dispatchers keep their band records in the context's job
// buffer, which grows on demand and never shrinks; when it cannot grow they
// answer VL_NO_MEMORY and write nothing. Pool-based dispatchers keep their
// records on the stack and cannot fail.
#ifndef VORLUNE_VIDEO_VIMG_FRAME_H
#define VORLUNE_VIDEO_VIMG_FRAME_H

#include <cstddef>
#include <new>

#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"
#include "video/video_refocus.h"

// Takes one block for all planes of a width x height frame and points the
// planes into it, pitches without alignment: 0x801/0x802 luma then
// interleaved chroma (height / 2 rows of width bytes); 0x601/0x605 luma, then
// two planes of (width / 2) x (height / 2); 0x701 luma only. Format, width
// and height are recorded for any format; another format allocates nothing
// (VL_OK). VL_NO_MEMORY when the block cannot be allocated (planes left as
// they were), VL_BAD_ARG for a null frame or a negative size.
i32 VideoImg_FrameAlloc(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* out);
// Frees a frame's block (plane 0) and clears its planes; size and format stay.
void VideoImg_FrameFree(MemHandle mem, ImageFrame* frame);

// Copies the pixels of src into dst, which must have src's width and height:
// luma rows of width bytes, then the chroma by both layouts: the same layout
// is copied, 0x801 and 0x802 exchange the bytes of each pair, three-plane
// chroma is interleaved into a two-plane destination (and the reverse) with
// V and U placed by each format, and a grey source gives neutral chroma
// (128). A plane whose pointers are null or equal is skipped. VL_OK;
// VL_BAD_ARG for a null frame or different sizes, VL_UNSUPPORTED for a format
// other than 0x701, 0x801, 0x802, 0x601 and 0x605 (nothing copied then).
i32 VideoImg_FrameCopy(ImageFrame* dst, const ImageFrame* src);

// Whether each plane's pitch holds the row the frame copies, renders and
// filters touch: the width in the luma plane, the whole pairs (width / 2 of
// them) in an interleaved chroma plane, width / 2 bytes in a planar one. Only
// the planes the format has are read; a size below 1 or a format other than
// 0x701, 0x801, 0x802, 0x601 and 0x605 gives false.
bool VideoImg_RowsFit(const ImageFrame* f);

// The job buffer with room for `bytes`: grown (the old block freed first)
// when its capacity is smaller. Null when it cannot grow; the buffer is then
// empty with capacity 0.
void* VideoImg_JobBufferReserve(VideoRefocusCtx* ctx, size_t bytes);

// Band record of the plane kernels (resize, 2x down- and up-sampling): the
// band's rows, its index, source and destination planes with their sizes and
// pitches, and the kernel's auxiliary pointer (the resize table, or the
// scratch of the quarter-phase doubling).
struct VideoBandJob {
  VlRowBand rows;
  i32 band;
  const u8* src;
  i32 srcW;
  i32 srcH;
  i32 srcPitch;
  u8* dst;
  i32 dstW;
  i32 dstH;
  i32 dstPitch;
  const void* aux;
};

// Work, in output samples, below which a dispatcher keeps to the calling
// thread even with a pool: waking the workers costs more than their share of
// so small a plane saves (a depth-size map, a quarter-size blur). Results do
// not depend on it.
size_t VideoImg_MinPoolSamples(void);
// Test hook: 0 sends every call with a pool to it; the default is restored
// with VIDEO_MIN_POOL_SAMPLES.
void VideoImg_SetMinPoolSamples(size_t samples);
#define VIDEO_MIN_POOL_SAMPLES 131072

// Most bands of one dispatcher call.
#define VIDEO_MAX_BANDS 16

// Runs a context-based kernel over `rows` rows in `bands` bands of
// VlBand_RowsOf(rows, bands, i, unit) rows each on `pool` (the context's
// kernel pool for all but the box mean, which is handed its pool), which
// writes `samples` output samples in all. The record type starts with
// `VlRowBand rows;` and has an `i32 band;`. fill(rec, extra) completes each
// record (its rows and band already set), extra pointing at `extraPerBand` bytes of its own in the job buffer
// (from the heap for the single call without a pool). VL_OK or VL_NO_MEMORY
// (nothing run). No rows, or bands < 1, run nothing.
template <typename Rec, typename Fill>
i32 VideoImg_RunJobBands(VideoRefocusCtx* ctx, WorkerPool* pool, size_t samples, void (*task)(void*), const Rec& proto,
                         i32 rows, i32 bands, i32 unit, size_t extraPerBand, Fill fill) {
  if (rows < 1 || bands < 1) return VL_OK;
  if (samples < VideoImg_MinPoolSamples()) pool = nullptr;
  if (bands > VIDEO_MAX_BANDS) bands = VIDEO_MAX_BANDS;
  extraPerBand = (extraPerBand + 15) & ~static_cast<size_t>(15);
  if (!pool) {
    Rec rec = proto;
    rec.rows = VlRowBand{0, rows};
    rec.band = 0;
    void* extra = nullptr;
    if (extraPerBand > 0) {
      extra = MMemAlloc(0, extraPerBand);
      if (!extra) return VL_NO_MEMORY;
    }
    fill(rec, extra);
    task(&rec);
    if (extra) MMemFree(0, extra);
    return VL_OK;
  }
  const size_t recBytes = (sizeof(Rec) * static_cast<size_t>(bands) + 15) & ~static_cast<size_t>(15);
  u8* block = static_cast<u8*>(VideoImg_JobBufferReserve(ctx, recBytes + extraPerBand * bands));
  if (!block) return VL_NO_MEMORY;
  Rec* recs = reinterpret_cast<Rec*>(block);
  for (i32 i = 0; i < bands; ++i) {
    Rec* r = new (recs + i) Rec(proto);
    r->rows = VlBand_RowsOf(rows, bands, i, unit);
    r->band = i;
    fill(*r, extraPerBand ? block + recBytes + extraPerBand * i : nullptr);
  }
  VlBand_Run(pool, task, recs, bands);
  return VL_OK;
}

// The same with records on the stack, for the pool-based dispatchers.
template <typename Rec>
void VideoImg_RunStackBands(WorkerPool* pool, size_t samples, void (*task)(void*), const Rec& proto, i32 rows,
                            i32 bands, i32 unit) {
  if (rows < 1 || bands < 1) return;
  if (samples < VideoImg_MinPoolSamples()) pool = nullptr;
  if (bands > VIDEO_MAX_BANDS) bands = VIDEO_MAX_BANDS;
  if (!pool) {
    Rec rec = proto;
    rec.rows = VlRowBand{0, rows};
    rec.band = 0;
    task(&rec);
    return;
  }
  Rec recs[VIDEO_MAX_BANDS];
  for (i32 i = 0; i < bands; ++i) {
    recs[i] = proto;
    recs[i].rows = VlBand_RowsOf(rows, bands, i, unit);
    recs[i].band = i;
  }
  VlBand_Run(pool, task, recs, bands);
}

#endif
