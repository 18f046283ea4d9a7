// Context fields of the front end's curve routines and tone-map families.
//
// HdrFrontContext embeds one HdrToneFields as stTone. The curve preparers,
// the per-format tone maps, the luma tone map, the chroma fusion and the mask
// weight pass read and write these by role; roles that an existing context
// field already holds use that field:
//   working image / output image O      -> pWorkYuv (plane 0: 8-bit result;
//                                          planes 0, 1: high and low byte of
//                                          16-bit data; planes 1, 2: chroma)
//   frame pitch                          -> iSrcPitch
//   fused luminance F, its bit depth D   -> pWorkGrey16 (0xC01), iGreyBits
//   12-bit-to-8-bit luma output table T  -> lumaOutTable
//   subject mask M                       -> pFaceMask (plane 0)
//   frame list, work-image list          -> apWorkFrame, apWorkCopy
//   reference frame R                    -> iRefIdx
//   brightness level (0..100)            -> iToneLevel
//   first-band row count                 -> iBandRowLimit
//   progress base (percent)              -> uProgress
//   low-resolution gain grid, stride     -> gainGrid, gainGridStride, gainGridRows
//   per-row value of the gain step       -> expShift
//   fused work rows (even / odd)         -> resultLumaEven / resultLumaOdd,
//                                           resultChromaEven / resultChromaOdd,
//                                           resultChromaVEven / resultChromaVOdd
#ifndef VORLUNE_HDRFRONT_TONE_HDR_TONE_FIELDS_H
#define VORLUNE_HDRFRONT_TONE_HDR_TONE_FIELDS_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdrToneFields {
  // Curve preparers.
  const u16* pu16Code16Lut;     // 65536: 16-bit code -> level
  const u16* pu16Code8Lut;      // 256: 8-bit code -> level
  const u16* pu16RawLut;        // read at m + 512
  u16* apu16FrameCopy[2];       // 16-bit copies of the current frame (pitch: the frame's, in samples)
  i32 iCopyRowOffset;           // first sampled row of the copies
  u16* pu16LocalIndex;          // local tone index (one per pixel), owned
  i32 iLocalIndexW, iLocalIndexH;
  i32 iHighlightThresh;
  i16* pi16HighlightMask;       // owned; written by HdrCurve_ThresholdMask
  i32 iHighlightMaskW, iHighlightMaskH;
  const i16* api16GuardPlane[2];
  // Mask weight pass.
  u32 uMaskValid;
  i32 iWeightMapW, iWeightMapH;
  i32 iSelFrame;
  const i16* pi16FrameMapStack; // frame k's map at k x W x H
  i16* pi16FoldWeight0;
  u16* pu16FoldWeight1;
  u16* pu16FoldWeight2;
  const ImageFrame* pMaskImage4x;  // 0x701 at 4x the map resolution
  const ImageFrame* pFullFrame;    // its plane-0 pitch steps the mask rows
  // Tone-map families.
  const u8* pu8ChromaLutA;      // 16384: chroma sample >> 2 -> byte
  const u8* pu8ChromaLutB;
  u16* pu16GainTable;           // 65536, 1024 = 1.0
  u16* pu16GainRowA;            // one gain per pixel, 4096 = 1.0 (owned)
  u16* pu16GainRowB;
  i32 iGainRowCap;              // entries each gain row holds
  i32 iWorkRowOffset;           // first row of the fused work rows
  i32 iWorkLumaPitch;           // in samples
  i32 iWorkChromaPitch;         // in samples
  // Luma tone map.
  const u16* pu16LevelLut8;     // 256
  const u16* pu16LevelLut10;    // 1024 (and 65536 codes in the 10-bit input mode)
  const u16* pu16LevelLutFused; // 2^D
  i32 iInputMode;               // 1: 10-bit input over planes 0 and 1 of O
  i32 iFaceRestore;
  i32 iHighlightSel;            // V
  const i16* pi16ExposureScore; // E, rows of O's pitch
  // Chroma fusion.
  i32 iSecondIdx, iThirdIdx;    // S and T
  const u8* apu8BlendWeight[3]; // weight maps of T's work, R's and S's chroma (blend order)
  i32 iOutputMode;              // 4: the subject chroma pull
  i32 iToneCounter;             // below 1: the stronger level reduction
  const i16* api16ExpWeight[3]; // per frame index, rows of O's pitch
  i16* api16ChromaDiff[6];      // S u, S v, T u, T v, R u, R v (W x H each)
  void* pToneTables;            // block of HdrTone_AttachTables (owned)
} HdrToneFields;

#ifdef __cplusplus
}
#endif

#endif
