#pragma once
// Doubles of the solver entries of subsystems that this build does not hold (the LP
// solve entry, the MIP search, the file writers, the IIS computation). They are
// linked in place of the library's stand-ins, so every road of the dispatcher can be
// driven and watched. Each test's fixture resets them. Concurrent solves call them
// from several workers at once, so the counts are atomic and the name lists locked.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct SolverModel;
struct WorkTimer;

struct Doubles {
  std::function<int(SolverModel*, WorkTimer*)> lp;   // sopt_lp_optimize
  std::function<int(SolverModel*, WorkTimer*)> mip;  // solve_mip_search
  std::function<int(SolverModel*, const char*)> write_file;
  std::function<int(SolverModel*)> iis;
  std::atomic<int> lp_calls = 0;
  std::atomic<int> mip_calls = 0;
  std::atomic<int> iis_calls = 0;
  std::vector<std::string> written;  // names handed to io_write_file
  std::vector<std::string> bundles;  // base names handed to io_write_model_bundle
};

// The doubles in force. By default the LP entry and the MIP search end OPTIMAL with
// objective 0, the writers and the IIS succeed; all of them count their calls.
Doubles& doubles();
void reset_doubles();
