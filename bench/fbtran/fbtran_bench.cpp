// Benchmark of the basis solves and updates: seeded random bases and crash bases of the
// LP models in the shared netlib folder. For every basis it prints the microseconds and
// work units per FTRAN of a matrix column, per BTRAN of a unit row vector and per dense
// FTRAN, and for a seeded sequence of basis changes the microseconds per change
// (Forrest-Tomlin updates with the refactorizations they trigger) against one
// refactorization.
//
// bench_fbtran [--netlib DIR] [--quad]
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "mpsload.h"
#include "runtime/malloc.h"
#include "simplex/fbtran.h"
#include "simplex/lufac.h"
#include "simplex/updbas.h"
#include "simplex/work.h"

namespace {

// Builds a list of basis problems in main, from random_problem and from model files, passes every
// starting basis through regular_basis, and times those that factor with measure, whose figures
// print writes as one table row. A basis is a header with one column number per position; a number
// at or above a.cols stands for the slack of row (number - a.cols). Run ties a matrix to a
// SimplexWork and its factor, which needs lufac_alloc, a filled Header and a first refactor, in
// that order, before a solve. Vec supplies the vectors that go in and out of the solves.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Problem {
  std::string name;
  MpsMatrix a;
  std::vector<int> head;
};

// v points into idx and val, but a solve may exchange the arrays of its two vectors. Afterwards
// read and write only through v, and keep both vectors alive for as long as either is used.
template <class Real>
struct Vec {
  std::vector<int> idx;
  std::vector<Real> val;
  SparseVector<Real> v{};
  explicit Vec(int m) : idx(std::max(m, 1)), val(std::max(m, 1)) { v = {0, idx.data(), val.data()}; }
};

// Borrows the arrays of a without copying them, so the matrix must outlive the Run and must not be
// resized meanwhile. The SimplexWork is owned here and released by the destructor.
template <class Real>
struct Run {
  SimplexWork* w = nullptr;
  const MpsMatrix& a;
  explicit Run(const MpsMatrix& a_) : a(a_) {
    w = ::new (malloc_calloc(nullptr, 1, sizeof(SimplexWork))) SimplexWork();
    w->Rows = a.rows;
    w->Cols = a.cols;
    w->ColStart = a.start.data();
    w->ColLen = a.len.data();
    w->RowIndex = a.index.data();
    w->ColValue = a.value.data();
    w->Nonzeros = static_cast<std::int64_t>(a.index.size());
    w->ZeroTol = 1e-13;
    w->MarkowitzTol = 0.0078125;
    w->WorkFactor = 1.3;
    // With 2000 rows this gives 204 and RowsPow below gives 30; with 50 rows the power is only 15,
    // so the floor of 20 applies.
    w->LuInterval = std::max(20, static_cast<int>(std::pow(a.rows, 0.7)));
    w->RowsPow = static_cast<int>(std::pow(a.rows, 0.45));
    w->SimplexAllocs = 1;
    w->Lu2x2 = 0;
    w->LHeight = 1;
  }
  ~Run() { work_release(&w); }
  BasisFactor<Real>& f() { return *w->factor<Real>(); }
  // A non-zero FactorWord asks for a fresh factorization instead of an update. Return code 1 means
  // call again; any other code ends the loop, and the word is cleared so that the next call is an
  // update.
  int refactor(double* work) {
    w->FactorWord = 1;
    int rc;
    do rc = updbas_update_factor<Real>(*w, work);
    while (rc == 1);
    w->FactorWord = 0;
    return rc;
  }
  void load_column(int q, Vec<Real>& v) {
    // A slack is a unit vector: with 6000 columns, q = 6005 loads a single 1 in row 5.
    if (q >= a.cols) {
      v.v.Count = 1;
      v.v.Index[0] = q - a.cols;  // the solves may have exchanged the arrays
      v.v.Value[0] = Real(1);
      return;
    }
    v.v.Count = a.len[q];
    for (int k = 0; k < a.len[q]; ++k) {
      v.v.Index[k] = a.index[a.start[q] + k];
      v.v.Value[k] = Real(a.value[a.start[q] + k]);
    }
  }
};

// Replaces dependent columns by slacks until the basis factors without them.
std::vector<int> regular_basis(const MpsMatrix& a, std::vector<int> head) {
  Run<double> run(a);
  if (lufac_alloc<double>(*run.w) != 0) return {};
  for (int tries = 0; tries < 30; ++tries) {
    // Reloaded on every try, because the repair at the end of the loop changes head.
    for (int p = 0; p < a.rows; ++p) run.f().Header[p] = head[p];
    int rc;
    // Code -1 is answered by growing the factor's space and factoring again, which does not use up
    // a try.
    while ((rc = lufac_factor(*run.w, run.f(), nullptr)) == -1)
      if (lufac_grow_space(*run.w, run.f()) != 0) return {};
    if (rc == 0) return head;
    if (rc < 0 || rc >= 10000) return {};
    // A positive code below 10000 counts the positions left without a pivot, which are the last
    // ones. With 100 rows and code 2, s runs over 98 and 99, and each of those header places gets
    // the slack of the row left over there. An empty result tells main to skip the problem.
    for (int s = a.rows - rc; s < a.rows; ++s) head[run.f().PivotPos[s]] = a.cols + run.f().RowOfPos[s];
  }
  return {};
}

struct Result {
  double ftranUs = 0, ftranWork = 0, btranUs = 0, btranWork = 0, denseUs = 0, updateUs = 0, refactorUs = 0;
  int changes = 0, refactors = 0;
  bool failed = false;
};

// Runs all timings on one factor in the number type Real. The generator has a fixed seed, so a
// double and a quad run start from the same draws.
template <class Real>
Result measure(const Problem& pb) {
  Result r;
  const MpsMatrix& a = pb.a;
  const int m = a.rows;
  Run<Real> run(a);
  if (lufac_alloc<Real>(*run.w) != 0) {
    std::printf("(no memory for the factor)\n");
    return Result{.failed = true};
  }
  for (int p = 0; p < m; ++p) run.f().Header[p] = pb.head[p];
  double work = 0;
  double t0 = now();
  if (const int rc = run.refactor(&work); rc != 0) {
    if (rc == 12) std::printf("(%s: the basis is singular in this number type)\n", pb.name.c_str());
    return Result{.failed = true};
  }
  r.refactorUs = 1e6 * (now() - t0);
  BasisFactor<Real>& f = run.f();
  Vec<Real> in(m), out(m);
  std::mt19937 g(1);
  // FTRAN of matrix columns, BTRAN of unit vectors, dense FTRAN.
  const int reps = 200;
  double w0 = 0;
  t0 = now();
  for (int k = 0; k < reps; ++k) {
    // The draw and the loading of the column fall inside the timed span, so they are part of the
    // FTRAN figure.
    run.load_column(static_cast<int>(g() % static_cast<unsigned>(a.cols + m)), in);
    fbtran_ftran(f, in.v, out.v, 0, &w0);
  }
  r.ftranUs = 1e6 * (now() - t0) / reps;
  r.ftranWork = w0 / reps;
  w0 = 0;
  t0 = now();
  for (int k = 0; k < reps; ++k) {
    in.v.Count = 1;
    in.v.Index[0] = static_cast<int>(g() % static_cast<unsigned>(m));
    in.v.Value[0] = Real(1);
    fbtran_btran(f, in.v, out.v, &w0);
  }
  r.btranUs = 1e6 * (now() - t0) / reps;
  r.btranWork = w0 / reps;
  t0 = now();
  const int denseReps = 20;
  for (int k = 0; k < denseReps; ++k) {
    // A negative Count marks a dense vector: Value is then indexed by row and Index is not used.
    // The solve may return its result in the same form, so Count is set anew before each
    // repetition.
    in.v.Count = -1;
    for (int i = 0; i < m; ++i) in.v.Value[i] = Real(1.0 + (i % 7));
    fbtran_ftran(f, in.v, out.v, 0, nullptr);
  }
  r.denseUs = 1e6 * (now() - t0) / denseReps;
  // A sequence of basis changes.
  std::vector<char> basic(a.cols + m, 0);
  for (int p = 0; p < m; ++p) basic[f.Header[p]] = 1;
  const int target = std::min(2000, 4 * m);
  double spent = 0;
  // The limit on tries ends the loop even when most draws hit basic columns or give no usable
  // pivot.
  for (int tries = 0; r.changes < target && tries < 20 * target; ++tries) {
    const int q = static_cast<int>(g() % static_cast<unsigned>(a.cols + m));
    if (basic[q]) continue;
    run.load_column(q, in);
    t0 = now();
    // This solve passes 1 where the timed loops above pass 0, since a basis update follows it. Its
    // time and the pivot search count towards the time per change.
    fbtran_ftran(f, in.v, out.v, 1, &work);
    int p = -1;
    Real top = 0;
    const int cnt = out.v.Count < 0 ? m : out.v.Count;
    for (int j = 0; j < cnt; ++j) top = std::max(top, out.v.Value[j] < 0 ? -out.v.Value[j] : out.v.Value[j]);
    // Takes the first entry larger than half the greatest magnitude, which keeps the pivot away
    // from tiny values. For 0.3, -0.9, 1.0 the limit is 0.5 and the second entry wins. A zero
    // result leaves p at -1 and the column is dropped.
    for (int j = 0; j < cnt && p < 0; ++j) {
      const Real v = out.v.Value[j] < 0 ? -out.v.Value[j] : out.v.Value[j];
      if (v > Real(0.5) * top) p = out.v.Count < 0 ? j : out.v.Index[j];
    }
    spent += now() - t0;
    if (p < 0) continue;
    t0 = now();
    // The flags must be changed before the header entry is overwritten, because the leaving column
    // is read from it.
    basic[f.Header[p]] = 0;
    basic[q] = 1;
    f.Header[p] = q;
    run.w->LeaveRow = p;
    int rc;
    do {
      // The first pass is an update, as FactorWord is 0 here. If it returns 1 with the word set,
      // the next pass counts as a refactorization.
      if (run.w->FactorWord != 0) ++r.refactors;
      rc = updbas_update_factor<Real>(*run.w, &work);
      if (run.w->FactorWord != 0 && rc != 1) run.w->FactorWord = 0;
    } while (rc == 1);
    if (rc != 0) {
      std::printf("(%s: update returned %d after %d changes)\n", pb.name.c_str(), rc, r.changes);
      return Result{.failed = true};
    }
    // The verdict is read from FactorWord just below; non-zero leads to a refactorization now,
    // charged to this change.
    updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, m, f.SpikeNnzSum, f.UpdateNnz,
                        run.w->RowsPow, *run.w, &work);
    if (run.w->FactorWord != 0) {
      run.w->LeaveRow = -1;
      ++r.refactors;
      if (const int rc = run.refactor(&work); rc != 0) {
        std::printf("(%s: refactorization returned %d)\n", pb.name.c_str(), rc);
        return Result{.failed = true};
      }
      // Rebuilds the flags from the header, so that the test for basic columns agrees with the
      // basis just factored.
      for (int i = 0; i < a.cols + m; ++i) basic[i] = 0;
      for (int k = 0; k < m; ++k) basic[f.Header[k]] = 1;
    }
    spent += now() - t0;
    ++r.changes;
  }
  r.updateUs = r.changes ? 1e6 * spent / r.changes : 0;
  return r;
}

// Makes 3m columns. Each of the first m has an entry of 3 to 5 in its own row; all other entries
// lie between -1 and 1.
Problem random_problem(const char* kind, int m, int perCol, double slacks, int band, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem pb;
  pb.name = std::string(kind) + "-" + std::to_string(m);
  pb.a.rows = m;
  const int n = 3 * m;
  for (int j = 0; j < n; ++j) {
    std::vector<int> rows;
    if (j < m) rows.push_back(j);
    const int k = 1 + static_cast<int>(g() % static_cast<unsigned>(perCol));
    // With a band, rows stay within that distance of j % m and wrap around: for m = 20000, band 8
    // and j = 3, a draw of 0 gives row 19995. Repeated rows are removed afterwards.
    for (int t = 0; t < k; ++t)
      rows.push_back(band > 0 ? ((j % m) + static_cast<int>(g() % (2u * band + 1)) - band + m) % m
                              : static_cast<int>(g() % static_cast<unsigned>(m)));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows) {
      pb.a.index.push_back(r);
      pb.a.value.push_back((j < m && r == j) ? 4.0 + u(g) : u(g));
    }
    pb.a.len.push_back(static_cast<int>(rows.size()));
    pb.a.start.push_back(static_cast<std::int64_t>(pb.a.index.size()));
    ++pb.a.cols;
  }
  // With slacks = 0.3, draws 0 to 299 put the slack of row p at position p and the others put
  // column p there, so no column occurs twice.
  for (int p = 0; p < m; ++p) pb.head.push_back(static_cast<double>(g() % 1000) < slacks * 1000 ? n + p : p);
  return pb;
}

void print(const std::string& name, int m, const Result& r, const char* type) {
  if (r.failed) {
    std::printf("%-22s %-6s %7d  failed\n", name.c_str(), type, m);
    return;
  }
  std::printf("%-22s %-6s %7d %9.1f %10.0f %9.1f %10.0f %9.1f %8d %8d %10.1f %11.1f\n", name.c_str(), type, m,
              r.ftranUs, r.ftranWork, r.btranUs, r.btranWork, r.denseUs, r.changes, r.refactors, r.updateUs,
              r.refactorUs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string netlib = std::string(QRX_SHARED_DATA_DIR) + "/netlib";
  bool quad = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--netlib") && i + 1 < argc)
      netlib = argv[++i];
    else if (!std::strcmp(argv[i], "--quad"))
      quad = true;
  }
  std::vector<Problem> problems;
  problems.push_back(random_problem("random", 2000, 4, 0.3, 0, 1));
  problems.push_back(random_problem("random", 20000, 3, 0.5, 0, 2));
  problems.push_back(random_problem("banded", 20000, 4, 0.2, 8, 3));
  if (DIR* d = opendir(netlib.c_str())) {
    std::vector<std::string> files;
    while (dirent* e = readdir(d))
      if (std::strstr(e->d_name, ".mps")) files.push_back(e->d_name);
    closedir(d);
    // readdir promises no order; sorting keeps the table rows in the same order between runs.
    std::sort(files.begin(), files.end());
    for (const std::string& fn : files) {
      Problem pb;
      // mps_load returns an error text, empty on success; files that fail to load or have no rows
      // are passed over silently.
      if (!mps_load(netlib + "/" + fn, pb.a).empty() || pb.a.rows == 0) continue;
      pb.name = fn.substr(0, fn.find('.')) + "-crash";
      pb.head = crash_basis(pb.a);
      problems.push_back(std::move(pb));
    }
  } else {
    std::printf("(no netlib folder at %s: random bases only)\n", netlib.c_str());
  }
  std::printf("%-22s %-6s %7s %9s %10s %9s %10s %9s %8s %8s %10s %11s\n", "basis", "type", "rows", "us/ftran",
              "work", "us/btran", "work", "us/dense", "changes", "refacts", "us/change", "us/refactor");
  for (Problem& pb : problems) {
    // The repair is done in double even for quad runs, so both types are measured on the same
    // basis.
    pb.head = regular_basis(pb.a, pb.head);
    if (pb.head.empty()) {
      std::printf("%-22s  basis not regular\n", pb.name.c_str());
      continue;
    }
    print(pb.name, pb.a.rows, measure<double>(pb), "double");
    if (quad) print(pb.name, pb.a.rows, measure<Quad>(pb), "quad");
  }
  return 0;
}
