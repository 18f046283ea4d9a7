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

#endif
