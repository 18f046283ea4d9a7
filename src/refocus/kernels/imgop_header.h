// Descriptors over existing pixel memory: ImageFrame from a cv::Mat or from
// raw planes, and cv::Mat headers over external data or a region of another
// matrix. Nothing is copied or checked; only the named fields are written.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_HEADER_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_HEADER_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

// Format 0x701: width = cols, height = rows, plane 0 = data, pitch 0 = step.
void ImgOp_FrameFromMatGray(ImageFrame* frame, const cv::Mat* mat);
// The same with format 0x201 (three bytes per pixel).
void ImgOp_FrameFromMatRgb(ImageFrame* frame, const cv::Mat* mat);
// Format 0x802: luma in plane 0, V,U pairs in plane 1.
void ImgOp_FrameSetNv21(ImageFrame* frame, u8* luma, i32 lumaPitch, u8* chroma, i32 chromaPitch, i32 height,
                        i32 width);
// Format 0x701 over one plane.
void ImgOp_FrameSetGray(ImageFrame* frame, u8* plane, i32 pitch, i32 height, i32 width);

// dst becomes a header of rows x cols elements of OpenCV type `type` over
// data, rows `step` bytes apart (0: packed). The old content of dst is
// released; data stays the caller's.
void ImgOp_MatWrap(cv::Mat* dst, void* data, i32 cols, i32 rows, i32 step, i32 type);
// dst becomes the view of rectangle (x, y, width, height) of src, sharing
// and referencing src's data.
void ImgOp_MatRoi(cv::Mat* dst, cv::Mat* src, i32 x, i32 y, i32 width, i32 height);

#endif
