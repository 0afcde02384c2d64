#pragma once
// Server jobs of a remote model and the wait for them (clientjob.cpp); declared with
// the other client operations in model/clientroutines.h.
#include "model/clientroutines.h"
