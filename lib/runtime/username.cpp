#include "runtime/username.h"

#include "quorix_c.h"

const char* username_platform() {
#if defined(__aarch64__)
  return "armlinux64";
#elif defined(__x86_64__)
  return "linux64";
#else
#error "unsupported build platform"
#endif
}

extern "C" QRX_EXPORT char* QRXplatform(void) { return const_cast<char*>(username_platform()); }

extern "C" QRX_EXPORT char* QRXplatformext(void) { return const_cast<char*>(""); }
