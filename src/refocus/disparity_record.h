// The engine's disparity record, as RefocusEngine_GetDisparityData writes it
// (all fields little-endian): u32 header 0xFFFF0001, width, height,
// rowBytes, regionCount n (at most 16), n regions of 20 bytes (u32 value,
// IntRect), the two focus words, then height rows of rowBytes bytes. A
// record whose first word is below 0xFFFF0000 has no header word (fields
// from offset 0, no focus pair).
#ifndef VORLUNE_REFOCUS_DISPARITY_RECORD_H
#define VORLUNE_REFOCUS_DISPARITY_RECORD_H

#include "platform/vl_types.h"

#define DISPARITY_RECORD_HEADER 0xFFFF0001u

// 1 when the first u32 is exactly 0xFFFF0001 (the caller has 4 bytes).
i32 DisparityRecord_HasHeader(const u8* record);

#endif
