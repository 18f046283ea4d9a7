// The HDR engine's image descriptor operations over ImageFrame: layout by
// format, images whose planes share one block of a memory handle, rectangle
// copies (one that keeps chroma with its own pixels when the two rectangles
// start at different parity), an in-place crop and wrapping of caller memory.
//
// Layout (w, h the size; w/2, h/2 truncate; align4(n) the next multiple of 4):
//   0x301, 0x303, 0x401..0x404   one plane, pitch align4(3w)
//   0x302, 0x304                 one plane, pitch 4w
//   0x501..0x508                 one plane, pitch align4(2w)
//   0x601, 0x605                 Y h rows align4(w); U, V h/2 rows align4(w/2)
//   0x602, 0x606                 Y align4(w); U, V h/2 rows align4(w)
//   0x603, 0x607                 Y align4(w); U, V h rows align4(w/2)
//   0x604, 0x608                 three planes of h rows, align4(w)
//   0x701                        one plane, align4(w)
//   0x801, 0x802                 Y align4(w); interleaved chroma h/2 rows align4(w)
//   0x803                        Y align4(w); interleaved chroma h rows align4(w)
//   0xC00..0xDFF                 one plane, align4(2w)
//   0xE00..0xEFF                 one plane, align4(6w)
// An image made here owns one block: plane 0 starts it, plane 1 follows plane 0
// and plane 2 plane 1; the plane-0 pointer is the block's handle. A plane with
// pitch 0 gets a null pointer. The block is not cleared.
//
// Rectangles: right and bottom exclusive; a null rectangle is the whole image.
// Codes: HDRIMG_OK, HDRIMG_ERR_ARG (null or inconsistent argument, rectangle
// outside its image, sizes or formats that differ: nothing written),
// HDRIMG_ERR_FORMAT (format the operation does not handle), HDRIMG_ERR_NOMEM
// (nothing stays allocated).
#ifndef VORLUNE_HDR_HDR_IMAGE_H
#define VORLUNE_HDR_HDR_IMAGE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum HdrImageStatus {
  HDRIMG_OK = 0,
  HDRIMG_ERR_ARG = 2,
  HDRIMG_ERR_FORMAT = 3,
  HDRIMG_ERR_NOMEM = 4
};

// Formats named where the HDR engine compares them.
enum HdrPixFmt {
  HDR_FMT_YUV444_3P = 0x604,  // three full planes Y, U, V (the working scale)
  HDR_FMT_GRAY8 = 0x701,      // one 8-bit plane (masks)
  HDR_FMT_NV12 = 0x801,       // luma, then U,V pairs at half height
  HDR_FMT_NV21 = 0x802,       // luma, then V,U pairs at half height
  HDR_FMT_NV16 = 0x803,       // luma, then chroma pairs at full height
  HDR_FMT_GRAY16 = 0xC01      // one 16-bit plane
};

// Stores format and size, clears pitches 0..2 and planeHeights, then fills them
// by the layout table. ERR_ARG for a null desc (nothing written); ERR_FORMAT for
// a code outside the table (format and size stay stored, pitches and heights 0).
// Plane pointers are not touched. planeHeights may be null.
i32 HdrImage_InitDesc(ImageFrame* desc, i32 width, i32 height, u32 format, i32 planeHeights[3]);
// Plane count and heights of an image: count 1 and (h, 0, 0) first; ERR_FORMAT
// (count 1) for a code it does not know (among them 0xC.., 0xD.., 0xE..).
i32 HdrImage_PlaneLayout(const ImageFrame* img, i32 planeHeights[3], i32* planeCount);
// Describes caller memory: size, format and as many plane pointers and pitches
// as HdrImage_PlaneLayout counts (one for an unknown code). ERR_ARG for null desc.
i32 HdrImage_Wrap(ImageFrame* desc, i32 width, i32 height, u32 format, u8* const planes[4], const i32 pitches[4]);
// New descriptor and block from mem; *out null on failure (ERR_FORMAT, ERR_NOMEM).
i32 HdrImage_Create(ImageFrame** out, i32 width, i32 height, u32 format, MemHandle mem);
// Releases an image of HdrImage_Create and nulls the slot; null slots ignored.
void HdrImage_Free(ImageFrame** slot, MemHandle mem);
// Layout and block for a caller-owned descriptor; on ERR_NOMEM plane 0 is null.
i32 HdrImage_AllocPlanes(ImageFrame* desc, i32 width, i32 height, u32 format, MemHandle mem);
// Releases the block of HdrImage_AllocPlanes and nulls plane 0.
void HdrImage_FreePlanes(ImageFrame* desc, MemHandle mem);
i32 HdrImage_CopyRect(ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect);
i32 HdrImage_Copy(ImageFrame* dst, const ImageFrame* src);
i32 HdrImage_CopyRectAligned(ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect);
// Create of the source's size and format, then copy; the copy's status is
// returned and a created image stays in *out for the caller to free.
i32 HdrImage_Clone(ImageFrame** out, const ImageFrame* src, MemHandle mem);
i32 HdrImage_CreateFromRect(ImageFrame** out, const ImageFrame* src, const IntRect* rect, MemHandle mem);
// Shrinks an image to a rectangle inside its own memory (tight pitches).
i32 HdrImage_CropInPlace(ImageFrame* img, const IntRect* rect);

#ifdef __cplusplus
}
#endif

#endif
