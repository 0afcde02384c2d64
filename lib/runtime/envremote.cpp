// The table through which an environment reaches the remote services.
#include "runtime/envremote.h"

EnvRemoteOps envremote_ops;
