// Companions of the image-based rectification: the work memory of its
// estimate and the engine's version record.
#ifndef VORLUNE_DEPTH_DEPTH_RECTIFY_IO_H
#define VORLUNE_DEPTH_DEPTH_RECTIFY_IO_H

#include "depth/depth_engine.h"

// 3360000 + max(9 w h, 4 w + 420004) bytes (the matcher's two feature arrays
// and the larger of the estimate's image and list memory).
i32 Rectify_WorkSize(i32 width, i32 height);

#endif
