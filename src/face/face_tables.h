// The built-in cascade tables of the still-image detector (read-only data
// compiled into the library; see face_tables.cpp for their provenance).
#ifndef VORLUNE_FACE_FACE_TABLES_H
#define VORLUNE_FACE_FACE_TABLES_H

#include "face/face_det.h"

// The video tracker's own tables, roles after the still detector's: frontal,
// default model, +30 degrees and its mirror twin.
enum FaceTrackTableRole {
  FACE_TAB_T1 = FACE_TAB_COUNT,
  FACE_TAB_T2,
  FACE_TAB_T3,
  FACE_TAB_T3M,
  FACE_TAB_ALL_COUNT
};

// The stored table of a role (FaceTableRole or FaceTrackTableRole); data
// null for a bad role.
FaceTableBlob FaceTables_Get(i32 role);

#endif
