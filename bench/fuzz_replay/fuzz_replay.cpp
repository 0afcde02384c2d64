// A mutation fuzzer of the replay reader, meant to run in a build with AddressSanitizer
// and UndefinedBehaviorSanitizer (see run).
//
// It first records a few sessions itself (a small LP with additions, deletions,
// attribute and bound changes, names, a MIP start, general constraints and a
// quadratic objective term; several objectives solved asynchronously; scenarios;
// bilinear rows; optimize, write, free), then each round takes one of those
// recordings, applies a few random edits (bytes, 32-bit fields set to boundary values,
// cuts, repeated or dropped ranges, ranges spliced from another recording) and replays
// it. Findings besides what the sanitizers stop on: a replay that returns a code
// outside 0 and 10001..10099. The case of every round is kept in <work>/case.qrxr
// until the next round, so a sanitizer stop leaves the input that caused it.
//
//   fuzz_replay --work DIR [--seconds N] [--seed S]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

namespace fs = std::filesystem;

// splitmix64: one generator for the whole run, so a seed repeats a run.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// Recorded sessions: 0 to 2 add changes one upon the other; 3 several objectives
// with an asynchronous optimize, 4 scenarios, 5 bilinear rows read from a file.
constexpr int kSessions = 6;

// One recorded session; variant picks which changes it makes.
int record_session(int variant) {
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  QRXsetintparam(env, "Record", 1);
  QRXsetparam(env, "LogFile", "fuzz.log");
  if (QRXstartenv(env) != 0) return 1;
  double obj[] = {2, 3};
  QRXmodel* m = nullptr;
  const char* names[] = {"x", "y"};
  if (QRXnewmodel(env, &m, "fz", 2, obj, nullptr, nullptr, nullptr, const_cast<char**>(names)) != 0) return 1;
  int ind[] = {0, 1, 2};
  double a[] = {1, 1, 1}, b[] = {1, 3, 2};
  QRXaddconstr(m, 2, ind, a, '<', 4, "c0");
  QRXaddconstr(m, 2, ind, b, '<', 6, "c1");
  QRXsetintattr(m, "ModelSense", -1);
  QRXupdatemodel(m);
  if (variant == 1 || variant == 2) {
    double o[] = {1};
    QRXaddvars(m, 1, 0, nullptr, nullptr, nullptr, o, nullptr, nullptr, nullptr, nullptr);
    QRXaddrangeconstr(m, 3, ind, b, 0, 9, "r");
    QRXsetdblattrelement(m, "UB", 2, 5);
    QRXsetcharattrelement(m, "VType", 2, 'I');
    QRXsetstrattrelement(m, "VarName", 0, "renamed");
    QRXsetintattr(m, "NumStart", 1);
    QRXsetdblattrelement(m, "Start", 1, 1.0);
  }
  if (variant == 2) {
    int vars[] = {0, 1};
    QRXaddgenconstrMax(m, "mx", 2, 2, vars, 0.0);
    QRXaddgenconstrIndicator(m, "ind", 2, 1, 2, vars, a, '<', 3.0);
    int del[] = {0};
    QRXdelconstrs(m, 1, del);
    int qr[] = {0}, qc[] = {1};
    double qv[] = {-0.5};
    QRXaddqpterms(m, 1, qr, qc, qv);
  }
  if (variant == 3) {
    // Several objectives, solved asynchronously.
    int l0[] = {0}, l1[] = {1};
    double c0[] = {-1}, c1[] = {-1};
    QRXsetobjectiven(m, 0, 2, 1, 0, 0, "first", 0, 1, l0, c0);
    QRXsetobjectiven(m, 1, 1, 0.5, 0, 0, "second", 0.25, 1, l1, c1);
    QRXoptimizeasync(m);
    QRXsync(m);
  }
  if (variant == 4) {
    QRXsetintattr(m, "ModelSense", 1);
    QRXsetintattr(m, "NumScenarios", 2);
    QRXsetstrattr(m, "ScenNName", "up");
    QRXsetdblattrelement(m, "ScenNRHS", 0, 5);
    QRXsetdblattrelement(m, "ScenNUB", 1, 1);
    QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 1);
    QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 0);
  }
  if (variant == 5) {
    // Bilinear rows come from a model file.
    std::ofstream mps("bl.mps");
    mps << "NAME bl\nROWS\n N  obj\n L  lin\n L  prod\nCOLUMNS\n    x  obj  -1  lin  1\n    y  obj  -1  lin  1\n"
           "RHS\n    rhs  lin  4  prod  2\nBOUNDS\n UP bnd  x  3\n UP bnd  y  3\nBILINEAR prod\n    x  y  1\nENDATA\n";
    mps.close();
    QRXsetintparam(env, "NonConvex", 2);
    QRXmodel* b = nullptr;
    if (QRXreadmodel(env, "bl.mps", &b) == 0) {
      QRXoptimize(b);
      QRXfreemodel(b);
    }
  }
  QRXoptimize(m);
  QRXwrite(m, "model.lp");
  QRXfreemodel(m);
  QRXfreeenv(env);
  return 0;
}

void put_u32(std::string& d, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) d[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * (3 - k)));
}

void mutate(Rng& rng, std::string& d, const std::vector<std::string>& seeds) {
  static const std::uint32_t kEdges[] = {0, 1, 2, 3, 7, 8, 12, 13, 25, 26, 100, 199, 0x7fffffff, 0x80000000u,
                                          0xfffffffeu, 0xffffffffu, 0x10000, 104, 105};
  const int edits = 1 + static_cast<int>(rng.below(4));
  for (int e = 0; e < edits && !d.empty(); ++e) {
    switch (rng.below(6)) {
      case 0:
        d[rng.below(d.size())] = static_cast<char>(rng.next());
        break;
      case 1:
        if (d.size() >= 4) put_u32(d, rng.below(d.size() - 3), kEdges[rng.below(std::size(kEdges))]);
        break;
      case 2:
        d.resize(rng.below(d.size() + 1));
        break;
      case 3: {
        const std::size_t at = rng.below(d.size()), n = rng.below(64);
        d.insert(at, d.substr(at, n));
        break;
      }
      case 4: {
        const std::size_t at = rng.below(d.size()), n = rng.below(64);
        d.erase(at, n);
        break;
      }
      default: {
        const std::string& o = seeds[rng.below(seeds.size())];
        const std::size_t from = rng.below(o.size()), n = rng.below(256);
        d.insert(rng.below(d.size()), o.substr(from, n));
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = "fuzz_replay_work";
  double seconds = 60;
  std::uint64_t seed = 1;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--work")) work = argv[k + 1];
    if (!std::strcmp(argv[k], "--seconds")) seconds = std::atof(argv[k + 1]);
    if (!std::strcmp(argv[k], "--seed")) seed = std::strtoull(argv[k + 1], nullptr, 10);
  }
  fs::create_directories(work / "record");
  fs::create_directories(work / "replay");
  fs::current_path(work / "record");
  for (const auto& f : fs::directory_iterator(".")) fs::remove(f.path());
  std::vector<std::string> seeds;
  for (int v = 0; v < kSessions; ++v) {
    if (record_session(v) != 0) {
      std::fprintf(stderr, "recording session %d failed\n", v);
      return 2;
    }
    char name[32];
    std::snprintf(name, sizeof name, "recording%03d.qrxr", v);
    seeds.push_back(read_file(name));
  }
  fs::current_path("../replay");
  // Replay prints to standard output; the rounds' lines go nowhere.
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  Rng rng{seed};
  const auto start = std::chrono::steady_clock::now();
  long rounds = 0, findings = 0, complete = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    std::string d = seeds[rng.below(seeds.size())];
    mutate(rng, d, seeds);
    write_file("case.qrxr", d);
    std::fflush(stdout);
    dup2(null, 1);
    const int rc = QRXreplay("case.qrxr");
    std::fflush(stdout);
    dup2(saved, 1);
    ++rounds;
    complete += rc == 0;
    if (rc != 0 && (rc < 10001 || rc > 10099)) {
      ++findings;
      write_file("finding_" + std::to_string(findings) + ".qrxr", d);
      std::printf("round %ld: result %d\n", rounds, rc);
    }
  }
  std::printf("fuzz_replay: %ld rounds, %ld replayed to the end, %ld findings\n", rounds, complete, findings);
  return findings ? 1 : 0;
}
