// Confinement of a job process, shared by session and batch jobs.
#pragma once

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <string>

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

// What a session job's process needs to start worker jobs of its own, handed over on its
// message socket (node -> job, the one text that goes that way) before it serves: never
// in argv or the exec environment, which other processes of the machine can read.
struct JobWorkerCredentials {
  std::string server;    // the manager URL the node reaches it at
  std::string password;  // the job's cluster token
  std::string cafile;    // the manager's certificate (HTTPS), or empty
};

// The counted text the node writes: "<len>,WORKER\n" then "server=", "password=" and
// "cafile=" lines. Values hold no newline (the node's own URL and path, and a hex token).
// Built in place with its room reserved, so no copy of the token is left behind in freed
// memory; the caller wipes the text once it is sent.
inline std::string job_credentials_text(const JobWorkerCredentials& c) {
  std::size_t body = 7 + 7 + c.server.size() + 10 + c.password.size() + 8 + c.cafile.size() + 1;
  std::string count = std::to_string(body) + ",";
  std::string t;
  t.reserve(count.size() + body);
  t.append(count).append("WORKER\nserver=").append(c.server).append("\npassword=").append(c.password);
  t.append("\ncafile=").append(c.cafile).append("\n");
  return t;
}

// Reads the text of job_credentials_text (without its count); false when it is not one.
inline bool job_credentials_parse(const std::string& text, JobWorkerCredentials* c) {
  if (text.rfind("WORKER\n", 0) != 0) return false;
  std::size_t at = 7;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "server") c->server = value;
    else if (key == "password") c->password = value;
    else if (key == "cafile") c->cafile = value;
    else return false;
  }
  return !c->server.empty() && !c->password.empty();
}
