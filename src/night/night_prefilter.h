// Impulse-noise pre-filter of the input frames' luma before registration:
// a 3 x 3 square median or a cross median of radius 1, 2 or 3, in place,
// each frame in 16 row bands on the pool through a scratch plane.
#ifndef VORLUNE_NIGHT_NIGHT_PREFILTER_H
#define VORLUNE_NIGHT_NIGHT_PREFILTER_H

#include "common/worker_pool.h"
#include "night/night_handle.h"

// size 3: type 0 the square median, type 1 the radius-1 cross, other types
// nothing; size 5 and 7: the radius-2 and radius-3 crosses; other sizes
// nothing. type2, size2 and flag are not read. Frames are filtered in
// order until one fails: VL_OK or VL_NO_MEMORY.
i32 NightPre_FilterFrames(MemHandle mem, WorkerPool* pool, NightFrameList* frames, i32 count, i32 type, i32 size,
                          i32 type2, i32 size2, i32 flag, u8* scratch);
// One plane in place; scratch holds pitch x height bytes (null: a block of
// the kernel's own, except for the radius-2 cross, which needs one). The
// radius-3 kernel always uses its own zero-filled block. VL_OK or
// VL_NO_MEMORY (plane unchanged).
i32 NightPre_SquareMedian3(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch, u8* scratch);
i32 NightPre_CrossMedian3(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch, u8* scratch);
i32 NightPre_CrossMedian5(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch, u8* scratch);
i32 NightPre_CrossMedian7(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch, u8* scratch);

#endif
