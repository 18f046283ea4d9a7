// Entry checks of the two-frame process. The stages behind them are not in
// this library yet: a call that passes the checks answers VL_NO_ENGINE
// (nothing done) and writes nothing.
#include "hdrpipe/hdr_engine.h"
#include "hdr/hdr_image.h"

extern "C" {

i64 HdrEngine_Run2Frames(MemHandle mem, HdrContext* ctx, ImageFrame* frames, u32 count, ImageFrame* output,
                         const HdrProcParam* param, u64 callerWord) {
  (void)mem;
  if (HdrEngine_CheckHandle(ctx) != HDR_OK) return HDR_ERR_MAGIC;
  if (!frames || !output || !param || count != 2) return HDR_ERR_ARG;
  const ImageFrame& f0 = frames[0];
  if (f0.uPixFmt != HDR_FMT_NV12 && f0.uPixFmt != HDR_FMT_NV21) return HDR_ERR_INPUT_FORMAT;
  // Every later stage sizes its buffers from frame 0: frame 1 must match it,
  // the output must share its format (an output of another size takes the
  // crop-and-resize road or the result is written over frame 0), and the
  // size must be even and large enough for the working scale's cell grid.
  const ImageFrame& f1 = frames[1];
  if (f1.uPixFmt != f0.uPixFmt || output->uPixFmt != f0.uPixFmt || f1.iWidth != f0.iWidth ||
      f1.iHeight != f0.iHeight)
    return HDR_ERR_ARG;
  if (f0.iWidth < 144 || f0.iHeight < 144 || (f0.iWidth & 1) || (f0.iHeight & 1)) return HDR_ERR_FORMAT;
  ctx->frames = frames;
  ctx->frameCount = static_cast<i32>(count);
  ctx->param = *param;
  ctx->callerWord = callerWord;
  ctx->regFailed[0] = ctx->regFailed[1] = 0;
  return VL_NO_ENGINE;
}

}  // extern "C"
