#include "night/registration/night_global.h"

#include "platform/mmem.h"

void NightReg_SetIdentity(f32* m, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    f32* t = m + 9 * i;
    for (i32 k = 0; k < 9; ++k) t[k] = (k == 0 || k == 4 || k == 8) ? 1.0f : 0.0f;
  }
}

i32 NightMesh_AllocFrames(NightMeshState* s) {
  if (s->frameCount < 1) return NIGHT_REG_OK;
  const i32 n = s->gridSize;
  s->records = static_cast<NightCellWeights*>(MMemAlloc(s->mem, sizeof(NightCellWeights) * s->frameCount));
  if (!s->records) return NIGHT_REG_NO_MEMORY;
  MMemSet(s->records, 0, sizeof(NightCellWeights) * s->frameCount);
  for (i32 f = 0; f < s->frameCount; ++f) {
    NightCellWeights& r = s->records[f];
    r.cols = r.rows = n;
    r.weights = static_cast<f32*>(MMemAlloc(s->mem, sizeof(f32) * n * n));
    if (!r.weights) return NIGHT_REG_NO_MEMORY;
    r.spare = static_cast<f32*>(MMemAlloc(s->mem, sizeof(f32) * n * n * 9));
    if (!r.spare) return NIGHT_REG_NO_MEMORY;
  }
  return NIGHT_REG_OK;
}

void NightMesh_FreeFrames(NightMeshState* s) {
  if (!s->records) return;
  for (i32 f = 0; f < s->frameCount; ++f) {
    MMemFree(s->mem, s->records[f].weights);
    MMemFree(s->mem, s->records[f].spare);
  }
  MMemFree(s->mem, s->records);
  s->records = nullptr;
}
