// Pooling layers: local and global maximum / average pooling, ROI pooling.
#ifndef VORLUNE_CNN_CPU_MCNN_POOL_H
#define VORLUNE_CNN_CPU_MCNN_POOL_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnPoolStatus {
  MCNN_GPOOL_NULL = 34,  // global pooling: null data
  MCNN_POOL_NULL = 35,   // local pooling: null data or no offset table
  MCNN_POOL_BAD = 36,    // sizes, channels, framework, window/stride, zero padding, method
  MCNN_ROI_NULL = 18,
  MCNN_ROI_CHANNELS = 20,
  MCNN_ROI_NONE = 884
};

enum McnnPoolMethod { MCNN_POOL_MAX = 0, MCNN_POOL_AVE = 1 };

// Local pooling: checks the window against the framework's size rule,
// extends the input (explicit pads, or edge copies at the bottom and right)
// when the windows reach past it, then runs the specialised kernel of the
// geometry or the generic one. 0, 35, 36, or the border's 290 / 292.
u32 mcPoolInter(const McnnImage* input, const McnnPoolParam* param, McnnImage* output);
u32 mcPoolInter_st(const McnnImage* input, const McnnPoolParam* param, McnnImage* output);
// Generic kernel over a work image the windows fit in: 0, 35 or 36.
u32 mcPoolingGeneral(const McnnImage* work, const McnnPoolParam* param, McnnImage* output);
// Specialised local kernels, one per (window, stride, method): each output
// (y, x) of plane c is the maximum, or the sum times the kernel's factor
// (0.25, 1/9 by division, 0.111111, 0.05), of the work image's window at
// rows y x sH .., columns x x sW .. of plane c, in row-major order. The work
// image must hold every window of the output and as many planes; one parallel
// loop over the planes, four outputs of a row at a time on the vector path.
// Answer MCNN_OK.
u32 mcPooling2x2S2MAX_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling3x3S2MAX_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling3x3S1MAX_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling5x5S1MAX_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling2x2S2AVE_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling3x3S2AVE_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling3x3S1AVE_neon(const McnnImage* work, McnnImage* output);
u32 mcPooling5x4S4AVE_neon(const McnnImage* work, McnnImage* output);
// One value per channel: into a vector, or at the start of each output plane.
// 0, 34 or 36; a method other than 0 and 1 writes nothing and answers 0.
u32 mcGlobalPoolingInter(const McnnImage* input, const McnnPoolParam* param, McnnVector* output);
u32 mcGlobalPoolingImgInter(const McnnImage* input, const McnnPoolParam* param, McnnImage* output);
u32 mcGlobalPoolingInter_st(const McnnImage* input, const McnnPoolParam* param, McnnVector* output);
u32 mcGlobalPoolingImgInter_st(const McnnImage* input, const McnnPoolParam* param, McnnImage* output);

// ROI pooling of each ROI (x1, y1, x2, y2 scaled by fSpatialScale) into the
// output's PH x PW cells; several ROIs overwrite one output. 0, 18, 20, 884.
u32 mcRoiPoolInter(const McnnImage* feature, const McnnImage* rois, u32 iPoolMethod, f32 fSpatialScale,
                   McnnImage* output);

#endif
