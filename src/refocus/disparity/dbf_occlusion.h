// The DBF step's holes beside a near object's left edge, weighed by how much
// of them the occlusion explains.
//
// The main view is the left one of the rectified pair. Where a near object
// stands in front of the background, the auxiliary view, taken from the
// right, sees the object shifted left by the difference of the two
// disparities, and it covers that much of the background just left of the
// object's edge: a band of the main view that no match can find, as wide in
// pixels as the disparity step. The row fill gives a run of holes whose left
// side is farther the left side's (background) value; the geometry says
// which part of the run that value belongs to:
// - a run at least as wide as the band (within kDbfOcclusionSlack pixels):
//   its first band-width pixels from the left side are the hidden
//   background, and they take kDbfOcclusionBandConfidence; the pixels past
//   the band are something the matcher failed on (most often the near
//   object's own unmatched edge) and keep the row fill's weight;
// - a narrower run: part of the band carries matched values, so the left
//   side may itself lie inside the band and be no background at all; the
//   run takes the low kDbfOcclusionShortConfidence.
//
// Pixels per level: the map's 8-bit levels are the matcher's disparities in
// a fixed scale, 255 levels over its disparity count, so a step of d levels
// is a step of d times that many pixels. "Farther" is the larger value.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_OCCLUSION_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_OCCLUSION_H

#include "platform/vl_types.h"

// The weight of the hidden band: half the matcher's full confidence (16384),
// four times the row fill's left-farther weight.
constexpr i32 kDbfOcclusionBandConfidence = 8192;
// The weight of a run too narrow for its band: half a plain hole's.
constexpr i32 kDbfOcclusionShortConfidence = 512;
// Pixels a run may fall short of its band's width and still hold it whole:
// the matcher's edges lie a pixel or two either way.
constexpr f64 kDbfOcclusionSlack = 2.0;

// Rows [rowBegin, rowEnd) of the matched map (8-bit, 0 = hole, row step
// matchedStep bytes) and of the 32-bit confidence (row step confStep
// elements), confidence in place: for every run of zeros [x, e) of a matched
// row with 0 < x, e < cols and L = matched[x - 1] > R = matched[e], with
// band = (L - R) * pixelsPerLevel:
//   e - x + kDbfOcclusionSlack >= band: confidence[i] = bandConfidence for
//                                       x <= i < e with i - x < band;
//   otherwise:                          confidence[i] = shortConfidence for
//                                       x <= i < e.
// Every other element keeps its value. A pixelsPerLevel not above 0 (not
// known, or not a number) changes nothing. Takes no memory.
void Dbf_WeighOcclusionBands(const u8* matched, i32 matchedStep, i32* confidence, i32 confStep, i32 cols,
                             f64 pixelsPerLevel, i32 bandConfidence, i32 shortConfidence, i32 rowBegin,
                             i32 rowEnd);

#endif
