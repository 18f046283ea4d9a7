// Three-axis colour histograms of subject and background pixels: trilinear
// splats (a sample spreads its weight over the eight surrounding bin
// centres) and plain counts, for packed YUYV (colour Y << 16 | U << 8 | V) and
// BGR (B << 16 | G << 8 | R) images under a label or probability bitmap.
//
// Both histograms of a call share the first one's bin layout, which the
// second must have too.
#ifndef VORLUNE_FACEMASK_FM_HIST_H
#define VORLUNE_FACEMASK_FM_HIST_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bins for the product of lBins when positive (not cleared).
i64 FmColourHist_Alloc(MemHandle mem, FmColourHist* h);
void FmColourHist_Free(MemHandle mem, FmColourHist* h);
// Adds weight to the up to eight bins around the colour with trilinear
// shares (their product's bin widths must be a power of two); returns the
// largest updated bin value, 0 when none changed or the layout is refused.
i64 FmColourHist_Splat(u32 colour, i64* bins, i64 weight, const i64 lBins[3]);
// labelA pixels splat weight 255 into a, labelB pixels into b; lPeak the
// largest splat result of each.
i64 FmColourHist_VoteYuyv(const FaceMaskImage* img, const FmBitmap* labels, i64 labelA, i64 labelB, FmColourHist* a,
                          FmColourHist* b);
// Every pixel splats p into a and 255 - p into b (p its probability byte).
i64 FmColourHist_VoteYuyvSoft(const FaceMaskImage* img, const FmBitmap* prob, FmColourHist* a, FmColourHist* b);
// One vote in the single bin ((c0 N0) >> 8, (c1 N1) >> 8, (c2 N2) >> 8);
// lPeak counts the votes.
i64 FmColourHist_CountYuyv(const FaceMaskImage* img, const FmBitmap* labels, i64 labelA, i64 labelB, FmColourHist* a,
                           FmColourHist* b);
// The same for format 16 (the hard-label splat weight is 800).
i64 FmColourHist_VoteBgr(const FaceMaskImage* img, const FmBitmap* labels, i64 labelA, i64 labelB, FmColourHist* a,
                         FmColourHist* b);
i64 FmColourHist_VoteBgrSoft(const FaceMaskImage* img, const FmBitmap* prob, FmColourHist* a, FmColourHist* b);
i64 FmColourHist_CountBgr(const FaceMaskImage* img, const FmBitmap* labels, i64 labelA, i64 labelB, FmColourHist* a,
                          FmColourHist* b);
// Format 16: FmColourHist_CountBgr; 33: FmColourHist_CountYuyv; others: FM_OK
// without filling.
i64 FmColourHist_Count(const FaceMaskImage* img, const FmBitmap* labels, i64 labelA, i64 labelB, FmColourHist* a,
                       FmColourHist* b);

#ifdef __cplusplus
}
#endif

#endif
