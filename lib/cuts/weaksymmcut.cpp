// Cuts from the aggregated model of colour classes (see weaksymmcut.h).
//
// An equitable partition of columns and rows sums into a smaller model: one column per
// column class (the class sum), one row per row class (the sum of its rows). Every
// point of the MIP maps onto a point of that model with the same objective, so what the
// aggregate's root search proves (its cuts, its strengthened rows, its tightened column
// bounds) holds for the class sums of every solution better than the cutoff, and is
// written back on the member columns.
#include "cuts/weaksymmcut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/subsolve.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "presolve/symmagg.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Type given to lifted rows and bounds; cuts taken from the aggregate's own pool keep the type
// they were found with.
constexpr int kLearnedType = 1;
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowVarBranch = param_row("VarBranch");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowMipLim = param_row("QUOR_PAR_MIPLIM");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowNoSolCutoff = param_row("QUOR_PAR_NOSOLCUTOFF");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowLazy = param_row("LazyConstraints");
constexpr int kRowWeakSymmCut = param_row("QUOR_PAR_WEAKSYMMCUT");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");

// Refinement: work weight, and its work per model nonzero plus a constant.
constexpr double kRefineRatio = 2.0;
// A model with 100,000 nonzeros gets 1e4 * 1e5 + 1e9 = 2e9 units.
constexpr double kRefineWorkPerNz = 1e4;
constexpr double kRefineWorkBase = 1e9;
constexpr int kRefineRounds = 5000;
// A lifted cut must be violated on the class sums by this much.
constexpr double kMinViolation = 1e-4;
// Cosine with the objective from which a cut counts as parallel to it.
constexpr double kParallel = 0.9;

void charge(double* work, double v) {
  if (work) *work += v;
}

// Frees the aggregate model on every way out of the separator, so the many early returns need no
// cleanup of their own. The pointer stays null until the load fills it.
struct ModelOwner {
  SolverModel* m = nullptr;
  ~ModelOwner() {
    if (m) model_free(&m);
  }
};

// Owns the four arrays that symmagg_refine_partition hands back through pointers. They are
// released through the same environment that was passed to the refinement, on every return path.
struct ClassArrays {
  SolverEnv* env;
  int* col_class = nullptr;
  int* col_order = nullptr;
  int* row_class = nullptr;
  int* row_order = nullptr;
  ~ClassArrays() {
    for (int* a : {col_class, col_order, row_class, row_order}) malloc_free(env, a);
  }
};

// What the lifting reads of the MIP side.
struct Lift {
  // The pointers are borrowed from buffers of weaksymmcut_separate and must not outlive them. ind
  // and val are scratch that each lifted cut overwrites; n entries suffice because classes are
  // disjoint, as long as a cut names no class twice.
  MipNode* node;
  const int* start;   // class k's members: members[start[k] .. start[k + 1])
  const int* members;
  const double* q;    // class sums of the LP point
  const double* obj;  // MIP objective
  double obj_norm2;
  int n;
  int* ind;           // n entries
  double* val;
};

// Tests a cut on column classes against the class sums and adds its lifted form on the
// member columns. 0 or the error of sideeffect_add_cut.
int add_lifted_cut(const Lift& L, int len, const int* cls, const double* coef, char sense, int type,
                               double rhs, int rank, int* counter, double* work) {
  // '>' rows enter as negated '<' rows.
  const double sign = sense == '>' ? -1.0 : 1.0;
  // e is the violation at the class sums, after turning a '>' cut round. For q0 >= 4 with a class
  // sum of 3, sign is -1 and e = 4 - 3 = 1, so the cut is violated by 1.
  double e = -sign * rhs;
  for (int t = 0; t < len; ++t) e += sign * coef[t] * L.q[cls[t]];
  charge(work, 2.0 * len);
  if (sense == '=') e = std::fabs(e);
  if (e < kMinViolation) return 0;
  int k = 0;
  double dot = 0, norm2 = 0;
  for (int t = 0; t < len; ++t) {
    const double a = sign * coef[t];
    // Every member of a class gets the class coefficient unchanged, because a times the class sum
    // equals the sum of a * x_j over its members. Coefficient 3 on class {2, 5} becomes 3 x2 + 3
    // x5. The right-hand side therefore needs no change, and e stays the violation of the lifted
    // cut.
    for (int p = L.start[cls[t]]; p < L.start[cls[t] + 1]; ++p) {
      const int j = L.members[p];
      L.ind[k] = j;
      L.val[k++] = a;
      dot += a * L.obj[j];
      norm2 += a * a;
    }
  }
  charge(work, 5.0 * k);
  const double prod = L.obj_norm2 * norm2;
  // The quotient is the cosine between cut and objective. The test on prod comes first so that a
  // zero objective or a nearly empty cut never leads to a division by zero; such cuts skip the
  // parallelism filter.
  if (prod >= 1e-10 && std::fabs(dot) / std::sqrt(prod) >= kParallel) return 0;
  // Dense cuts must be violated by more: the threshold grows with the share of columns used. A cut
  // on 50 of 200 columns needs more than 0.1 * 50 / 200 = 0.025, one on all columns more than 0.1.
  if (!(e > 0.1 * k / L.n)) return 0;
  // Members are listed by class; the cut record wants ascending columns.
  for (int a = 1; a < k; ++a) {
    // Insertion sort on the column index that carries each coefficient along. Its cost is
    // quadratic in k when the class order is far from the column order.
    const int j = L.ind[a];
    const double v = L.val[a];
    int b = a - 1;
    for (; b >= 0 && L.ind[b] > j; --b) L.ind[b + 1] = L.ind[b], L.val[b + 1] = L.val[b];
    L.ind[b + 1] = j, L.val[b + 1] = v;
  }
  // The right-hand side takes the same sign as the coefficients, so a '>' cut arrives as a
  // consistent '<' cut. The counter moves only after the addition returned 0.
  if (int rc = sideeffect_add_cut(L.node, k, L.ind, L.val, '<', type, rank, work, sign * rhs, 1.0); rc != 0) return rc;
  ++*counter;
  return 0;
}

}  // namespace

// Runs in a fixed order: refine the partition, build and solve the aggregate, then lift its cuts,
// its rows and its column bounds. Returns 0 without cuts when the model does not qualify, 10001
// when a buffer cannot be allocated, and otherwise passes on the first error it meets; cuts added
// before such an error stay with the node.
int weaksymmcut_separate(MipNode* node, int* cut_count, double* work) {
  MipState* s = node ? node->owner : nullptr;
  if (!s) return 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  // The aggregate carries only linear rows and a linear objective, so a model with any other
  // structure is left alone: the class sums would not represent it.
  if (d->NumSOS > 0 || d->NumGenConstrs > 0 || d->NumPWLObjVars > 0 || misc_model_is_qp(model) ||
      misc_model_is_qcp(model) || n < 1 || m < 1)
    return 0;

  // Classes: continuous and other columns start apart; the colour array takes both bound
  // slots of the refinement, whose classes also keep the objective, senses and sides.
  EnvBuffer<double> colour;
  if (!colour.alloc_zeroed(env, static_cast<std::size_t>(n))) return 10001;
  // The two start colours keep continuous columns out of classes with other columns. Later code
  // relies on this when it takes the type of a whole class from its first member.
  for (int j = 0; j < n; ++j) colour[static_cast<std::size_t>(j)] = s->col_types[j] == 'C' ? 1.0 : 2.0;
  ClassArrays ca{env};
  int K = 0, R = 0, verdict = 0;
  WorkTimer timer;
  timer_init(&timer, 0);
  // The timer carries on from the caller's work total. It is written back before rc is looked at,
  // so the refinement is paid for even when it fails.
  timer.work = work ? *work : 0.0;
  int rc = symmagg_refine_partition(env, n, m, d->ColStart, d->ColLen, d->RowIndex, d->ColValue, d->Obj, kRefineRatio,
                                    kRefineWorkPerNz * static_cast<double>(d->NumNZs) + kRefineWorkBase,
                                    colour.data(), colour.data(), d->Rhs, d->Sense, nullptr, nullptr, nullptr, nullptr,
                                    kRefineRounds, 0, &K, &ca.col_class, &ca.col_order, &R, &ca.row_class,
                                    &ca.row_order, &verdict, &timer);
  if (work) *work = timer.work;
  // These three codes end the separation quietly, with no cuts and no error; any other nonzero
  // code goes to the caller.
  if (rc == 9 || rc == 11 || rc == 16) return 0;
  if (rc != 0) return rc;
  if (verdict <= 0 || !ca.col_class || !ca.row_class || K < 1 || R < 1) return 0;

  // Class starts, classes renumbered by run order.
  EnvBuffer<int> cstart, rstart, cnum, rnum;
  if (!cstart.alloc_zeroed(env, static_cast<std::size_t>(K) + 2) ||
      !rstart.alloc_zeroed(env, static_cast<std::size_t>(R) + 2) || !cnum.alloc_zeroed(env, static_cast<std::size_t>(n)) ||
      !rnum.alloc_zeroed(env, static_cast<std::size_t>(m)))
    return 10001;
  // Numbers the classes in the order in which their runs appear, which requires order to list the
  // members of a class next to each other. With order {3, 0, 2, 1} and classes 7, 7, 4, 4 along
  // it, start becomes {0, 2, 4}, columns 3 and 0 get number 0, columns 2 and 1 get number 1, and 2
  // is returned. The closing entry start[k + 1] lets the last class be walked like the others.
  auto runs = [](int size, const int* order, const int* cls, int* start, int* num) {
    int k = -1;
    for (int p = 0; p < size; ++p) {
      if (p == 0 || cls[order[p]] != cls[order[p - 1]]) start[++k] = p;
      num[order[p]] = k;
    }
    start[k + 1] = size;
    return k + 1;
  };
  // From here on K and R count runs, and cnum and rnum replace the refinement's own class numbers.
  K = runs(n, ca.col_order, ca.col_class, cstart.data(), cnum.data());
  R = runs(m, ca.row_order, ca.row_class, rstart.data(), rnum.data());
  charge(work, 2.0 * (n + m));

  // The aggregate in minimisation form, as the search sees the MIP.
  const double sense_sign = d->ObjSense < 0 ? -1.0 : 1.0;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  EnvBuffer<double> aobj, alb, aub, arhs, mobj;
  EnvBuffer<char> asense, atype;
  if (!aobj.alloc_zeroed(env, static_cast<std::size_t>(K)) || !alb.alloc_zeroed(env, static_cast<std::size_t>(K)) ||
      !aub.alloc_zeroed(env, static_cast<std::size_t>(K)) || !atype.alloc_zeroed(env, static_cast<std::size_t>(K)) ||
      !arhs.alloc_zeroed(env, static_cast<std::size_t>(R)) || !asense.alloc_zeroed(env, static_cast<std::size_t>(R)) ||
      !mobj.alloc_zeroed(env, static_cast<std::size_t>(n)))
    return 10001;
  for (int j = 0; j < n; ++j) mobj[static_cast<std::size_t>(j)] = sense_sign * d->Obj[j];
  for (int k = 0; k < K; ++k) {
    // One member can speak for the class because the refinement keeps objective coefficients
    // apart: c times the class sum is then exactly what the members contribute.
    const int first = ca.col_order[cstart[static_cast<std::size_t>(k)]];
    aobj[static_cast<std::size_t>(k)] = mobj[static_cast<std::size_t>(first)];
    atype[static_cast<std::size_t>(k)] = s->col_types[first] == 'C' ? 'C' : 'I';
    // A class sum ranges between the sums of its members' bounds, so four binaries give an integer
    // column on [0, 4]. The node's bounds are used where it has them, the model's otherwise.
    double lo = 0, hi = 0;
    for (int p = cstart[static_cast<std::size_t>(k)]; p < cstart[static_cast<std::size_t>(k) + 1]; ++p) {
      const int j = ca.col_order[p];
      lo += nlb ? nlb[j] : d->Lb[j];
      hi += nub ? nub[j] : d->Ub[j];
    }
    // Adding several infinite bounds goes beyond the solver's infinity; the clamp brings the sum
    // back to the value that the infinity tests expect.
    alb[static_cast<std::size_t>(k)] = std::max(lo, -kSolverInfinity);
    aub[static_cast<std::size_t>(k)] = std::min(hi, kSolverInfinity);
  }
  for (int r = 0; r < R; ++r) {
    const int first = ca.row_order[rstart[static_cast<std::size_t>(r)]];
    // A stored '>' row already holds its '<' form (GreaterRows 1): load it as that.
    asense[static_cast<std::size_t>(r)] = d->Sense[first] == '>' && d->GreaterRows == 1 ? '<' : d->Sense[first];
    // The right-hand sides add up like the rows do: three rows with right-hand side 1 make one row
    // with 3.
    double b = 0;
    for (int p = rstart[static_cast<std::size_t>(r)]; p < rstart[static_cast<std::size_t>(r) + 1]; ++p)
      b += d->Rhs[ca.row_order[p]];
    arhs[static_cast<std::size_t>(r)] = b;
  }
  // Column k's coefficients: its first member's, summed per row class.
  EnvBuffer<std::int64_t> abeg;
  EnvBuffer<int> alen, aind, slot;
  EnvBuffer<double> aval;
  // An upper limit on the aggregate's nonzeros: the full lengths of the representative columns,
  // before entries in the same row class are merged.
  std::int64_t cap = 0;
  for (int k = 0; k < K; ++k) cap += d->ColLen[ca.col_order[cstart[static_cast<std::size_t>(k)]]];
  if (!abeg.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) || !alen.alloc_zeroed(env, static_cast<std::size_t>(K)) ||
      !aind.alloc_zeroed(env, static_cast<std::size_t>(cap) + 1) || !aval.alloc_zeroed(env, static_cast<std::size_t>(cap) + 1) ||
      !slot.alloc_zeroed(env, static_cast<std::size_t>(R)))
    return 10001;
  // slot[r] holds the position of row class r's entry in the column being built, or -1 when the
  // column has none yet.
  std::fill(slot.data(), slot.data() + R, -1);
  std::int64_t nz = 0;
  for (int k = 0; k < K; ++k) {
    // Any member would do, since in an equitable partition all members of a column class have the
    // same coefficient sum over a row class. Entries 1 and 1 in two rows of one class merge into a
    // single coefficient 2.
    const int j = ca.col_order[cstart[static_cast<std::size_t>(k)]];
    abeg[static_cast<std::size_t>(k)] = nz;
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t t = b; t < e; ++t) {
      const int r = rnum[static_cast<std::size_t>(d->RowIndex[t])];
      if (slot[static_cast<std::size_t>(r)] < 0) {
        slot[static_cast<std::size_t>(r)] = static_cast<int>(nz);
        aind[static_cast<std::size_t>(nz)] = r;
        aval[static_cast<std::size_t>(nz++)] = 0.0;
      }
      aval[static_cast<std::size_t>(slot[static_cast<std::size_t>(r)])] += d->ColValue[t];
    }
    // Only the slots this column touched go back to -1, which keeps the cost per column at its own
    // length instead of R. Without the reset the next column would add into this one's entries.
    for (std::int64_t t = abeg[static_cast<std::size_t>(k)]; t < nz; ++t) slot[static_cast<std::size_t>(aind[static_cast<std::size_t>(t)])] = -1;
    alen[static_cast<std::size_t>(k)] = static_cast<int>(nz - abeg[static_cast<std::size_t>(k)]);
    charge(work, 5.0 * static_cast<double>(e - b));
  }
  ModelOwner aux;
  rc = model_load_quiet(env, &aux.m, 1, 0, d->ModelName ? d->ModelName : "", K, R, 1, d->ObjCon, aobj.data(),
                        asense.data(), arhs.data(), abeg.data(), alen.data(), aind.data(), aval.data(), alb.data(),
                        aub.data(), atype.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;

  const NodeLpResult* res = node->result;
  if (!res || !res->solution) return 0;
  const double* x = res->solution;
  EnvBuffer<double> q, dstart;
  if (!q.alloc_zeroed(env, static_cast<std::size_t>(K)) || !dstart.alloc_zeroed(env, static_cast<std::size_t>(R)))
    return 10001;
  // The class sums of the LP point serve twice: as the primal start of the aggregate and as the
  // point at which every lifted cut is tested.
  for (int k = 0; k < K; ++k)
    for (int p = cstart[static_cast<std::size_t>(k)]; p < cstart[static_cast<std::size_t>(k) + 1]; ++p)
      q[static_cast<std::size_t>(k)] += x[ca.col_order[p]];
  if (res->rows >= m) {
    // The row duals are read from behind the first 2n + rows entries of the solution array; with n
    // = 10 and 6 rows they begin at entry 26. Only a class with a single row takes over its dual,
    // negated; the other classes start from 0.
    const double* pi = x + 2 * n + res->rows;
    for (int r = 0; r < R; ++r)
      if (rstart[static_cast<std::size_t>(r) + 1] - rstart[static_cast<std::size_t>(r)] == 1)
        dstart[static_cast<std::size_t>(r)] = -pi[ca.row_order[rstart[static_cast<std::size_t>(r)]]];
  }
  auto* api = reinterpret_cast<QRXmodel*>(aux.m);
  if ((rc = QRXsetdblattrarray(api, "PStart", 0, K, q.data())) != 0) return rc;
  if ((rc = QRXsetdblattrarray(api, "DStart", 0, R, dstart.data())) != 0) return rc;

  SolverEnv* aenv = aux.m->Env;
  param_int<kRowOutputFlag>(aenv) = 0;
  param_dbl<kRowNodeLimit>(aenv) = 1.0;
  // Presolve stays off because the results are read back by position: column k of the searched
  // model has to remain class k.
  param_int<kRowPresolve>(aenv) = 0;
  param_int<kRowDualReductions>(aenv) = 0;
  param_dbl<kRowHeuristics>(aenv) = 0.0;
  param_int<kRowVarBranch>(aenv) = 1;
  param_int<kRowDegenMoves>(aenv) = 0;
  param_dbl<kRowMipLim>(aenv) = 0.0;
  // The aggregate has the MIP's objective coefficients in minimisation form, so the tree's cutoff
  // is passed down. What is proved under it holds only for solutions better than the cutoff.
  param_dbl<kRowCutoff>(aenv) = tree_cutoff_value(s);
  param_int<kRowNoSolCutoff>(aenv) = 1;
  param_int<kRowThreads>(aenv) = 1;
  param_int<kRowLazy>(aenv) = 0;
  param_int<kRowWeakSymmCut>(aenv) = 0;
  param_int<kRowDump>(aenv) = 0;
  // The aggregate counts as one level deeper than the calling solve and shares its outer limit
  // link.
  aenv->SubMipLevel = env->SubMipLevel + 1;
  aenv->OuterLimitLink = env->OuterLimitLink;
  timer.work = work ? *work : 0.0;
  rc = subsolve_ops.solve_model(aux.m, &timer);
  if (work) *work = timer.work;
  if (rc != 0) return rc;
  double bound = 0;
  if ((rc = QRXgetdblattr(api, "ObjBoundC", &bound)) != 0) return rc;
  int status = 0;
  if ((rc = QRXgetintattr(api, "Status", &status)) != 0) return rc;
  // A root proved empty under the cutoff carries no bounds to read.
  if (status == QRX_INFEASIBLE || status == QRX_INF_OR_UNBD || status == QRX_UNBOUNDED || status == kStatusCutoff ||
      status == kStatusNumeric)
    return 0;
  // The search may have run on a separate presolved model even so; the tree is then attached to
  // that one.
  SolverModel* searched = aux.m->Presolved ? aux.m->Presolved : aux.m;
  MipState* as = tree_model_mip(searched);
  // Lifting reads index k as class k. If the column count differs from K or col_up is set, that
  // reading is not assured, and nothing is lifted.
  if (!as || as->model->Data->NumVars != K || as->col_up) return 0;
  const double* glb = tree_local_lower_bounds(as);
  const double* gub = tree_local_upper_bounds(as);
  if (!glb || !gub) return 0;
  // Bounds that cross by more than 1e-6 describe an empty box, from which no cuts are derived;
  // smaller crossings pass as rounding.
  for (int k = 0; k < K; ++k)
    if (glb[k] > gub[k] + 1e-6) return 0;

  const ModelData* ad = as->model->Data;
  std::int64_t longest = K;
  if (as->cuts)
    for (int c = 0; c < as->cuts->active.count; ++c) longest = std::max<std::int64_t>(longest, as->cuts->active.records[c]->len);
  EnvBuffer<int> lind, rcls;
  EnvBuffer<double> lval, rcoef;
  if (!lind.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !lval.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !rcls.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1) ||
      !rcoef.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1))
    return 10001;
  double obj_norm2 = 0;
  for (int j = 0; j < n; ++j) obj_norm2 += mobj[static_cast<std::size_t>(j)] * mobj[static_cast<std::size_t>(j)];
  const Lift L{node, cstart.data(), ca.col_order, q.data(), mobj.data(), obj_norm2, n, lind.data(), lval.data()};

  // The aggregate search's cuts.
  if (as->cuts) {
    const CutList& act = as->cuts->active;
    for (int c = 0; c < act.count; ++c) {
      const CutRecord* r = act.records[c];
      if (r->len == 0 || cutset_type_unchecked(r->type) || r->lazy_level >= 0) continue;
      bool inside = true;
      // An index outside 0 .. K - 1 has no class to expand into. The whole cut is dropped, because
      // leaving out one term would change what it states.
      for (int t = 0; t < r->len && inside; ++t) inside = r->ind[t] >= 0 && r->ind[t] < K;
      if (!inside) continue;
      if ((rc = add_lifted_cut(L, r->len, r->ind, r->val, r->sense, r->type, r->rhs, r->level, cut_count,
                                           work)) != 0)
        return rc;
    }
  }

  // The aggregate's rows, strengthened over its search's bounds.
  EnvBuffer<std::int64_t> rbeg;
  EnvBuffer<int> rind, rfill;
  EnvBuffer<double> rval;
  // Takes the end of the last column as the nonzero count, which relies on the columns being
  // stored one after another.
  const std::int64_t anz = ad->ColStart[K - 1] + ad->ColLen[K - 1];
  if (!rbeg.alloc_zeroed(env, static_cast<std::size_t>(ad->NumConstrs) + 1) ||
      !rfill.alloc_zeroed(env, static_cast<std::size_t>(ad->NumConstrs) + 1) ||
      !rind.alloc_zeroed(env, static_cast<std::size_t>(anz) + 1) || !rval.alloc_zeroed(env, static_cast<std::size_t>(anz) + 1))
    return 10001;
  const int am = ad->NumConstrs;
  // Builds a row-wise copy of the column-wise matrix. Counts go one place ahead, so the running
  // sum turns them into row starts: lengths 2, 0, 3 are stored as {0, 2, 0, 3} and become {0, 2,
  // 2, 5}.
  for (int k = 0; k < K; ++k)
    for (std::int64_t t = ad->ColStart[k]; t < ad->ColStart[k] + ad->ColLen[k]; ++t) ++rbeg[static_cast<std::size_t>(ad->RowIndex[t]) + 1];
  for (int i = 0; i < am; ++i) rbeg[static_cast<std::size_t>(i) + 1] += rbeg[static_cast<std::size_t>(i)];
  for (int k = 0; k < K; ++k)
    for (std::int64_t t = ad->ColStart[k]; t < ad->ColStart[k] + ad->ColLen[k]; ++t) {
      const int i = ad->RowIndex[t];
      // rfill counts the entries already placed in row i. As k ascends, each row ends up with its
      // columns in ascending order.
      const auto dst = static_cast<std::size_t>(rbeg[static_cast<std::size_t>(i)] + rfill[static_cast<std::size_t>(i)]++);
      rind[dst] = k;
      rval[dst] = ad->ColValue[t];
    }
  EnvBuffer<int> sind;
  EnvBuffer<double> sval;
  if (!sind.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) || !sval.alloc_zeroed(env, static_cast<std::size_t>(K) + 1))
    return 10001;
  for (int i = 0; i < am; ++i) {
    const char sense = as->row_senses ? as->row_senses[i] : ad->Sense[i];
    const int b = static_cast<int>(rbeg[static_cast<std::size_t>(i)]);
    const int len = static_cast<int>(rbeg[static_cast<std::size_t>(i) + 1] - b);
    // An equation is two rows: its negation first.
    const double signs[2] = {-1.0, 1.0};
    // An equation such as y0 + y1 = 3 is tried as -y0 - y1 <= -3 and then as y0 + y1 <= 3; every
    // other row runs only the second pass.
    const int first = sense == '=' ? 0 : 1;
    for (int h = first; h < 2; ++h) {
      const double sg = model_greater_unturned(ad, sense) ? -1.0 : signs[h];
      int cnt = len;
      double rhs = sg * ad->Rhs[i];
      // A fresh copy is needed for each pass, since the strengthening rewrites length, indices,
      // coefficients and right-hand side in place.
      for (int t = 0; t < len; ++t) sind[static_cast<std::size_t>(t)] = rind[static_cast<std::size_t>(b + t)], sval[static_cast<std::size_t>(t)] = sg * rval[static_cast<std::size_t>(b + t)];
      int changed = 0;
      if ((rc = stronger_strengthen_row(env, &cnt, sind.data(), sval.data(), &rhs, glb, gub, as->col_types, 0, 1,
                                        &changed, work)) != 0)
        return rc;
      // An unchanged row says nothing beyond the rows it was summed from, and one left without
      // columns has nothing to lift.
      if (!changed || cnt == 0) continue;
      if ((rc = add_lifted_cut(L, cnt, sind.data(), sval.data(), '<', kLearnedType, rhs, 1, cut_count,
                                           work)) != 0)
        return rc;
    }
  }

  // The aggregate columns' bounds as its search left them.
  for (int k = 0; k < K; ++k) {
    // A lower bound is written as a '<' cut with coefficient -1. With bound 1 and class sum 0.4
    // the violation is 1 - 0.4 = 0.6; a bound that the class sum already meets is dropped inside
    // add_lifted_cut. Infinite bounds are skipped.
    const double minus = -1.0, plus = 1.0;
    if (glb[k] > -kSolverInfinity &&
        (rc = add_lifted_cut(L, 1, &k, &minus, '<', kLearnedType, -glb[k], 1, cut_count, work)) != 0)
      return rc;
    if (gub[k] < kSolverInfinity &&
        (rc = add_lifted_cut(L, 1, &k, &plus, '<', kLearnedType, gub[k], 1, cut_count, work)) != 0)
      return rc;
  }
  return 0;
}
