// Image-based rectification of the depth engine: from the two grey working
// views of one frame, the rectifying homographies and their inverses, the
// auxiliary view's scale and the disparity search range. Features matched
// between the views, a consensus on a common vertical alignment, a scale
// estimate, an alignment test and, unless the views are already aligned, the
// rotation fit. Mode 1 falls back to identities when the estimate is weak;
// mode 0 keeps its last accepted estimate under a slowly rising cost limit
// and fails when it has nothing acceptable (all four homographies then stay
// as they were). Views whose matches support a second vertical alignment
// nearly as well as the first (a repeating pattern) count as views with too
// few matches.
#ifndef VORLUNE_DEPTH_DEPTH_RECTIFY_H
#define VORLUNE_DEPTH_DEPTH_RECTIFY_H

#include "depth/depth_engine.h"
#include "depth/depth_surf.h"

// Both images iWorkWidth x iWorkHeight, pitch = width. 1 when a
// rectification is in place afterwards (new, kept or identity), 0 on
// failure.
i32 Rectify_Estimate(DepthEngine* eng, const u8* mainGrey, const u8* auxGrey);
// Everything after the matching, on n matched pairs (rewritten in place:
// axes swapped for orientations 1 and 3, auxiliary points rescaled, inliers
// moved to the front).
i32 Rectify_EstimateFromMatches(DepthEngine* eng, MatchPair* pairs, i32 n);

// The support of the strongest vertical alignment other than the marked
// one: the three-point consensus run again over the pairs whose inlier flag
// is 0 (n pairs of m0 main and m1 auxiliary points, as for the consensus).
// 0 with fewer than three such pairs, -1 without memory.
i32 Rectify_RivalSupport(MemHandle mem, const f64* m0, const f64* m1, const u8* inlier, i32 n);
// True when a rival alignment holds at least 5/8 of the support of the kept
// one: a periodic pattern that two alignments explain nearly equally well.
// On such views the estimate is handled as one with too few matches (mode 1:
// identities and the default range; mode 0: failure, nothing changed).
bool Rectify_AlignmentAmbiguous(i32 support, i32 rivalSupport);

// The disparity range of the pairs: a histogram of rounded column
// differences over [-width/2, width/2], each end 18 beyond the first
// five-bin window (from that side) holding at least 3 hits; an end without
// such a window keeps its value; the span is capped at 120.
void Rectify_RangeFromMatches(MemHandle mem, const MatchPair* pairs, i32 n, i32 width, i32* dispMin, i32* dispMax);
// The same on the columns mapped through the homographies, the lower end's
// window needing 6 hits.
void Rectify_RangeFromWarped(MemHandle mem, const MatchPair* pairs, i32 n, const f64 hMain[9], const f64 hAux[9],
                             i32 width, i32* dispMin, i32* dispMax);

#endif
