#include "test_env.h"

// The allocator does not need an environment yet.
TestEnv::TestEnv() = default;
TestEnv::~TestEnv() = default;
