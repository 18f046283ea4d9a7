// A double-ended list owning copies of images, each with an optional byte
// buffer of the source image's width x height and two integers of the
// caller's. Pushes at the back, pops at either end. Entries, images and
// buffers come from the memory handle of each call: one handle per list.
// A list belongs to one thread at a time.
#ifndef VORLUNE_HDR_HDR_IMAGELIST_H
#define VORLUNE_HDR_HDR_IMAGELIST_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdrImageListEntry {
  ImageFrame* image;                // owned, from HdrImage_Create
  u8* extra;                        // owned copy of the caller's buffer, or null
  i32 tagA;
  i32 tagB;
  struct HdrImageListEntry* next;   // towards the back
  struct HdrImageListEntry* prev;   // towards the front
} HdrImageListEntry;

// Empty: count 0, head and tail null (zero-initialise).
typedef struct HdrImageList {
  u32 count;
  HdrImageListEntry* head;
  HdrImageListEntry* tail;
} HdrImageList;

// 0; 2 null list or source (or a rectangle outside the source); 3 a format
// the image operations do not handle; 4 no memory. A failed push leaves the
// list unchanged and nothing allocated.
i32 HdrImageList_PushClone(HdrImageList* list, const ImageFrame* src, const u8* extra, i32 tagA, i32 tagB,
                           MemHandle mem);
// The entry's image is the rectangle's size, copied from it; `extra` is
// still src width x src height bytes.
i32 HdrImageList_PushCrop(HdrImageList* list, const ImageFrame* src, const u8* extra, const IntRect* rect, i32 tagA,
                          i32 tagB, MemHandle mem);
// Release the front (back) entry with its image and buffer; a null or empty
// list is left alone. Always 0.
i32 HdrImageList_PopFront(HdrImageList* list, MemHandle mem);
i32 HdrImageList_PopBack(HdrImageList* list, MemHandle mem);
void HdrImageList_Clear(HdrImageList* list, MemHandle mem);

#ifdef __cplusplus
}
#endif

#endif
