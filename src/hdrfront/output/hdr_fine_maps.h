// The analysis results lent to the 0x801/0x802 merge as its fine-map mode.
//
// The correction stages leave, at work-frame resolution (one sample per 8 x 8
// input pixels), three luma correction planes holding result - source + 256
// (pi16CorrRef/Dark/Bright), six chroma offset planes holding 0 for no change
// (api16CorrExtra[0..2] and [3..5], each triple in the order reference, dark,
// bright), the dark frame's guided-filter model (pi16CoefA, pu32CoefB: the
// correction is (B + A * luma) >> 10) and the ghost weights of the three
// frames (pi16WeightRef/Dark/Bright, 0..256). HdrFront_PrepareCorrectionRows
// gives every plane but the weights a one-sample replicated border, which is
// exactly the layout of the merge's 8-pixel grids: stride iPlaneW + 2, sample
// (j, i) at pixel (8 j - 4, 8 i - 4).
//
// The hand-over makes the merge reproduce the final luma fusion at full
// resolution: frame F's luma becomes curve_F(F) + correction_F - 256 (the
// reference and dark curves, the bright frame without one) and the three are
// blended with the ghost weights normalised to sum 256.
#ifndef VORLUNE_HDRFRONT_OUTPUT_HDR_FINE_MAPS_H_
#define VORLUNE_HDRFRONT_OUTPUT_HDR_FINE_MAPS_H_

#include "hdrfront/hdr_front.h"

namespace vlfront {

// True when the shot of frameCount frames like frames[0] is merged in the
// fine-map mode: three frames of format 0x801 or 0x802, the detail flag set
// outside Bayer mode (so the planes carry their border), a declared grey
// sample depth (iGreyBits 8..16, the unit the fused result was made in),
// frame slots A and B and the reference naming the three frames, every plane
// present, planes wide enough for the merge's columns, and no fine-map mode
// set by the caller.
bool HdrFront_FineMapSelected(const HdrFrontContext* ctx, const ImageFrame* frames, i32 frameCount);

// The fields the hand-over sets, as a record (the values it found are kept
// here while it is lent and put back by the detach).
struct HdrFineFields {
  i32 mode = 0, w = 0, h = 0, pitch = 0;
  const i16* grid[9] = {};  // 0, A0, B0, 1, A1, B1, 2, A2, B2
  const i16* slopeA = nullptr;
  const i32* baseA = nullptr;
  const i16* weight[3] = {};  // reference, A, B
  const u16* refMap = nullptr;
  const u16* lumaMapA = nullptr;
};

struct HdrFineMaps {
  u8* block = nullptr;  // the normalised weight maps
  bool lent = false;
  HdrFineFields saved;
};

// Sets the fine-map fields when the shot is selected (nothing otherwise) and
// records it. false only when the weight maps cannot be obtained (nothing
// set then).
bool HdrFront_AttachFineMaps(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 frameCount,
                             HdrFineMaps* fm);
// Puts back every field the attach set and frees its block; the planes stay
// owned by the context, and no view of them is left behind.
void HdrFront_DetachFineMaps(MemHandle mem, HdrFrontContext* ctx, HdrFineMaps* fm);

}  // namespace vlfront

#endif  // VORLUNE_HDRFRONT_OUTPUT_HDR_FINE_MAPS_H_
