/*
 * Sets up the empty reference state of a registration context and tears it down: template buffers
 * first, then the lists and the reference image.
 */
#include "night/registration/night_reg_context.h"

#include "night/registration/night_global.h"
#include "platform/mmem.h"

NightMeshState::~NightMeshState() { NightMesh_FreeFrames(this); }

NightKltBase::NightKltBase()
    : refKeypoints(NightArray_Empty<NightPoint2f>()),
      trackPoints(NightArray_Empty<NightPoint2f>()),
      refT(NightArray_Empty<DenseMat>()),
      refD(NightArray_Empty<DenseMat>()),
      refA(NightArray_Empty<DenseMat>()) {
  DenseMat_Init(&refImage);
}

NightKltBase::~NightKltBase() {
  NightReg_FreeBuffers(this);
  NightArray_Release(&refKeypoints);
  NightArray_Release(&trackPoints);
  NightArray_Release(&refT);
  NightArray_Release(&refD);
  NightArray_Release(&refA);
  DenseMat_Release(&refImage);
}

void NightReg_FreeBuffers(NightKltBase* self) {
  // Slots are nulled as they are freed, so the destructor's call after an earlier one cannot free
  // a block twice.
  for (void*& b : self->buffers) {
    MMemFree(self->mem, b);
    b = nullptr;
  }
}
