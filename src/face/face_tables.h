// The built-in cascade tables of the still-image detector (read-only data
// compiled into the library; see face_tables.cpp for their provenance).
#ifndef VORLUNE_FACE_FACE_TABLES_H
#define VORLUNE_FACE_FACE_TABLES_H

#include "face/face_det.h"

// The stored table of a role (FaceTableRole); data null for a bad role.
FaceTableBlob FaceTables_Get(i32 role);

#endif
