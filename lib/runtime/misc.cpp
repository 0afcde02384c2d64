#include "runtime/misc.h"

#include "quorix_c.h"

const char* const misc_gitrevision = "v9.5.1rc2";

extern "C" QRX_EXPORT void QRXversion(int* majorP, int* minorP, int* technicalP) {
  if (majorP) *majorP = QRX_VERSION_MAJOR;
  if (minorP) *minorP = QRX_VERSION_MINOR;
  if (technicalP) *technicalP = QRX_VERSION_TECHNICAL;
}

extern "C" QRX_EXPORT char* QRXgitrevision(void) { return const_cast<char*>(misc_gitrevision); }
