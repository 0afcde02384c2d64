// The search's table of the layers above it (see mipops.h); empty until they fill it.
#include "mip/mipops.h"

MipOps mip_ops{};
