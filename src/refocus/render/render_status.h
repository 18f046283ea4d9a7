// Status codes of the render stages: the engine's shared codes, and the one
// answer of RenderContext_CheckFormats that asks for a new context.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_STATUS_H
#define VORLUNE_REFOCUS_RENDER_RENDER_STATUS_H

#include "platform/vl_types.h"

enum RenderStatus {
  RENDER_OK = VL_OK,
  RENDER_CONTEXT_STALE = VL_NO_ENGINE,  // frames differ from the context's: rebuild it
  RENDER_BAD_ARG = VL_BAD_ARG,          // no bound input frame, null frame
  RENDER_UNSUPPORTED = VL_UNSUPPORTED,  // pixel format or output size
  RENDER_NO_MEMORY = VL_NO_MEMORY
};

#endif
