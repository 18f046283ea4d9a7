// The status of an exception that reached a boundary where none may pass (an
// export, a driver that must run its exit path): memory that could not be
// had answers VL_NO_MEMORY, anything else VL_BAD_ARG.
#ifndef VORLUNE_COMMON_VL_EXCEPTION_H
#define VORLUNE_COMMON_VL_EXCEPTION_H

#include <new>

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

// Call inside a catch block: the status of the exception being handled.
inline i32 VlStatus_OfCaughtException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return VL_NO_MEMORY;
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem ? VL_NO_MEMORY : VL_BAD_ARG;
  } catch (...) {
    return VL_BAD_ARG;
  }
}

#endif
