/* A C program built against the installed library: it opens and closes a
 * still-image handle and reads the version. */
#include <stdio.h>
#include <string.h>

#include <vorlune.h>

int main(void) {
  void* handle = NULL;
  const VersionInfo* v = QTX_VLIM_GetVersion_W();
  if (!v || strcmp(v->pszVersion, "Qentrix_Vorlune_1.3.125235020.178_#21083-11-B2854") != 0) return 1;
  if (QTX_VLIM_Init_W(&handle, 1) != VL_OK || !handle) return 2;
  if (QTX_VLIM_SetFilterMode_W(handle, 3) != VL_OK) return 3;
  if (QTX_BuildDeviceKernelBin() != VL_UNSUPPORTED) return 4;
  if (QTX_VLIM_Uninit_W(&handle) != VL_OK || handle) return 5;
  printf("vorlune %s\n", v->pszVersion);
  return 0;
}
