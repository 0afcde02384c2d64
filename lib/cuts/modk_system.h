#pragma once
// The machinery the zero-half and mod-k separators share: source rows (model rows as
// '<' rows, equations a second time negated, pool cuts) in integer form, cached per
// call, and a system of rows modulo k over the columns strictly inside their bounds,
// with the combination of source rows behind each system row.
//
// Integer forms. A source row loses its continuous columns through implied or simple
// bounds, keeps integer columns only, and is rounded on the columns shifted to their
// integer lower bounds. Rounding with a 1e-10 tolerance may lift a coefficient by up to
// 1e-10; a row is used only while that, over the ranges of its columns, stays below
// 1e-5, well inside the 1e-4 slack the rounded right-hand side gets.
#include <cstdint>
#include <vector>

#include "presolve/modk.h"
#include "runtime/malloc.h"

struct MipState;
struct CutRecord;
struct SolverEnv;

namespace modk {

// One source row in integer form: sum coef x <= rhs over integer columns.
struct IntRow {
  int len = -1;          // -1: not computed yet
  std::int64_t start = 0;
  double rhs = 0;
  double slack = 0;
};

// How the integer forms of one call are made.
struct FormRules {
  int k = 2;             // the modulus of the system
  double pool_slack = 0.1;  // a pool cut further from its activity than this is skipped
  bool divide = false;   // divide by a common divisor (zero-half)
  bool lift_at_upper = false;  // make columns at their upper bound multiples of k (mod-k)
};

// Source rows and their cached integer forms.
class SourceRows {
 public:
  SourceRows(SolverEnv* env, MipState* state, const double* x, const int* il, const int* iu,
             const CutRecord* const* pool, int pool_count, FormRules rules, double* work);
  // 0 or 10001 (model data or scratch could not be made).
  [[nodiscard]] int init();
  int rows() const { return 2 * m_ + pool_count_; }
  int model_rows() const { return m_; }
  int cols() const { return n_; }
  // The integer form of source row s (computed once); len 0 when unusable.
  const IntRow& form(int s);
  const int* cols_of(const IntRow& r) const { return ind_.data() + r.start; }
  const double* vals_of(const IntRow& r) const { return val_.data() + r.start; }
  // The rank a pool cut carries (0 for model rows).
  int rank_of(int s) const;
  const CutRecord* pool_cut(int s) const { return s >= 2 * m_ ? pool_[s - 2 * m_] : nullptr; }
  const double* lb() const { return lb_.data(); }
  const double* ub() const { return ub_.data(); }
  const char* types() const { return types_; }
  const double* x() const { return x_; }
  double int_tol() const { return tol_; }
  // The sum of the integer forms of len source rows (multipliers mult, NULL: 1 each),
  // columns ascending, zero sums left out.
  void sum(int len, const int* comb, const int* mult, EnvVector<int>* ind, EnvVector<double>* val, double* rhs);

 private:
  void build(int s, IntRow* r);
  SolverEnv* env_;
  MipState* state_;
  const double* x_;
  const int* il_;
  const int* iu_;
  const CutRecord* const* pool_;
  int pool_count_;
  FormRules rules_;
  double* work_;
  int n_ = 0, m_ = 0;
  double tol_ = 1e-5;
  const char* types_ = nullptr;
  EnvVector<double> lb_, ub_;   // integer bounds for integer columns
  EnvVector<IntRow> cache_;
  EnvVector<int> ind_;
  EnvVector<double> val_;
  EnvVector<double> acc_;
  EnvVector<int> pos_;
  EnvVector<int> list_;
};

// Residue of the integer part of v modulo k (0 .. k-1).
int residue(double v, int k);

// A system of rows modulo k.
class System {
 public:
  // Row additions charge the given units (the mod-k system's by default).
  System(SolverEnv* env, int k, int ncols, int nsource, const ModKAddCharge& charge = kModKAddCharge);
  using Row = ModKRow;
  int k() const { return k_; }
  int size() const { return static_cast<int>(rows_.size()); }
  Row& row(int r) { return rows_[static_cast<std::size_t>(r)]; }
  int count(int j) const { return count_[static_cast<std::size_t>(j)]; }
  bool live(int r) const { return !rows_[static_cast<std::size_t>(r)].deleted; }
  int columns(int r) const {
    return rows_[static_cast<std::size_t>(r)].deleted ? -1 : static_cast<int>(rows_[static_cast<std::size_t>(r)].col.size());
  }
  // Appends a row (cols ascending, coefs residues); returns its index.
  int append(const int* cols, const int* coefs, int len, int res, double slack, int source);
  // Position of column j in row r, -1 when absent.
  int find(int r, int j) const;
  // The live rows holding column j (scans its list, dropping stale members).
  void rows_of(int j, EnvVector<int>* out);
  // t += a s (mod k).
  void add_to(int t, int s, int a, double* work);
  // Marks r deleted and lowers its columns' counts.
  void remove(int r, double* work);
  // Drops column j from row r, moving it to its nearer bound (x, l, u); the slack grows.
  // The row is deleted when its slack passes the threshold. Returns true when deleted.
  bool eliminate(int r, int j, const double* x, const double* l, const double* u, double threshold, double* work);
  // True when both rows hold the same columns with the same coefficients.
  bool same(int r, int q) const;

 private:
  SolverEnv* env_;
  int k_;
  ModKAddCharge charge_;
  EnvVector<Row> rows_;
  EnvVector<EnvVector<int>> col_rows_;
  EnvVector<int> count_;
  EnvVector<int> mark_;
  EnvVector<int> stamp_;
  int stamp_now_ = 0;
};

}  // namespace modk
