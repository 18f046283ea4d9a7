// Luma statistics of the fused night frame: a subsampled 256-bin histogram
// kept in the handle, its median, a narrow-histogram test with a two-sided
// Otsu split, and the brightness class that sets the tone stage's strength.
//
// Sampling step s = 2^k: k = 0 while the larger side L is below 513, else
// the smallest k >= 1 with L / 2^(k-1) <= 1025 (513..1025 -> 1, ..2051 -> 2,
// ..4103 -> 3). Rows 0, s, .. (height / s of them), columns 0, s, ..
// (width / s of them).
#ifndef VORLUNE_NIGHT_NIGHT_BRIGHT_H
#define VORLUNE_NIGHT_NIGHT_BRIGHT_H

#include "night/night_handle.h"

enum NightBrightClass { NIGHT_CLASS_BRIGHT = 0, NIGHT_CLASS_DIM = 1, NIGHT_CLASS_DARK = 2 };

// The k of the sampling step for a width x height image.
i32 NightStat_SampleShift(i64 width, i64 height);

// Clears and fills histogram[256] from the luma of image (plane 0 byte by
// byte for 0x601, 0x603, 0x801..0x804; every second byte of plane 0 from byte
// 0 for 0x501 and byte 1 for 0x503; nothing for other formats) or, when
// image is null, from the plane `luma` byte by byte (VL_OK at once when both
// are null). *result (when not null) gets the median, or in mode 1 for a
// narrow histogram (more than half the samples within 5 levels of the
// median) the split threshold; mode 1 stores the narrow flag and the split
// mode in the handle (when not null), mode 0 reuses the stored split mode.
// Always VL_OK.
i32 NightStat_LumaHistogram(NightHandle* handle, const ImageFrame* image, const u8* luma, i64* result, i64 width,
                            i64 height, i64 pitch, u64* histogram, i64 mode);

// Two-sided Otsu split of histogram[256] holding `count` samples: the mean
// of the best forward threshold t1 and the best backward threshold t2.
// mode 1 re-splits below t1, mode 2 above it, mode 3 picks one of them from
// where the forward pass stopped when *modeInOut is 0 (above 0.85: lower,
// below 0.15: upper), else keeps the whole range. belowQ10 (when not null)
// gets the share of samples at or below the threshold in 1/1024 units;
// modeInOut (when not null) the mode used. 0 for an empty histogram.
i64 NightStat_SplitThreshold(const u64* histogram, i64 count, u64* belowQ10, u64 mode, u64* modeInOut);

// Class of the histogram's rounded mean (32-bit sums): bright from 60,
// dim from 35, dark below (and for an empty histogram). handle is not read.
i32 NightStat_BrightnessClass(const NightHandle* handle, const u64* histogram);

#endif
