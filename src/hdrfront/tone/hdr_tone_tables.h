// Tone tables of the front end: the 12-bit contrast curve and its 8-bit
// form, the two 12-bit-to-8-bit segment tables (entry 2048 maps to 128), the
// levels stage composed onto the 8-bit form, the choice of their strengths,
// and the 1024-centred gain tables of the tone maps.
//
// The table buffers (pu16ToneCurve12, pu8ToneCurve8 with its saved copy 4352
// bytes on, pu8CurveTableA, pu8CurveTableB) are the caller's; a missing one
// answers VL_NO_MEMORY with nothing written. Keys: iContrastKey holds the
// strength of the last contrast curve, iTableKey that of the last table
// build; a repeated strength does nothing.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_TONE_TABLES_H
#define VORLUNE_HDRFRONT_TONE_HDR_TONE_TABLES_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// The offset of the saved copy of the 8-bit tone table.
#define HDRF_TONE8_SAVED_OFFSET 4352

// k = (1 + 0.005 s) - 1; v <= 736: v - trunc((368 - |v - 368|) k), else
// v + trunc((1679 - |v - 2416|) k); the 8-bit table takes curve >> 4.
i32 HdrFront_BuildContrastCurve(HdrFrontContext* ctx, MemHandle mem, i32 s);
// Both segment tables at strength s (4s / 100 and its softened form); the
// key becomes 4s.
i32 HdrFront_BuildCurveTables(HdrFrontContext* ctx, MemHandle mem, i32 s);
// Table A at strength s (above 100: the clipped form), middle section and
// joins smoothed at 1511 and 2510, then copied into table B; key min(s, 100).
i32 HdrFront_BuildCurveTable(HdrFrontContext* ctx, MemHandle mem, i32 s);
// Levels curve (black point lo, white point hi, power (1 + 0.014 c) g or its
// inverse for c < 0, linear toe below 0.018) into pu16ToneCurve12, then the
// 8-bit table becomes saved[curve[v]].
i32 HdrFront_BuildLevelsCurve(HdrFrontContext* ctx, MemHandle mem, i32 c, i32 lo, i32 hi, double g);
// HdrFront_BuildLevelsCurve (c, lo, 4096, 1.2 with iGammaFlag set, else 1.0).
i32 HdrFront_ApplyLevels(MemHandle mem, HdrFrontContext* ctx, i32 ignored, i32 c, i32 lo);
// Strengths from the scene settings, the contrast curve, table and levels,
// the histogram curve (FromHist16 in Bayer mode, else FromHist8 over
// outFrames[0]) and the 1024-centred gain table. A step's failure status.
i32 HdrFront_ChooseToneCurve(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames,
                             const ImageFrame* outFrames);

// stTone.pu16GainTable filled by HdrCurve_GainTable (strength, 1024);
// VL_NO_MEMORY without a table.
i32 HdrCurve_SCurve1024(MemHandle mem, HdrFrontContext* ctx, i32 strength);
// The same through HdrCurve_GainTable2.
i32 HdrCurve_Curve1024(MemHandle mem, HdrFrontContext* ctx, i32 strength);
// A given table filled as HdrCurve_SCurve1024 does. VL_OK (nothing for null).
i32 HdrCurve_GainTable1024(MemHandle mem, u16* table, i32 strength);

#ifdef __cplusplus
}
#endif

#endif
