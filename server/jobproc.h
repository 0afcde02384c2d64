// Confinement of a job process, shared by session and batch jobs.
#pragma once

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

// In the forked child, first of all (async-signal-safe calls only): the child dies with the
// node, and ends at once when the node died before the death signal was armed; it leads
// its own process group (the node kills the group), writes no core file (it may hold model
// data) and gets 1024 descriptors and the job's address-space limit.
inline void job_child_confine(pid_t parent, rlim_t mem) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  rlimit core{0, 0};
  ::setrlimit(RLIMIT_CORE, &core);
  rlimit files{1024, 1024};
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (mem != RLIM_INFINITY) {
    rlimit as{mem, mem};
    ::setrlimit(RLIMIT_AS, &as);
  }
}
