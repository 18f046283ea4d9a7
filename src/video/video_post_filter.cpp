#include "video/video_post_filter.h"

#include "colorfilter/colorfilter.h"
#include "common/image_buffer.h"
#include "platform/mmem.h"
#include "video/vimg_frame.h"

namespace {

void ReleaseMask(VideoPostFilter* f) {
  MMemFree(0, f->maskCopy.pu8Plane[0]);
  MMemSet(&f->maskCopy, 0, sizeof(f->maskCopy));
}

}  // namespace

void VideoPostFilter_Release(VideoPostFilter* f) {
  if (!f) return;
  if (f->colorFilter) ColorFilter_Destroy(f->colorFilter);
  f->colorFilter = nullptr;
  if (f->maskCopy.pu8Plane[0]) ReleaseMask(f);
}

i32 VideoPostFilter_Apply(VideoPostFilter* f, const ImageFrame* source, ImageFrame* output, const VideoParam* param) {
  if (!f || !source || !output || source->iWidth < 1 || source->iHeight < 1 || !source->pu8Plane[0] ||
      f->filterMode < 1)
    return VL_NO_ENGINE;
  ImageFrame& m = f->maskCopy;
  if (m.iWidth != source->iWidth || m.iHeight != source->iHeight || m.iPitch[0] != source->iPitch[0] ||
      !m.pu8Plane[0]) {
    ReleaseMask(f);
    m.uPixFmt = PIXFMT_GRAY8;
    m.iWidth = source->iWidth;
    m.iHeight = source->iHeight;
    m.iPitch[0] = source->iPitch[0];
    if (PostFilter_MakeMaskFrame(&m, 1) == 0) {
      MMemSet(&m, 0, sizeof(m));
      return VL_NO_MEMORY;
    }
  }
  // The mask has the source's size and pitch: a grey source copies whole.
  if (source->uPixFmt == PIXFMT_GRAY8) VideoImg_FrameCopy(&m, source);
  if (f->filterMode != f->appliedFilterMode && f->colorFilter) {
    ColorFilter_Destroy(f->colorFilter);
    f->colorFilter = nullptr;
  }
  if (!f->colorFilter)
    ColorFilter_Create(0, f->filterMode, 1, source->iWidth, source->iHeight, output->iWidth, output->iHeight,
                       &f->colorFilter);
  // The filter reads interleaved chroma rows of the frame's width: a
  // three-plane output would be read and written past its chroma planes.
  // Nor may a pitch be shorter than the row the filter walks.
  const bool twoPlane =
      (output->uPixFmt == PIXFMT_NV12 || output->uPixFmt == PIXFMT_NV21) && VideoImg_RowsFit(output);
  if (f->colorFilter && twoPlane) {
    ColorFilter_SetMaskImage(f->colorFilter, &m);
    ColorFilter_SetIntensity(f->colorFilter, f->filterIntensity);
    const bool faces = param && param->faceCount >= 1;
    ColorFilter_SetFocusPoint(f->colorFilter, faces ? 1u : 0u, param ? param->focusX : -1, param ? param->focusY : -1);
    ColorFilter_Process(f->colorFilter, output);
  }
  f->appliedFilterMode = f->filterMode;
  return VL_NO_ENGINE;
}
