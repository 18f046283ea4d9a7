// The HDR engine's CNN subject mask: the segmentation network (net 5) on the
// reference frame's small image, its two-class output turned into a soft
// mask, turned back to the image's orientation and resized to the image.
#ifndef VORLUNE_HDRPIPE_HDR_CNN_H
#define VORLUNE_HDRPIPE_HDR_CNN_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDR_CNN_NET_ID 5
#define HDR_CNN_BLOCK_BYTES 31457280u  // the network instance's private block

// Writes plane 0 of the 0x701 mask (its whole width and height) from a 0x604
// image of even size; rotation (degrees) turns the network input so that the
// subject stands upright: 0, 90, 180 and 270 turn it, any other value leaves
// the input unturned and the mask all zero. 0; 4 (an allocation); the
// network's own status when its instance cannot be made, its input cannot be
// prepared or its run fails. Every path releases what it took.
i32 HdrCnn_SubjectMask(MemHandle mem, const ImageFrame* image, i32 rotation, ImageFrame* mask);
// HdrCnn_SubjectMask in the form of the fusion mask pass's stage hook (user unused).
i32 HdrCnn_SubjectMaskStage(void* user, MemHandle mem, const ImageFrame* image, i32 rotation, ImageFrame* mask);
// The byte map from the network's two class planes (c0 then c1, n x n each):
// p = e^c1 / (e^c1 + e^c0), stretched to 0..255 between its smallest and
// largest value (all 0 when they are equal), then turned back by the inverse
// of rotation into map (n x n, pitch n): 90 and 270 swap, 180 is a half turn,
// 0 keeps it, any other value gives all zero. scratch: n x n bytes.
void HdrCnn_MapFromScores(const float* scores, i32 n, i32 rotation, u8* scratch, u8* map);
// Corner-aligned bilinear resize of an 8-bit plane in float: destination
// column x samples source column x (sw - 1) / (dw - 1), the end columns (and
// rows) copied; each pass truncates to 8 bits. 0; 4 when its work plane or
// maps cannot be had (destination untouched); 2 for null planes or sizes
// below 1.
i32 HdrMask_ResizeBilinear(MemHandle mem, const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW,
                           i32 dstH, i32 dstPitch);

#ifdef __cplusplus
}
#endif

#endif
