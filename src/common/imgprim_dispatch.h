// Conversion dispatcher and converter object.
//
// ImgPrim_ConvertFormat picks the kernel of a (source, destination) pair of
// pixel-format codes and runs it on the calling thread; 82 pairs are served.
// ImgCvtConverter runs one conversion in row bands on a worker pool of its
// own through the task bodies of the 46 pairs that have one
// (ImgPrim_CvtTaskIndex gives a pair's slot).
#ifndef VORLUNE_COMMON_IMGPRIM_DISPATCH_H
#define VORLUNE_COMMON_IMGPRIM_DISPATCH_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMGCVT_SLOTS 46
#define IMGCVT_DISPATCH_PAIRS 82
// The alpha byte of 32-bit RGB outputs when a run names none.
#define IMGCVT_DEFAULT_ALPHA 255

typedef struct ImgCvtConverter {
  WorkerPool* pool;
  i32 ownsPool;   // 1: the converter made the pool and destroys it
  i32 bandCount;  // bands per conversion: four per pool thread
  PoolTaskFn taskBodies[IMGCVT_SLOTS];
} ImgCvtConverter;

// The kernel's result; -1 when either image is null; -2 for a pair not served.
i32 ImgPrim_ConvertFormat(const ImageFrame* src, ImageFrame* dst, u8 alpha);
// Slot 0..45 of the pair, or -1 (also for a null image).
i32 ImgPrim_CvtTaskIndex(const ImageFrame* src, const ImageFrame* dst);
// The source and destination codes of slot i (0 when i is outside 0..45).
void ImgPrim_CvtSlotPair(i32 slot, u32* src, u32* dst);
// The code pair of dispatch entry i (0..81), in served order; 0 outside.
void ImgPrim_CvtDispatchPair(i32 i, u32* src, u32* dst);

// A converter with a pool of 4 threads (processors switched on through the
// platform layer's controls, which write nothing unless enabled); null when
// the pool or the converter cannot be made, with nothing left behind.
ImgCvtConverter* ImgCvtConverter_Create(MemHandle mem);
// Converts in bands of whole row pairs (the last band also takes an odd last
// row). alpha may be null (then IMGCVT_DEFAULT_ALPHA). 0 when the conversion
// ran; -1 for a null argument; -2 when the pair has no slot; when the kernel
// refused every band (formats or sizes), its status.
i32 ImgCvtConverter_Run(ImgCvtConverter* conv, const ImageFrame* src, ImageFrame* dst, const u8* alpha);
// Restores the processors and destroys an own pool, then frees the
// converter: 0; -1 for null; -6 when the pool cannot be destroyed (the
// converter is kept).
i32 ImgCvtConverter_Destroy(MemHandle mem, ImgCvtConverter* conv);

#ifdef __cplusplus
}
#endif

#endif
