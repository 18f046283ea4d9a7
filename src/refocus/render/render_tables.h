// Read-only tables of the renderer.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_TABLES_H
#define VORLUNE_REFOCUS_RENDER_RENDER_TABLES_H

#include "platform/vl_types.h"

// Grain generator: per-pixel sample indexes 0..4095 (cv::RNG(666) draws
// modulo 4096) and gate values spread uniformly over 0..32766.
extern const i16 GrainPoolIndexTable[8192];
extern const i16 GrainGateTable[32768];

// Shine gain by focus weight (row, 0..127) and shine value (column):
// max(1, ceil(b * k_r)) for rows 0..18, 1 elsewhere; column 0 is 1.
extern const u8 ShineGainTable[128][256];

// Curve applied to the filtered face-body matte.
extern const u8 MatteCurveTable[256];

#endif
