#pragma once
// The environment that the runtime tests allocate through.
struct SolverEnv;

// An environment for the duration of one test.
class TestEnv {
 public:
  TestEnv();
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;
  SolverEnv* get() const { return env_; }
  operator SolverEnv*() const { return env_; }

 private:
  SolverEnv* env_ = nullptr;
};
