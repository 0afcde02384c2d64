// Builds a model of n rows and n columns with 5 nonzeros per column through the C
// interface, either in blocks or one element at a time, then updates it. Prints the
// time of the building calls, of the update and the peak resident memory of the
// process (run one size and mode per process so that the peak is its own).
// The mode "named" is the C side of bench/py_build: the n columns in one QRXaddvars
// call named x[j], then one QRXaddconstr per row c[i] with 5 terms.
//
// usage: bench_model_build <n> <blocks|single|named>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Five distinct rows of column j, spread over the n rows by a fixed generator.
void column_rows(int n, int j, int* rows) {
  std::uint64_t s = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(j + 1);
  for (int k = 0; k < 5; ++k) {
    for (;;) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      const int r = static_cast<int>((s >> 33) % static_cast<std::uint64_t>(n));
      bool dup = false;
      for (int t = 0; t < k; ++t) dup = dup || rows[t] == r;
      if (!dup) {
        rows[k] = r;
        break;
      }
    }
  }
}

int fail(const char* what, QRXmodel* m, int rc) {
  std::fprintf(stderr, "%s failed: %d %s\n", what, rc, m ? QRXgetmerrormsg(m) : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <n> <blocks|single>\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const bool single = std::strcmp(argv[2], "single") == 0;
  const bool named = std::strcmp(argv[2], "named") == 0;
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXstartenv(env)) return 1;
  if (int rc = QRXnewmodel(env, &m, "bench", 0, nullptr, nullptr, nullptr, nullptr, nullptr)) return fail("newmodel", m, rc);
  const double t0 = now();
  int rows[5];
  double vals[5] = {1.0, -2.0, 3.0, -1.5, 0.5};
  if (named) {
    // Names as the Python module forms them; made before the clock starts on both sides.
    std::vector<std::string> vnames(static_cast<std::size_t>(n)), cnames(static_cast<std::size_t>(n));
    std::vector<char*> vptr(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      vnames[static_cast<std::size_t>(j)] = "x[" + std::to_string(j) + "]";
      cnames[static_cast<std::size_t>(j)] = "c[" + std::to_string(j) + "]";
      vptr[static_cast<std::size_t>(j)] = vnames[static_cast<std::size_t>(j)].data();
    }
    std::vector<int> terms(5 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) column_rows(n, i, &terms[5 * static_cast<std::size_t>(i)]);
    const double start = now();
    std::vector<double> obj(static_cast<std::size_t>(n), 0.0), lb(static_cast<std::size_t>(n), 0.0),
        ub(static_cast<std::size_t>(n), 10.0);
    std::vector<char> vtype(static_cast<std::size_t>(n), 'C');
    if (int rc = QRXaddvars(m, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), vtype.data(),
                            vptr.data()))
      return fail("addvars", m, rc);
    for (int i = 0; i < n; ++i) {
      int* ind = &terms[5 * static_cast<std::size_t>(i)];
      if (int rc = QRXaddconstr(m, 5, ind, vals, '<', 1.0, cnames[static_cast<std::size_t>(i)].c_str()))
        return fail("addconstr", m, rc);
    }
    const double built = now();
    if (int rc = QRXupdatemodel(m)) return fail("updatemodel", m, rc);
    const double done = now();
    std::printf("%-7s %9d %10.3f %10.3f %10.3f %10ld\n", "named", n, built - start, done - built, done - start,
                peak_kib());
    QRXfreemodel(m);
    QRXfreeenv(env);
    return 0;
  }
  if (single) {
    for (int i = 0; i < n; ++i)
      if (int rc = QRXaddconstr(m, 0, nullptr, nullptr, '<', 1.0, nullptr)) return fail("addconstr", m, rc);
    for (int j = 0; j < n; ++j) {
      column_rows(n, j, rows);
      if (int rc = QRXaddvar(m, 5, rows, vals, 1.0, 0.0, 10.0, 'C', nullptr)) return fail("addvar", m, rc);
    }
  } else {
    const int block = 10000;
    std::vector<char> sense(block, '<');
    std::vector<double> rhs(block, 1.0), obj(block, 1.0), lb(block, 0.0), ub(block, 10.0);
    std::vector<int> beg(block), ind(5 * static_cast<std::size_t>(block));
    std::vector<double> val(5 * static_cast<std::size_t>(block));
    for (int i = 0; i < n; i += block) {
      const int b = std::min(block, n - i);
      if (int rc = QRXaddconstrs(m, b, 0, nullptr, nullptr, nullptr, sense.data(), rhs.data(), nullptr))
        return fail("addconstrs", m, rc);
    }
    for (int j = 0; j < n; j += block) {
      const int b = std::min(block, n - j);
      for (int k = 0; k < b; ++k) {
        beg[static_cast<std::size_t>(k)] = 5 * k;
        column_rows(n, j + k, &ind[5 * static_cast<std::size_t>(k)]);
        for (int t = 0; t < 5; ++t) val[5 * static_cast<std::size_t>(k) + t] = vals[t];
      }
      if (int rc = QRXaddvars(m, b, 5 * b, beg.data(), ind.data(), val.data(), obj.data(), lb.data(),
                              ub.data(), nullptr, nullptr))
        return fail("addvars", m, rc);
    }
  }
  const double t1 = now();
  if (int rc = QRXupdatemodel(m)) return fail("updatemodel", m, rc);
  const double t2 = now();
  int nz = 0, nv = 0, nc = 0;
  QRXgetintattr(m, "NumNZs", &nz);
  QRXgetintattr(m, "NumVars", &nv);
  QRXgetintattr(m, "NumConstrs", &nc);
  if (nz != 5 * n || nv != n || nc != n) {
    std::fprintf(stderr, "wrong sizes: %d %d %d\n", nv, nc, nz);
    return 1;
  }
  std::printf("%-7s %9d %10.3f %10.3f %10.3f %10ld\n", single ? "single" : "blocks", n, t1 - t0, t2 - t1,
              t2 - t0, peak_kib());
  QRXfreemodel(m);
  QRXfreeenv(env);
  return 0;
}
