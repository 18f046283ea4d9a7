// Banded resize of grey (0x701) and two-plane V-first (0x802) frames with the
// centre-aligned mapping of the plane resizers, and the resizer object that
// runs one resize in bands on a worker pool.
//
// Band bodies write destination rows [rowBegin, rowEnd) only; the column
// tables are rebuilt for the whole width by every band, so a band's rows are
// the bytes one whole-frame resize gives them. Two-plane bodies write the
// chroma row of each even destination row of the band (pitch iPitch[0] for
// both planes, as the frame resizers do).
#ifndef VORLUNE_COMMON_IMGPRIM_RESIZER_H
#define VORLUNE_COMMON_IMGPRIM_RESIZER_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Mode 2 is nearest neighbour; every other mode bilinear.
#define IMGRESIZE_MODE_NEAREST 2

typedef struct ImgResizer {
  WorkerPool* pool;
  i32 restoreCpus;  // 1: the processors' states are restored on destroy
  i32 threadCount;
} ImgResizer;

// One band of a run.
typedef struct ResizeBandJob {
  const ImageFrame* src;
  const ImageFrame* dst;
  i32 rowBegin;
  i32 rowEnd;
  i32 mode;
  i32 status;  // the band's result, written by the task
} ResizeBandJob;

// Grey bodies: -1 for a null work or plane 0; -2 when workSize < 10 * dstW or
// a size is out of the resizers' range (source 1..65534, destination >= 1).
i32 ImgPrim_ResizeBandNearestGray(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 rowBegin,
                                  i32 rowEnd);
i32 ImgPrim_ResizeBandBilinearGray(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst,
                                   i32 rowBegin, i32 rowEnd);
// Two-plane bodies: -1 for a null work or plane 0 or 1; -2 below 12 * dstW.
i32 ImgPrim_ResizeBandNearestNv(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 rowBegin,
                                i32 rowEnd);
i32 ImgPrim_ResizeBandBilinearNv(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 rowBegin,
                                 i32 rowEnd);
// Checks a band request (in order: -1 null frame; -2 a destination width or
// height or a source height of 2 or less; a null work is replaced by a heap
// buffer of 12 * dstW bytes for this call, whose failed allocation gives -1
// from the body; -2 below 12 * dstW, rows outside 0..dstH, or formats that
// differ) and runs the body of the format and mode; -2 for other formats.
i32 ImgPrim_ResizeBand(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 mode, i32 rowBegin,
                       i32 rowEnd);
// Pool task: job is a ResizeBandJob (null: nothing). Takes its own work
// buffer from the heap and records the band's result in job->status.
void ImgPrim_ResizeBandTask(void* job);

// A resizer on `pool`, or on a pool of its own (one thread per online
// processor) when pool is null; processors are switched on through the
// platform layer's controls (which write nothing unless enabled). Null when
// a pool or the object cannot be made, with nothing left behind.
ImgResizer* ImgPrim_ResizerCreate(WorkerPool* pool);
// Resizes src into dst in threadCount bands of even height (the last band
// takes the rest): 0 done; -1 a null argument; -2 when the formats differ or
// any size is 2 or less; a band's failure (an unsupported format, no work
// memory) when any band failed.
i32 ImgPrim_ResizerRun(ImgResizer* r, const ImageFrame* src, const ImageFrame* dst, i32 mode);
// externalPool: what was given to create (null for an own pool). 0; -1 for
// null; -6 when the own pool cannot be destroyed (the object is kept).
i32 ImgPrim_ResizerDestroy(WorkerPool* externalPool, ImgResizer* r);

#ifdef __cplusplus
}
#endif

#endif
