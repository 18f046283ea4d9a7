// Connected-component labelling of 8-bit masks and operations on the
// labelled components (measure, remove small or sparse ones, fill holes).
//
// A map labels the region [left, left + width) x [top, top + height) of a
// mask read at `pitch`. Its label map holds width x height i16 entries (row
// stride width): 0 background, k component k - 1. Coordinates in component
// records are region coordinates and boxes are inclusive. Labels and
// coordinates are 16-bit: width and height up to 32767, capacity up to 32768.
#ifndef VORLUNE_HDRPIPE_SEG_HDR_CCL_H
#define VORLUNE_HDRPIPE_SEG_HDR_CCL_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One component: 18 i32 words.
typedef struct HdrComponent {
  i32 area;          // pixels
  i32 index;         // label - 1; -1 marks the component for removal
  i32 left, top;     // smallest x and y
  i32 right, bottom; // largest x and y (inclusive)
  i32 spare6[4];     // not written here
  i32 cx, cy;        // centroid (integer means), valid when hasCentroid is 1
  i64 hasCentroid;
  i32 value;         // caller's value, compared by HdrCcl_FindNearby
  i32 nearby;        // HdrCcl_FindNearby's result
  i32 spare16[2];    // not written here
} HdrComponent;

typedef struct HdrCclMap {
  HdrComponent* components;  // capacity records, owned
  i16* labels;               // width x height, owned
  i32 left, top;
  i32 width, height;
  i32 pitch;
  i32 reserved;  // kept, not read
  i32 count;     // components of the last labelling; -1 or -2 after a failed one
  i32 capacity;
} HdrCclMap;

// 0, or 4 when either array cannot be allocated (nothing kept); 2 for a null
// map or a size out of the 16-bit range. Components zeroed, count 0.
i32 HdrCcl_Create(MemHandle mem, HdrCclMap* map, i32 left, i32 top, i32 width, i32 height, i32 pitch,
                  i32 reserved, i32 capacity);
void HdrCcl_Destroy(MemHandle mem, HdrCclMap* map);

// Labels the runs of pixels equal to `value` with union-find (connectivity 4,
// any other value 8). Components are numbered in the order their first run
// is met (rows top to bottom, each row right to left). At most capacity - 1
// components are found; further isolated runs stay 0. With relabel the map
// holds final labels, otherwise provisional ones. Returns count, or -1 (row
// buffer) / -2 (run table) when a work buffer cannot be allocated.
i32 HdrCcl_Label(MemHandle mem, HdrCclMap* map, const u8* mask, i32 connectivity, u8 value, i32 relabel);

// Fills holes: every 4-connected region of 0 pixels of `mask` (the map's
// region and pitch) with area <= maxArea becomes 255 in `mask` and 0 in
// `other` (same geometry; may be null). At most 255 regions are considered.
// 0; 4 when its work mask or map cannot be made (mask unchanged); 2 for a null
// geometry or mask.
i32 HdrCcl_LabelInverted(MemHandle mem, const HdrCclMap* geometry, u8* mask, u8* other, i32 maxArea);

// Relabels an existing label map (non-zero entries are the foreground) in one
// raster pass; count restarts at 0. Pixels met when the capacity is used up
// are cleared to 0, so no stale value can index a record later. Returns count.
i32 HdrCcl_RelabelMap(MemHandle mem, HdrCclMap* map, i32 connectivity);

void HdrCcl_Centroid(HdrCclMap* map, i32 index);
// 0 and the centroid of the component with that index (computed if needed);
// 2 when there is none.
i32 HdrCcl_GetCentroid(HdrCclMap* map, u8 index, i32 out[2]);
// 0; *out = 1 when centroids differ by < 20 in x and y and areas by < 40.
i32 HdrCcl_IsSameRegion(HdrCclMap* a, i32 ia, HdrCclMap* b, i32 ib, i64* out);
// Appends component `index` of src moved by (dx, dy) (dx the low, dy the high
// 32 bits of `offset`) to dst, clipped to dst. 0; 2 when the moved box lies
// outside dst, dst is full or the index is not a component of src.
i32 HdrCcl_CopyComponent(HdrCclMap* dst, const HdrCclMap* src, i32 index, i64 offset);
// Removes the components whose index word is negative and renumbers the rest
// in order. 0; 4 when its table cannot be allocated (map unchanged).
i32 HdrCcl_Compact(MemHandle mem, HdrCclMap* map);
// Keep minArea <= area <= maxArea, minSide < w <= maxSide, minSide < h <= maxSide.
// Returns count (unchanged below 1, the old count without compacting or when
// the compaction table cannot be allocated, then nothing is marked).
i32 HdrCcl_FilterBySize(MemHandle mem, HdrCclMap* map, i32 maxArea, i32 minArea, i32 minSide, i32 maxSide,
                        i32 compact);
// Removes components with 30 * area < (right - left) * (bottom - top).
i32 HdrCcl_FilterByFill(MemHandle mem, HdrCclMap* map, i32 unused, i32 compact);
void HdrCcl_FindNearby(HdrCclMap* map, i32 index, const i32* points, i32 pointCount, i32 maxRadius,
                       i32 threshold);
i32 HdrCcl_FillHull(const HdrCclMap* map, u8* out);
// Marks 255 every pixel of the rectangle (null: the whole image; right and
// bottom exclusive) that is non-zero, by region growing; 0 elsewhere in it.
// Returns the number of pixels marked, 0 when the stack cannot be allocated.
i32 HdrMask_GrowRegions(MemHandle mem, u8* mask, const u8* image, i32 width, i32 height, i32 pitch, i32 tolerance,
                        const IntRect* rect);

#ifdef __cplusplus
}
#endif

#endif
