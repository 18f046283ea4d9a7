// The streaming guided filter (hdr/hdr_gfstream.h) on eight band threads of
// the HDR thread layer, for 8-bit frames and for signed 16-bit planes guided
// by an 8-bit luma.
//
// Bands: HdrGfStream_BandRows over the region's rows; band i processes its
// rows and reads guide and input rows up to r beyond them. Each band repeats
// its own first and last coefficient rows outward, so results near band edges
// differ from a single pass over the region.
//
// A band whose thread cannot be started runs on the calling thread, so the
// result never depends on thread starts. When the output shares memory with
// the input's (or the guide's) plane 0, that plane is copied first: the bands
// then read the copy while their neighbours write the output.
//
// Status: HDRGFS_OK, HDRGFS_ERR_ARG, HDRGFS_ERR_FORMAT, HDRGFS_ERR_NOMEM (no
// band has run; the output is untouched).
#ifndef VORLUNE_HDRPIPE_HDR_GFBANDS_H
#define VORLUNE_HDRPIPE_HDR_GFBANDS_H

#include "hdr/hdr_gfstream.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Channel 0 of guide, input and output (one format), eps truncated to an
// integer by the band pass.
i32 HdrGuidedFilter_ApplyBands(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                               const IntRect* region, ImageFrame* output, double eps);

// One band of the 16-bit form. The guide's plane 0 (formats 0x801, 0x802,
// 0x701, 0x604) guides a signed 16-bit input; arrays are addressed
// row * pitch + column (pitch in samples).
typedef struct HdrGfStreamExJob {
  const ImageFrame* guide;
  const i16* input;
  i16* output;       // ApplyEx; ApplyExCoef: meanA
  i32* output2;      // ApplyExCoef: meanB
  const u8* guideCh;
  const i16* inputCh;
  i16* outputCh;
  i32 divisor;       // 1
  i32 step;          // 1
  i32 offset;        // 0
  i32 guidePitch;
  i32 inputPitch;
  i32 outputPitch;
  i32 planeWidth;
  i32 planeHeight;
  IntRect proc;
  IntRect ext;
  i32 left;
  i32 top;
  i32 width;
  i32 height;
  i32 radius;
  double eps;
  i32 sampleMax;
  i32 area;
  i32 channel;
  i32 scale;         // non-zero: out = a I + b in the input's units
  u8** guideRing;
  i16** inputRing;
  i32* sumII;
  i32* sumIp;
  i32* sumI;
  i32* sumP;
  i32** ringA;
  i32** ringB;
  i32* sumA;
  i32* sumB;
  i32 pitch;
} HdrGfStreamExJob;

// out = (ma I + (mb << s1)) >> s2, (s1, s2) = (6, 10) with the scale flag,
// (0, 8) without, stored as the low 16 bits. eps used as given.
i32 HdrGuidedFilter_ApplyEx(MemHandle mem, const ImageFrame* guide, i16* input, i32 radius, const IntRect* region,
                            i16* output, i32 scale, i32 pitch, double eps);
// meanA = ma (low 16 bits, 1/1024), meanB = mb << 6 with the scale flag (b in
// 1/1024), mb without; coefficients in single precision.
i32 HdrGuidedFilter_ApplyExCoef(MemHandle mem, const ImageFrame* guide, i16* input, i32 radius,
                                const IntRect* region, i16* meanA, i32* meanB, i32 scale, i32 pitch, float eps);

// Binds plane 0 and the arrays, loads the first 2r + 1 window rows.
void HdrGfStreamEx_Prime(HdrGfStreamExJob* job);
// Thread bodies; they return null.
void* HdrGfStreamEx_RunBand(void* job);
void* HdrGfStreamEx_RunBandCoef(void* job);

#ifdef __cplusplus
}
#endif

#endif
