// The search-state transfers of a distributed MIP run on one model, printed: the
// statistics, open-node counts, the presolve chain's records, pseudocosts, cuts, a node
// block taken out and put back, statistics set, a solution offered and the search
// resumed. Run once on a local environment and once on a compute server (the model is
// then remote and every transfer a routine call); tests/server/test_server_xfer.py
// compares the two outputs line by line.
//
//   server_xfer MPS              local environment
//   server_xfer MPS URL          compute server at URL; its password on standard input
//
// Output: one line per step, "<name>\t<result>"; byte blocks are printed as a hash.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "mip/cutset.h"
#include "mip/mipstate_xfer.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/solutionset.h"
#include "model/model.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// Each byte is xored in and then spread by a multiply that wraps modulo 2^64, so both the value
// and the position of a byte affect the result. With n equal to 0 the pointer is not read and the
// start value comes back. Arrays of doubles are hashed as raw bytes, so 0.0 and -0.0 give
// different results.
std::uint64_t hash(const void* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t k = 0; k < n; ++k) h = (h ^ static_cast<const unsigned char*>(p)[k]) * 1099511628211ULL;
  return h;
}

// The attribute lets the compiler check the arguments from the third on against the format in the
// second.
void line(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void line(const char* name, const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 4095 characters is cut, which bounds how many presolve hashes the "chain" line can
  // show.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::printf("%s\t%s\n", name, buf);
  // Flushing after each step keeps the finished lines in the output if a later step crashes.
  std::fflush(stdout);
}

// The struct starts zeroed, so fields the export leaves alone print as 0. The %.17g format gives
// enough digits to tell any two different doubles apart.
void stats(const char* name, SolverModel* m) {
  MipSearchStats st{};
  const int rc = mipstate_export_stats(m, &st);
  line(name, "rc=%d columns=%d obj=%.17g bound=%.17g boundc=%.17g store=%.17g nodes=%.17g open=%.17g cuts=%d start=%.17g "
             "iter=%.17g iter0=%.17g branch=%d step=%.17g offset=%.17g meters=%016llx",
       rc, st.columns, st.objective, st.bound, st.bound_c, st.store_bound, st.nodes, st.open, st.cuts, st.tree_start,
       st.iterations, st.root_iterations, st.var_branch, st.obj_step, st.obj_offset,
       static_cast<unsigned long long>(hash(st.meters, sizeof st.meters)));
}

void below(const char* name, SolverModel* m) {
  // Starting from -1 separates a count that was never written from a true count of 0.
  int n = -1;
  const int rc = nodeset_count_nodes_below(m, &n, 1e100);
  line(name, "rc=%d count=%d", rc, n);
}

// Steps share one model and build on the state the previous ones left, so their order matters.
// Only a failed read returns 1; later return codes are printed and the run goes on, leaving the
// verdict to the comparison. The caller keeps ownership of env.
int run(QRXenv* env, const char* mps) {
  QRXmodel* model = nullptr;
  if (int rc = QRXreadmodel(env, mps, &model); rc != 0) {
    std::fprintf(stderr, "read: %d %s\n", rc, QRXgeterrormsg(env));
    return 1;
  }
  SolverModel* m = model;
  QRXenv* menv = QRXgetenv(model);
  QRXsetintparam(menv, "Cuts", 0);
  QRXsetdblparam(menv, "Heuristics", 0);
  // The low limit is there to stop the search early, so that the steps below have a partly
  // finished search to work on.
  QRXsetdblparam(menv, "NodeLimit", 3);
  int rc = QRXoptimize(model);
  int status = 0;
  QRXgetintattr(model, "Status", &status);
  line("optimize", "rc=%d status=%d", rc, status);
  stats("stats", m);
  below("open", m);

  // This snapshot predates every change made below. Its column count sizes the pseudocost arrays,
  // and its meters and counters are the base for the "stats set" step.
  MipSearchStats st{};
  (void)mipstate_export_stats(m, &st);
  SolverEnv* e = m->Env;
  {
    int count = 0;
    PresolveState** list = nullptr;
    rc = mipstate_export_presolve_chain(m, &count, &list);
    std::string out = "rc=" + std::to_string(rc) + " count=" + std::to_string(count);
    for (int k = 0; k < count; ++k) {
      // The size is asked for first because the pack call writes into a buffer the caller
      // provides.
      std::vector<unsigned char> b(static_cast<std::size_t>(serialize_presolve_size(list[k])));
      (void)serialize_presolve_pack(list[k], b.data());
      out += " " + std::to_string(hash(b.data(), b.size()));
      // Each record is released once hashed, and before the array that holds its pointer.
      preputil_free_presolve_state(e, &list[k]);
    }
    malloc_free(e, list);
    line("chain", "%s", out.c_str());
  }
  {
    // There are two entries per column, and a negative column count is treated as 0.
    const std::size_t n2 = 2 * static_cast<std::size_t>(st.columns > 0 ? st.columns : 0);
    // The spare entry keeps data() pointing at real storage even without columns. With 5 columns,
    // 11 entries are allocated and 10 are hashed.
    std::vector<int> counts(n2 + 1);
    std::vector<double> sums(n2 + 1);
    int threshold = 0, reliability = 0;
    double total = 0, maximum = 0;
    rc = pcostset_export(m, st.columns, &threshold, &reliability, &total, &maximum, counts.data(), sums.data());
    line("pseudocosts", "rc=%d threshold=%d reliability=%d total=%.17g max=%.17g counts=%llu sums=%llu", rc, threshold,
         reliability, total, maximum, static_cast<unsigned long long>(hash(counts.data(), n2 * sizeof(int))),
         static_cast<unsigned long long>(hash(sums.data(), n2 * sizeof(double))));
    // Shifting every sum by 1 gives the import new values, so the sums hash read back should
    // differ from the one printed above.
    for (std::size_t k = 0; k < n2; ++k) sums[k] += 1;
    rc = pcostset_import(m, st.columns, threshold, reliability, counts.data(), sums.data(), total, maximum);
    (void)pcostset_export(m, st.columns, &threshold, &reliability, &total, &maximum, counts.data(), sums.data());
    line("pseudocosts set", "rc=%d sums=%llu", rc, static_cast<unsigned long long>(hash(sums.data(), n2 * sizeof(double))));
  }
  {
    int count = -1, *starts = nullptr, *ind = nullptr, *type = nullptr, *level = nullptr;
    double *val = nullptr, *rhs = nullptr;
    char* sense = nullptr;
    rc = cutset_export_cuts(e, m, nullptr, 1, &count, &starts, &ind, &val, &sense, &rhs, &type, &level);
    line("cuts", "rc=%d count=%d", rc, count);
    // One cut over the first two columns, valid for every point within their bounds.
    const int beg[2] = {0, 2}, cols[2] = {0, 1}, kind = 0, lev = 1;
    // With beg {0, 2} the single cut owns entries 0 and 1 and reads x0 + x1 <= 2. Two columns with
    // upper bound 1 reach at most 1 + 1 = 2, so it removes nothing.
    const double coef[2] = {1, 1}, right = 2;
    line("cuts stored", "rc=%d", cutset_store_model_cuts(m, 1, beg, cols, coef, "<", &right, &kind, &lev, 0));
    for (void* p : {static_cast<void*>(starts), static_cast<void*>(ind), static_cast<void*>(val),
                    static_cast<void*>(sense), static_cast<void*>(rhs), static_cast<void*>(type),
                    static_cast<void*>(level)})
      malloc_free(e, p);
  }
  {
    // The count goes in as a request for 2 nodes and is printed as the call leaves it.
    int count = 2;
    long long bytes = 0;
    void* block = nullptr;
    double first = 0;
    rc = nodeset_export_nodes(m, &count, &bytes, &block, &first);
    line("nodes out", "rc=%d count=%d bytes=%lld hash=%llu first=%.17g", rc, count, bytes,
         static_cast<unsigned long long>(hash(block, static_cast<std::size_t>(bytes))), first);
    below("open after out", m);
    line("nodes in", "rc=%d", nodeset_import_nodes(m, bytes, block));
    // The block is released only after the import has read it.
    malloc_free(e, block);
    below("open after in", m);
    const unsigned char junk[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Only refusal is printed, not the code, and the open count that follows shows whether the
    // junk changed the tree.
    line("nodes junk", "refused=%d", nodeset_import_nodes(m, sizeof junk, junk) != 0);
    below("open after junk", m);
  }
  {
    double meters[kMipSearchMeters];
    // Meter k grows by k, so meter 0 stays and meter 3 gains 3; values stored in the wrong slot
    // would change the hash. The counters below get different offsets for the same reason.
    for (int k = 0; k < kMipSearchMeters; ++k) meters[k] = st.meters[k] + k;
    line("stats set", "rc=%d", mipstate_import_stats(m, meters, st.nodes + 5, st.nodes + 1, st.iterations + 10));
    stats("stats after set", m);
  }
  line("discard", "rc=%d", nodeset_discard_nodes(m));
  below("open after discard", m);
  {
    // The optimum from a full local solve of the same file, offered to the search,
    // which resumes without open nodes and so ends with it.
    QRXenv* lenv = nullptr;
    // This environment is never given a server, so the reference solve is local in both runs. If
    // any call in the chain fails, x stays empty and the offer prints rc=-1.
    QRXmodel* full = nullptr;
    int n = 0;
    std::vector<double> x;
    if (QRXemptyenv(&lenv) == 0 && QRXsetintparam(lenv, "OutputFlag", 0) == 0 && QRXstartenv(lenv) == 0 &&
        QRXreadmodel(lenv, mps, &full) == 0 && QRXoptimize(full) == 0 && QRXgetintattr(full, "NumVars", &n) == 0) {
      x.resize(static_cast<std::size_t>(n));
      (void)QRXgetdblattrarray(full, "X", 0, n, x.data());
    }
    QRXfreemodel(full);
    QRXfreeenv(lenv);
    line("offer", "rc=%d", x.empty() ? -1 : solutionset_submit_solution(m, x.data()));
    // The limit of 3 set before the first solve is lifted here so that it does not stop the
    // resumed search.
    QRXsetdblparam(menv, "NodeLimit", 1e100);
    rc = QRXoptimize(model);
    double obj = 0, nodes = 0;
    QRXgetintattr(model, "Status", &status);
    QRXgetdblattr(model, "ObjVal", &obj);
    QRXgetdblattr(model, "NodeCount", &nodes);
    line("resumed", "rc=%d status=%d obj=%.17g nodes=%.17g", rc, status, obj, nodes);
  }
  QRXfreemodel(model);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MPS [URL]\n", argv[0]);
    return 2;
  }
  // An empty URL argument counts as absent and selects the local run.
  const char* url = argc > 2 && argv[2][0] ? argv[2] : nullptr;
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  // One thread keeps the search path repeatable, which a line-by-line comparison of two runs
  // needs.
  QRXsetintparam(env, "Threads", 1);
  if (url) {
    std::string password;
    // Reading one line from standard input keeps the password out of the argument list. It is set,
    // like the other parameters, before the environment is started.
    std::getline(std::cin, password);
    QRXsetstrparam(env, "ComputeServer", url);
    QRXsetstrparam(env, "ServerPassword", password.c_str());
  }
  if (int rc = QRXstartenv(env); rc != 0) {
    std::fprintf(stderr, "start: %d %s\n", rc, QRXgeterrormsg(env));
    QRXfreeenv(env);
    return 1;
  }
  // The model is freed inside run, before its environment is released here.
  const int rc = run(env, argv[1]);
  QRXfreeenv(env);
  return rc;
}
