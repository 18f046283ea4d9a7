// Face-body matte: per detected face in focus, a body rectangle from the face
// box and its orientation, two checks that the levels there separate into a
// subject and its surroundings, a soft keep-sharp matte of the subject made by
// guided filtering a level ramp with the colour guide, raised levels over the
// body, and the edge-exclusion map over every accepted body.
#ifndef VORLUNE_REFOCUS_RENDER_FACE_MATTE_H
#define VORLUNE_REFOCUS_RENDER_FACE_MATTE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

struct RenderContext;

// Body and search rectangles (x, y, width, height) of face (left, top, right,
// bottom) with orientation code 1..4 (1 upright, 4 upside down, 2 and 3 a
// quarter turn; other codes: around the face), cut to rows x cols; the search
// rectangle adds a margin of 12. A rectangle may come out empty (width or
// height 0 or less) for a face outside the image.
void FaceMatte_BodyRects(const i32 face[4], i32 code, i32 rows, i32 cols, i32 body[4], i32 search[4]);

// 1 when the pixels of region whose 5 x 5 mean is below t form at most one
// 8-connected region and none covers nearly all of it (more than 90 % of the
// width and height and 70 % of the area); 0 otherwise; FACE_MATTE_NO_MEMORY
// when its smoothing or its work stack cannot be allocated (a check that could
// not run decides nothing, so that the refinement answers for the memory
// instead of changing the picture).
i32 FaceMatte_SingleRegionCheck(WorkerPool* pool, const cv::Mat* region, i32 t);
#define FACE_MATTE_NO_MEMORY (-1)
// 1 when the in-focus mask (region below t, at most 280 pixels on its longer
// side) loses fewer than 4 regions of more than 300 pixels to a 3-step
// opening with the 9 x 9 disc; 0 otherwise; FACE_MATTE_NO_MEMORY when the
// region counter cannot take its work stack.
i32 FaceMatte_ClutterCheck(WorkerPool* pool, const cv::Mat* region, i32 t);
// *count = number of 8-connected regions of 255 pixels with more than
// minArea pixels (each counted region is relabelled 128). *count is left as
// it was when the work stack cannot be allocated.
void Mask_CountRegionsAbove(u8* mask, i32 cols, i32 rows, i32 step, i32 minArea, i32* count);

// Refinement of the level plane X (disparity size) with the keep-sharp matte
// (ctx->matDispRefined's size) and the edge-exclusion map (ctx->matBlend).
// Variant A ramps from the two-pass level tables, variant B over one rounded
// level step. Faces are clipped to X; a face whose inner box or body is empty
// after clipping is skipped. RENDER_OK, RENDER_NO_MEMORY when memory runs out, or the status of a
// failing guided-filter call.
i32 FaceMatte_Refine(RenderContext* ctx, cv::Mat* X, cv::Mat* matte);
i32 FaceMatte_RefineStep(RenderContext* ctx, cv::Mat* X, cv::Mat* matte);

// X inside body = 5 x 5 grey-scale dilation of A inside body. RENDER_OK, or
// RENDER_NO_MEMORY with X untouched when the dilation's scratch is refused.
i32 FaceMatte_DilateBodyLevels(WorkerPool* pool, cv::Mat* X, const cv::Mat* A, const cv::Rect* body);
// D = (R[erode3x3(Fr)] * D) >> 8 with R a ramp from 255 below 2u to 0 from
// 8u, u = p98 / 16 of Fr; H is scratch of Fr's size. RENDER_OK, or
// RENDER_NO_MEMORY with D untouched when the erosion's scratch is refused.
i32 FaceMatte_AttenuateByLevel(WorkerPool* pool, const cv::Mat* Fr, cv::Mat* D, cv::Mat* H);

#endif
