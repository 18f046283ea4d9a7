/*
 * Keeps a doubly linked list of image copies whose entries are built completely before they are
 * linked. Both push functions check their arguments and hand Push a small callable that fills the
 * new image; the pops and HdrImageList_Clear unlink or walk entries and release them through
 * FreeEntry. The memory handle is not stored, so the caller must pass the same one throughout.
 */
#include "hdr/hdr_imagelist.h"

#include "hdr/hdr_image.h"
#include "platform/mmem.h"

namespace {

// Also works on a half-built entry: a null extra is skipped and HdrImage_Free ignores a null
// image, which is why Push zeroes the entry first.
void FreeEntry(HdrImageListEntry* e, MemHandle mem) {
  if (e->extra) MMemFree(mem, e->extra);
  HdrImage_Free(&e->image, mem);
  MMemFree(mem, e);
}

// Makes the entry (image of w x h filled by `fill`, the extra copy) and
// appends it; on any failure releases what it took and leaves the list.
template <typename Fill>
i32 Push(HdrImageList* list, const ImageFrame* src, const u8* extra, i32 w, i32 h, i32 tagA, i32 tagB,
         MemHandle mem, Fill fill) {
  HdrImageListEntry* e = static_cast<HdrImageListEntry*>(MMemAlloc(mem, sizeof(HdrImageListEntry)));
  if (!e) return HDRIMG_ERR_NOMEM;
  MMemSet(e, 0, sizeof(*e));
  i32 rc = HdrImage_Create(&e->image, w, h, src->uPixFmt, mem);
  // A format can pass the creation and fail here, as 0xC01 does; FreeEntry then releases the image
  // already made.
  if (rc == HDRIMG_OK) rc = fill(e->image);
  if (rc == HDRIMG_OK && extra) {
    // Sized by the source, not by w x h: a 10 x 10 crop of a 100 x 50 image still carries 5000
    // bytes.
    const size_t bytes = static_cast<size_t>(src->iWidth) * static_cast<size_t>(src->iHeight);
    e->extra = static_cast<u8*>(MMemAlloc(mem, bytes ? bytes : 1));
    if (!e->extra) rc = HDRIMG_ERR_NOMEM;
    else MMemCpy(e->extra, extra, bytes);
  }
  if (rc != HDRIMG_OK) {
    FreeEntry(e, mem);
    return rc;
  }
  e->tagA = tagA;
  e->tagB = tagB;
  // The entry's next is already null from the zeroing, so it can become the tail as it is.
  e->prev = list->tail;
  if (list->tail) list->tail->next = e;
  else list->head = e;
  list->tail = e;
  ++list->count;
  return HDRIMG_OK;
}

}  // namespace

extern "C" {

i32 HdrImageList_PushClone(HdrImageList* list, const ImageFrame* src, const u8* extra, i32 tagA, i32 tagB,
                           MemHandle mem) {
  // Sizes below 1 are refused here, although HdrImage_Create itself accepts an empty image.
  if (!list || !src || src->iWidth < 1 || src->iHeight < 1) return HDRIMG_ERR_ARG;
  return Push(list, src, extra, src->iWidth, src->iHeight, tagA, tagB, mem,
              [src](ImageFrame* img) { return HdrImage_Copy(img, src); });
}

i32 HdrImageList_PushCrop(HdrImageList* list, const ImageFrame* src, const u8* extra, const IntRect* rect, i32 tagA,
                          i32 tagB, MemHandle mem) {
  if (!list || !src || !rect) return HDRIMG_ERR_ARG;
  // Checked before anything is taken: the copy would refuse it after the
  // image of the rectangle's size had been made.
  if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
      rect->right > src->iWidth || rect->bottom > src->iHeight)
    return HDRIMG_ERR_ARG;
  return Push(list, src, extra, rect->right - rect->left, rect->bottom - rect->top, tagA, tagB, mem,
              [src, rect](ImageFrame* img) { return HdrImage_CopyRect(img, nullptr, src, rect); });
}

i32 HdrImageList_PopFront(HdrImageList* list, MemHandle mem) {
  if (!list || !list->head) return HDRIMG_OK;
  // The image is released, not returned, so read what is needed from head before popping.
  HdrImageListEntry* e = list->head;
  list->head = e->next;
  // When the last entry leaves, head and tail must both become null, or the next push would link
  // to released memory.
  if (list->head) list->head->prev = nullptr;
  else list->tail = nullptr;
  --list->count;
  FreeEntry(e, mem);
  return HDRIMG_OK;
}

i32 HdrImageList_PopBack(HdrImageList* list, MemHandle mem) {
  if (!list || !list->tail) return HDRIMG_OK;
  HdrImageListEntry* e = list->tail;
  list->tail = e->prev;
  if (list->tail) list->tail->next = nullptr;
  else list->head = nullptr;
  --list->count;
  FreeEntry(e, mem);
  return HDRIMG_OK;
}

void HdrImageList_Clear(HdrImageList* list, MemHandle mem) {
  if (!list || !list->head) return;
  HdrImageListEntry* e = list->head;
  while (e) {
    // Read before FreeEntry, which releases the memory holding the link.
    HdrImageListEntry* next = e->next;
    FreeEntry(e, mem);
    e = next;
  }
  list->count = 0;
  list->head = nullptr;
  list->tail = nullptr;
}

}  // extern "C"
