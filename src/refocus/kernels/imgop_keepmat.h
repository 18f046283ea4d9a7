// Matrices whose pixels come from a memory handle, so that the matrices one
// calculation makes and drops are served, on the next calculation of the
// same size, by the blocks a keeper kept of them (pages mapped already)
// instead of fresh heap memory.
//
// ImgOp_KeepAllocatorCreate makes an allocator for a handle (a keeper, in
// practice); a matrix whose `allocator` is set to it takes each new data
// block through MMemAlloc of that handle: the matrix header and the pixels
// in one block, 64-byte aligned pixels as OpenCV's own. The block goes back
// by MMemFree of the same handle when the last matrix referring to it lets
// go, and that needs nothing of the allocator, only the handle: a matrix may
// outlive its allocator, but not the handle (the block must be released
// before the keeper ends). An allocation the handle refuses falls back to
// OpenCV's default allocator (cv::Mat::create does so for any allocator that
// throws), so a refused block costs only the page faults the handle was
// meant to save; the failure still counts as a failed allocation of the
// memory library.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_KEEPMAT_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_KEEPMAT_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

// An allocator over `mem` (its object from the process heap), or null when
// that object cannot be had.
cv::MatAllocator* ImgOp_KeepAllocatorCreate(MemHandle mem);
// Ends an allocator made by ImgOp_KeepAllocatorCreate; null is ignored.
// Matrices made through it keep their blocks; no matrix may create through
// it afterwards.
void ImgOp_KeepAllocatorDestroy(cv::MatAllocator* allocator);
// m->create(rows, cols, type) through an allocator over mem for this one
// call (m's allocator is left as it was).
void ImgOp_KeepMatCreate(MemHandle mem, cv::Mat* m, i32 rows, i32 cols, i32 type);
// Sets the allocator of each of the n matrices (null: OpenCV's default);
// their current data stays as it is.
void ImgOp_KeepAllocatorUse(cv::MatAllocator* allocator, cv::Mat* const* mats, i32 n);

#endif
