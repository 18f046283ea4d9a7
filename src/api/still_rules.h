// Small rules of the disparity export: how the face detector's orientation
// codes fold into the four principal codes, and which orientation the head
// and subject detectors are told.
#ifndef VORLUNE_API_STILL_RULES_H
#define VORLUNE_API_STILL_RULES_H

#include "platform/vl_types.h"

// 5, 12 -> 1; 6, 7 -> 2; 8, 9 -> 4; 10, 11 -> 3; others unchanged.
i32 StillApi_FoldFaceCode(i32 code);
// Degrees for the head detector: from the first face's code (2: 90, 3: 270,
// 4: 180, other: 0), or the camera roll when there is no face.
i32 StillApi_HeadAngle(const i32* faceCodes, i32 faceCount, i32 cameraRoll);
// Orientation code for the subject detector: roll 0: 3, 90: 4, 180: 6,
// 270: 5, other: 2.
i32 StillApi_SubjectOrientation(i32 cameraRoll);
// The driver's i32 value of a subject box: its score (0..1) in thousandths,
// rounded; a score outside 0..1 (or not a number) is clamped first (NaN: 0).
i32 StillApi_SubjectValue(f32 score);
// The head detector's class flag of a box as the driver's i32 value: the low
// 32 bits (the single head class sets a low bit).
i32 StillApi_HeadValue(u64 classFlag);

#endif
