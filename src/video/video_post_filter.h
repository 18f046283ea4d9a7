// The colour filter of a video handle's outputs: the filter itself, made for
// the handle's mode on first use and remade when the mode changes, and the
// grey copy of the engine's blend weight it is masked by.
#ifndef VORLUNE_VIDEO_VIDEO_POST_FILTER_H
#define VORLUNE_VIDEO_VIDEO_POST_FILTER_H

#include "platform/vl_types.h"

struct ColorFilterCtx;

typedef struct VideoPostFilter {
  ColorFilterCtx* colorFilter;
  ImageFrame maskCopy;  // 0x701 copy of the engine's blend weight; plane owned
  i32 filterMode;
  i32 appliedFilterMode;
  f32 filterIntensity;
} VideoPostFilter;

// The colour filter of the handle's mode on output, masked by a grey copy of
// source (the engine's blend weight). VL_NO_ENGINE (nothing done) for a null
// source or output, a source without pixels or the filter mode 0;
// VL_NO_MEMORY when the mask copy cannot be allocated; else VL_NO_ENGINE
// after the filter ran (or was skipped: no filter could be made, or an output
// that is not two-plane).
i32 VideoPostFilter_Apply(VideoPostFilter* f, const ImageFrame* source, ImageFrame* output, const VideoParam* param);

// Destroys the filter and frees the mask copy; the record is left empty
// (mode and intensity kept).
void VideoPostFilter_Release(VideoPostFilter* f);

#endif
