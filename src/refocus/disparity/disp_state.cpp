/*
 * Forwards a message to the state's log hook, tolerating a null state.
 */
#include "refocus/disparity/disp_state.h"

void RefocusDispState_Log(const RefocusDispState* s, const char* text) {
  if (s && s->log) s->log(s->logUser, "QTXVLR_C", text);
}
