// The face-mask engine's image library: FaceMaskImage allocation, copy,
// format conversion, crops and nearest resampling with fixed-point steps.
//
// Plane layouts (w, h the size; divisions truncate):
//   16, 32  one plane, pitch ((w + 1) * 3) & ~3, h rows
//   33      one plane, pitch (2w + 3) & ~3, h rows
//   48, 49  luma (w + 3) & ~3 x h; pairs (2 (w / 2) + 3) & ~3 x h / 2
//   50      luma; U and V (w / 2 + 3) & ~3 x h / 2
//   64      luma; pairs (2 (w / 2) + 3) & ~3 x h
//   65      luma; U and V (w / 2 + 3) & ~3 x h
//
// Results are FmStatus codes.
#ifndef VORLUNE_FACEMASK_FM_IMAGE_H
#define VORLUNE_FACEMASK_FM_IMAGE_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The plane count of a format (0 for an unknown code) and each plane's pitch
// and rows at w x h.
i32 FaceMaskImage_Layout(i64 format, i64 width, i64 height, i64 pitch[3], i64 rows[3]);

// Whether every plane of the format exists with at least its row bytes
// (3w, 4 ceil(w / 2), w, 2 (w / 2) or w / 2 as the layout needs).
bool FaceMaskImage_PlanesReady(const FaceMaskImage* img);

// Sets the format, size and pitches and allocates each plane of positive
// size; the single plane of 16, 32 and 33 is zero-filled. FM_ERR_NULL,
// FM_ERR_FORMAT (after the size fields were set), FM_ERR_ARG for a size too
// large for 32-bit pitches, FM_ERR_NO_MEMORY (the planes taken so far stay;
// FaceMaskImage_Free releases them).
i64 FaceMaskImage_Alloc(MemHandle mem, FaceMaskImage* img, i64 format, i64 width, i64 height);
// Frees the planes of the format and nulls them; the header stays.
void FaceMaskImage_Free(MemHandle mem, FaceMaskImage* img);
// Copies every plane of src into dst, which must have src's format, size and
// at least its pitches (FM_ERR_FORMAT, FM_ERR_ARG). Unknown formats: nothing.
i64 FaceMaskImage_Copy(const FaceMaskImage* src, FaceMaskImage* dst);
// Converts between formats of the same size (FM_ERR_ARG otherwise; equal
// formats copy). Pairs: 48 -> 16, 33, 32; 49 -> 33, 32; 50, 64, 65 -> 33;
// 32 -> 16, 33 (each pair from its first pixel's chroma); 33 -> 16, 32;
// 16 -> 32, 33, 48. Any other pair returns FM_OK and leaves dst as it was.
// 4:2:0 sources cover whole 2 x 2 blocks only.
i64 FaceMaskImage_Convert(const FaceMaskImage* src, FaceMaskImage* dst);
// Allocates dst in src's format holding rect sampled every `scale` pixels:
// 48..65: (w / scale) x (h / scale), 8.8 steps from the rectangle's origin
// (even for 48, 49), indices clamped into the planes; 33: the rectangle
// clamped to the image, 16.16 steps, FM_ERR_ARG for an empty result; 16: a
// bilinear shrink of the whole image and a crop of it; 32: nothing (FM_OK).
// FM_ERR_NULL, FM_ERR_ARG for scale 0, FM_ERR_FORMAT for unknown formats.
i64 FaceMaskImage_CropResize(MemHandle mem, const FaceMaskImage* src, const IntRect* rect, FaceMaskImage* dst,
                             f32 scale);
// Nearest resampling of the whole image into the caller's dst of the same
// format (FM_ERR_ARG otherwise, or an empty dst); 50 and 32: FM_ERR_FORMAT.
i64 FaceMaskImage_Resize(MemHandle mem, const FaceMaskImage* src, FaceMaskImage* dst);
// Every stepX-th column and stepY-th row into the caller's dst of the same
// format; nothing when dst does not fit. 16 and 33 are resampled instead.
i64 FaceMaskImage_Decimate(MemHandle mem, const FaceMaskImage* src, FaceMaskImage* dst, i64 stepX, i64 stepY);
i64 FaceMaskImage_ResizeYuyv(const FaceMaskImage* src, FaceMaskImage* dst);
i64 FaceMaskImage_ResizeBgr(const FaceMaskImage* src, FaceMaskImage* dst);
// Bilinear reduction of a format-16 image (24.8 positions); other formats
// and destinations larger than the source: FM_OK, untouched.
i64 FaceMaskImage_ShrinkBgr(const FaceMaskImage* src, FaceMaskImage* dst);
// A rectangle (clamped to the image) of a 16, 32 or 33 image into a new dst;
// FM_ERR_ARG for an empty format-33 rectangle; other formats: FM_OK.
i64 FaceMaskImage_Crop(MemHandle mem, const FaceMaskImage* src, const IntRect* rect, FaceMaskImage* dst);
// Every n-th pixel and row of a format-16 image into a new one.
i64 FaceMaskImage_DecimateBgr(MemHandle mem, const FaceMaskImage* src, i64 n, FaceMaskImage* dst);
// Diagnostic overlay: the face box in green and squares of side 2 radius + 1
// in red around its landmarks.
i64 FaceMaskImage_DrawFace(MemHandle mem, FaceMaskImage* img, const FmFaceGeom* face, i64 thickness, i64 radius);

i64 FmRegion_Alloc(MemHandle mem, FmRegion* r, const IntRect* rect);
void FmRegion_Free(MemHandle mem, FmRegion* r);
// Moves the region's rectangle between plane `plane` of a 48 or 49 image
// (0 luma; 1, 2 the first and second byte of the chroma pairs) and the
// region: toRegion 0 writes the region into the image.
i64 FaceMaskImage_RegionIo(FaceMaskImage* img, FmRegion* r, i64 plane, i64 toRegion);

#ifdef __cplusplus
}
#endif

#endif
