// Head detector: finds heads in a frame with a small single-class grid
// network (13 x 13 cells, 9 anchors) built from the embedded configuration
// text and weight table, and returns them as frame rectangles with a score
// and a class flag.
//
// Codes: QHD_OK; QHD_ERR_ARG (-2) bad argument, zero frame size, a format
// other than 0x801, 0x802 and 0x601 or an angle other than 0, 90, 180 and
// 270; QHD_ERR_MEMORY (-201) memory, the worker pool or the network could not
// be made; QHD_ERR_NO_HANDLE (-1) destroy without a handle.
//
// A handle is used by one thread at a time; the 3 x 3 convolutions run on its
// own worker pool while the caller waits.
#ifndef VORLUNE_DETECT_QHD_DETECT_H
#define VORLUNE_DETECT_QHD_DETECT_H

#include "common/worker_pool.h"
#include "detect/qhd_net.h"
#include "platform/vl_types.h"

enum QhdStatus { QHD_OK = 0, QHD_ERR_NO_HANDLE = -1, QHD_ERR_ARG = -2, QHD_ERR_MEMORY = -201 };

#define QHD_THRESHOLD 0.7f
#define QHD_NMS_THRESHOLD 0.4f

// The caller's result record; the arrays belong to the detector and stay
// valid until the next QHD_Detect or QHD_Destroy.
struct DetBoxList {
  IntRect* rects;   // frame pixels (left, top, right, bottom)
  u64* classFlags;  // the class-mask bit that admitted each rectangle
  i32 count;        // at most the handle's maximum number of boxes
  float* scores;    // class probability of each rectangle (above 0.7)
};

// A box in centre-and-size form, fractions of the network input.
struct DetBox {
  float x, y, w, h;
};
DetBox Box_FromArray(const float* f);

// The frame fitted into the top-left of the square input.
struct QhdFit {
  ImageFrame frame;  // copy of the frame descriptor
  float fx, fy;      // fit fractions
};

struct QhdHandle {
  MemHandle mem;
  i32 frameW, frameH;
  u32 frameFmt;
  u64 classMask;
  i32 angle;
  DetNet* net;
  i32 netW, netH;  // N x N
  i32 maxBoxes;
  // Region layer geometry.
  i32 gridW, gridH, anchors, classes;
  i32 total;       // gridW x gridH x anchors predictions
  DetBox* boxes;   // total entries
  float** probs;   // total arrays of `classes` floats
  float threshold;
  // Result arrays (maxBoxes entries each) and count.
  IntRect* rects;
  u64* classFlags;
  float* scores;
  i32 count;
  QhdFit* fit;
  u8* resizeScratch;  // 64 x N bytes
  i32 resizeScratchSize;
  // Planar work image: luma N x N, then the V and U planes N/2 x N/2.
  ImageFrame yuv;
  ImageFrame packed;  // N x N x 3 bytes
  float* input;       // 3 planes of N x N
  float* rotScratch;  // the same size
  WorkerPool* pool;
  // Padded convolution input, sized for the largest convolution at creation,
  // and a second one: a convolution reading one writes the padded input of
  // the convolution after its max-pool into the other. The second is the
  // rotation's work image (rotScratch, not owned), idle while the network
  // runs.
  float* padScratch;
  i64 padScratchCount;
  float* padScratch2;
  i64 padScratch2Count;
  // Predictions that pass the class filter (total entries), for choosing the
  // most probable ones when more than maxBoxes pass.
  i32* pickScratch;
  // The convolutions' packed filters, sized by the first detection's
  // largest layer and kept for the later ones (from mem).
  DetPackScratch packScratch;
};

// 0, QHD_ERR_ARG when `out` is null or holds a handle, QHD_ERR_MEMORY. On
// failure nothing stays allocated and *out stays null.
i32 QHD_Create(MemHandle mem, i32 maxBoxes, QhdHandle** out);
// QHD_Create with another weight table of the embedded network's layout
// (`count` float32 values; a trained table, or a test's fixture), which
// is copied into the layers. The built-in table is generated and finds
// nothing. A table of another size than the network takes gives
// QHD_ERR_MEMORY.
i32 QHD_CreateWithWeights(MemHandle mem, i32 maxBoxes, const float* weights, i64 count, QhdHandle** out);
// 0 or QHD_ERR_ARG. On every failure after the null checks the list is
// filled with count 0 (the work images and tables are left as they were).
i32 QHD_Detect(QhdHandle* h, const ImageFrame* frame, i32 angle, i32 reserved, u64 classMask, const IntRect* hint,
               DetBoxList* out);
// QHD_Detect without the size check and without rotation.
i32 QHD_DetectPlain(QhdHandle* h, const ImageFrame* frame, u64 classMask, DetBoxList* out);
// 0, or QHD_ERR_NO_HANDLE for a null address or handle.
i32 QHD_Destroy(QhdHandle** h);

// --- steps of a detection
void QHD_SetupLetterbox(QhdHandle* h, const ImageFrame* frame);
// QHD_OK, or QHD_ERR_ARG for a format other than 0x801, 0x802, 0x601
// (nothing is written then).
i32 QHD_ConvertFrame(QhdHandle* h, const ImageFrame* frame);
// Network input from the packed image, turned by angle (0, 90, 180, 270).
void QHD_BuildInput(QhdHandle* h, i32 angle);
void QHD_CollectDetections(QhdHandle* h, i32 angle, u64 classMask);
// The flag of the first class-table row that admits class k under mask, 0
// when none does.
u64 QHD_ClassFlag(u64 mask, i32 k);

// --- resizers (16.16 source steps; see the source for the rules). Each does
// nothing when the scratch is smaller than it needs (32 bytes per destination
// column for the bilinear one, 8 for the nearest ones) or a size is zero.
void QhdResize_Bilinear(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH,
                        i32 dstPitch, u8* scratch, i32 scratchSize);
void QhdResize_Nearest(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH,
                       i32 dstPitch, u8* scratch, i32 scratchSize);
// Pairs of bytes: the first of each chosen pair goes to dst0, the second to dst1.
void QhdResize_NearestInterleaved(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst0, u8* dst1, i32 dstW,
                                  i32 dstH, i32 dstPitch, u8* scratch, i32 scratchSize);
// Luma bilinearly and the chroma pairs by nearest sampling into the planes
// first and second (chosen by the caller from the pair order).
void QhdResize_SemiPlanar(const ImageFrame* frame, u8* y, i32 yPitch, u8* first, u8* second, i32 cPitch, i32 dw,
                          i32 dh, u8* scratch, i32 scratchSize);
// The w x h area of the planar image (V plane v, U plane u) to 3 bytes per
// pixel; an odd last column is left as it was.
void QhdYuvToPacked24(const u8* y, i32 yPitch, const u8* v, const u8* u, i32 cPitch, i32 w, i32 h, u8* dst,
                      i32 dstPitch);
// 3 bytes per pixel (B, G, R) to planar 4:2:0, two variants: chroma from the
// top-left pixel of each 2 x 2 block, or from the block's mean.
void Packed24ToYuv420(const u8* src, i32 srcPitch, i32 w, i32 h, u8* y, i32 yPitch, u8* u, u8* v, i32 cPitch);
void Packed24ToYuv420Mean(const u8* src, i32 srcPitch, i32 w, i32 h, u8* y, i32 yPitch, u8* u, u8* v, i32 cPitch);

#endif
