// Texture weight map of a luma plane (0..255 per pixel): low in flat dark
// areas, where sharpening would only raise noise, 255 where the local
// variance reaches 8 or the mean 48, measured at quarter resolution on
// point samples and smoothed; and the power-of-two plane scaler it uses.
// Also the binomial 2x / 4x down-scalers of luma and interleaved chroma.
#ifndef VORLUNE_NIGHT_NIGHT_TEXTURE_H
#define VORLUNE_NIGHT_NIGHT_TEXTURE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// r = window / 4; strength scales the variance ramp. VL_OK; VL_NO_MEMORY; the
// scaler's VL_BAD_ARG when the size does not divide by 4.
i32 Night_TextureWeightMap(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 width, i32 height,
                           i32 srcPitch, i32 dstPitch, i32 window, i32 strength);
// Point-sampled shrink by 2^downShift or interpolating enlargement by
// 2^upShift (exactly one non-zero, at most 2, else VL_UNSUPPORTED); the
// size ratios must be exactly that power (integer division), else
// VL_BAD_ARG.
i32 NightImg_ScalePow2(WorkerPool* pool, const u8* src, i32 srcHeight, i32 srcWidth, i32 srcPitch, u8* dst,
                       i32 dstHeight, i32 dstWidth, i32 dstPitch, i32 upShift, i32 downShift);

// (1, 2, 1) / 4 per direction at 2:1 (rows and columns mirrored at the
// edges; the chroma form repeats the end pairs), (1, 4, 6, 4, 1) / 16 at 4:1.
// dst sizes are the caller's (half or quarter). VL_OK or VL_NO_MEMORY.
i32 NightImg_LumaDown2x(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcWidth, i32 srcHeight,
                        i32 srcPitch, i32 dstWidth, i32 dstHeight, i32 dstPitch);
i32 NightImg_ChromaDown2x(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcWidth, i32 srcHeight,
                          i32 srcPitch, i32 dstWidth, i32 dstHeight, i32 dstPitch);
i32 NightImg_LumaDown4x(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcWidth, i32 srcHeight,
                        i32 srcPitch, i32 dstWidth, i32 dstHeight, i32 dstPitch);
// Band operations (output rows [first, end)) with a row buffer of u16.
void NightImg_LumaDown2xRows(const u8* src, u8* dst, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 dstWidth,
                             i32 dstPitch, i32 first, i32 end, u16* buf);
void NightImg_ChromaDown2xRows(const u8* src, u8* dst, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 dstWidth,
                               i32 dstPitch, i32 first, i32 end, u16* buf);
void NightImg_LumaDown4xRows(const u8* src, u8* dst, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 dstWidth,
                             i32 dstPitch, i32 first, i32 end, u16* buf);

#endif
