// Entry points of the per-frame registration: the mesh records, the
// reference preparation and the per-frame estimation of one global
// transform (small frames) or a mesh of n x n local transforms with, under a
// guide mask, a region transform.
//
// Transforms map a reference point to the other frame in full-resolution
// pixels: (x, y) -> ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w) with
// w = m6 x + m7 y + m8, nine values row-major. Whatever fails, a frame is
// left with the identity (or the accepted global affine model on the mesh
// path), never without a result.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_GLOBAL_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_GLOBAL_H

#include "common/worker_pool.h"
#include "night/align/dense_mat.h"
#include "night/registration/night_array.h"
#include "night/registration/night_reg_context.h"

// One zeroed record per frame, each with an n x n weight buffer and an
// n x n x 9 spare buffer from the state's handle. NIGHT_REG_NO_MEMORY as soon
// as one cannot be allocated (what was made stays for FreeFrames), else 0.
i32 NightMesh_AllocFrames(NightMeshState* state);
// Frees every record's buffers and the array; nothing without an array.
void NightMesh_FreeFrames(NightMeshState* state);

// Detects the reference keypoints (on the quarter-size reference when the
// detection scale is 4) and prepares the tracker's templates. 0;
// NIGHT_REG_BAD_ARG for an empty reference; NIGHT_REG_NO_MEMORY; or the
// status of a stage.
i32 NightReg_PrepareReference(NightRegContext* ctx, WorkerPool* pool, const ImageFrame* reference, i64 unused,
                              const ImageFrame* mask, const u8* labels);
// Tracks the reference keypoints into the frame and estimates its
// transforms into global (9), mesh (n x n x 9) and region (9, mask path
// only). 0 or a status; on failure global and mesh are the identity.
i32 NightReg_EstimateFrame(NightRegContext* ctx, WorkerPool* pool, const DenseMat* frame,
                           NightArray<DenseMat>* pyramid, f32* global, f32* mesh, f32* region,
                           NightArray<NightPoint2f>* tracked, i64 unused, i32 frameIndex);
i32 NightReg_EstimateTransforms(NightMeshState* state, WorkerPool* pool, const ImageFrame* mask, const u8* labels,
                                NightPointList* src, NightPointList* dst, f32* global, f32* mesh, f32* region,
                                i32 cols, i32 rows, i32 width, i32 height, u8* maskScratch, i32 frameIndex);
i32 NightReg_EstimateGlobal(NightMeshState* state, const NightPointList* src, const NightPointList* dst,
                            f32 global[9], u8* mask);
i32 NightReg_EstimateMesh(NightMeshState* state, WorkerPool* pool, const ImageFrame* mask, const u8* labels,
                          NightPointList* src, NightPointList* dst, f32* mesh, f32* region, i32 width, i32 height,
                          i32 cols, i32 rows, i32 frameIndex);

// Writes the identity into n transforms of 9 floats.
void NightReg_SetIdentity(f32* m, i32 n);

#endif
