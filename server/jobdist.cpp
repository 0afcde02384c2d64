// The distributed-MIP routines of the job (43-45, 47-55): each runs the local form of
// its transfer on the client's model here (node, cut, pseudocost and statistics
// transfers, the presolve chain, a solution offer) and answers with the reply the
// client's row awaits. A search-state transfer is made only between searches: a model
// that is optimizing refuses them (10017). Every argument is checked by type, count
// and against the model's sizes before use; a malformed call answers an error in the
// routine's reply shape and changes nothing. Routine 46 (model copies) is jobmodels.cpp's.
#include <climits>
#include <cmath>
#include <cstring>

#include "mip/cutset.h"
#include "mip/mipstate_xfer.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/solutionset.h"
#include "model/model.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "server/jobargs.h"
#include "server/jobint.h"

using namespace jobargs;

namespace {

constexpr int kFetchNodes = 43, kAddNodes = 44, kDiscardNodes = 45, kFetchCuts = 47, kGetStatus = 48,
              kSetStatus = 49, kGetPseudocosts = 50, kSetPseudocosts = 51, kStoreCuts = 52, kOfferSolution = 53,
              kCountBelow = 54, kPresolveChain = 55;
// Reply counts of routines 43 .. 55 (46 is answered elsewhere), the status first.
constexpr int kReplyCount[13] = {4, 1, 1, 18, 9, 16, 1, 7, 1, 1, 1, 2, 2};
// The search's work meters that routines 48 and 49 carry.
constexpr int kMeters = kMipSearchMeters;
// The largest pseudocost count routine 51 takes: half the int range, so the search's
// own observations added to it cannot overflow.
constexpr int kMaxPseudocostCount = INT_MAX / 2;

int replies_of(int routine) { return kReplyCount[routine - kFetchNodes]; }

// The model a call names, with its arguments read: NULL when the reply (an error) has
// been sent; *rc is then the reply's code.
struct Target {
  SolverModel* m = nullptr;
  int rc = 0;
};

// Looks the model up and checks the call's shape (count args, read by the caller's In)
// and that no search runs on the model.
Target open_call(Job& j, JobCall& c, In& in, int args) {
  Target t;
  SolverModel* m = job_model(j, in.i(0));
  const int n = replies_of(c.routine);
  if (!in.exact(args)) {
    t.rc = bad_args(j, m ? m->Env : nullptr, c, n);
    return t;
  }
  if (!m) {
    t.rc = unknown_model(j, c, n);
    return t;
  }
  if (m->Optimizing || m->AsyncActive.load() != 0) {
    errors_printf(m->Env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
    t.rc = reply_status(j, c.routine, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, n);
    return t;
  }
  t.m = m;
  return t;
}

int refuse_arg(Job& j, SolverModel* m, JobCall& c, const char* what, long long value, long long limit) {
  errors_printf(m->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Routine %d: %s %lld does not fit %lld", c.routine, what,
                value, limit);
  return reply_status(j, c.routine, QRX_ERROR_INVALID_ARGUMENT, replies_of(c.routine));
}

// Routine 43: up to most of the best open nodes leave the store in one block.
int r_fetch_nodes(Job& j, JobCall& c) {
  In in{c};
  const int most = in.i(1);
  Target t = open_call(j, c, in, 2);
  if (!t.m) return t.rc;
  if (most < 0) return refuse_arg(j, t.m, c, "node count", most, 0);
  int count = most;
  long long bytes = 0;
  void* block = nullptr;
  double first = -1e100;
  const int rc = nodeset_export_nodes(t.m, &count, &bytes, &block, &first);
  if (rc != 0) return reply_status(j, c.routine, rc, replies_of(c.routine));
  const int status = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &count);
  a.add(kRpcBytes, block ? bytes : 0, block);
  a.add(kRpcDouble, 1, &first);
  const int r = job_reply(j, c.routine, a);
  malloc_free(t.m->Env, block);
  return r;
}

// Routine 44: a block of nodes for the store; the store reads every record before it
// takes any.
int r_add_nodes(Job& j, JobCall& c) {
  In in{c};
  const int bytes = in.i(1);
  const auto* block = in.arr<unsigned char>(2, kRpcBytes, bytes, false);
  Target t = open_call(j, c, in, 3);
  if (!t.m) return t.rc;
  return job_reply_int(j, c.routine, nodeset_import_nodes(t.m, bytes, block));
}

int r_discard_nodes(Job& j, JobCall& c) {
  In in{c};
  Target t = open_call(j, c, in, 1);
  if (!t.m) return t.rc;
  return job_reply_int(j, c.routine, nodeset_discard_nodes(t.m));
}

// Routine 47: the active cuts of the search's current level, with their types and levels.
int r_fetch_cuts(Job& j, JobCall& c) {
  In in{c};
  Target t = open_call(j, c, in, 1);
  if (!t.m) return t.rc;
  SolverEnv* env = t.m->Env;
  int count = 0;
  int *starts = nullptr, *ind = nullptr, *type = nullptr, *level = nullptr;
  double *val = nullptr, *rhs = nullptr;
  char* sense = nullptr;
  const int rc = cutset_export_cuts(env, t.m, nullptr, 1, &count, &starts, &ind, &val, &sense, &rhs, &type, &level);
  if (rc != 0) return reply_status(j, c.routine, rc, replies_of(c.routine));
  const std::int64_t nz = starts[count];
  const int status = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &count);
  a.add(kRpcIntArray, static_cast<std::int64_t>(count) + 1, starts);
  a.add(kRpcIntArray, nz, ind);
  a.add(kRpcDoubleArray, nz, val);
  a.add(kRpcBytes, count, sense);
  a.add(kRpcDoubleArray, count, rhs);
  a.add(kRpcIntArray, count, type);
  a.add(kRpcIntArray, count, level);
  const int r = job_reply(j, c.routine, a);
  for (void* b : {static_cast<void*>(starts), static_cast<void*>(ind), static_cast<void*>(val),
                  static_cast<void*>(sense), static_cast<void*>(rhs), static_cast<void*>(type),
                  static_cast<void*>(level)})
    malloc_free(env, b);
  return r;
}

// Routine 48: the search statistics in the order of their record, the meters as one
// block of bytes.
int r_get_status(Job& j, JobCall& c) {
  In in{c};
  Target t = open_call(j, c, in, 1);
  if (!t.m) return t.rc;
  MipSearchStats st{};
  if (int rc = mipstate_export_stats(t.m, &st); rc != 0) return reply_status(j, c.routine, rc, replies_of(c.routine));
  const int status = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &st.columns);
  for (const double* v : {&st.objective, &st.bound, &st.bound_c, &st.store_bound, &st.nodes, &st.open})
    a.add(kRpcDouble, 1, v);
  a.add(kRpcInt, 1, &st.cuts);
  for (const double* v : {&st.tree_start, &st.iterations, &st.root_iterations}) a.add(kRpcDouble, 1, v);
  a.add(kRpcInt, 1, &st.var_branch);
  a.add(kRpcDouble, 1, &st.obj_step);
  a.add(kRpcDouble, 1, &st.obj_offset);
  a.add(kRpcBytes, static_cast<std::int64_t>(sizeof st.meters), st.meters);
  return job_reply(j, c.routine, a);
}

// Routine 49: node count, tree start node count, iteration count and the meters.
int r_set_status(Job& j, JobCall& c) {
  In in{c};
  const double nodes = in.d(1), tree_start = in.d(2), iterations = in.d(3);
  const auto* meters = in.arr<double>(4, kRpcDoubleArray, kMeters, false);
  Target t = open_call(j, c, in, 5);
  if (!t.m) return t.rc;
  // Counts a search keeps: finite, and none below "not started".
  bool fits = std::isfinite(nodes) && std::isfinite(tree_start) && std::isfinite(iterations) && nodes >= 0 &&
              tree_start >= -1 && iterations >= 0;
  for (int k = 0; fits && k < kMeters; ++k) fits = std::isfinite(meters[k]) && meters[k] >= 0;
  if (!fits) {
    errors_printf(t.m->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Routine %d: search counts out of range", c.routine);
    return job_reply_int(j, c.routine, QRX_ERROR_INVALID_ARGUMENT);
  }
  return job_reply_int(j, c.routine, mipstate_import_stats(t.m, meters, nodes, tree_start, iterations));
}

// The column count of the model's search (that of its pseudocost table); -1 without one.
int search_columns(SolverModel* m) {
  MipSearchStats st{};
  return mipstate_export_stats(m, &st) == 0 ? st.columns : -1;
}

// Routine 50: the first pseudocost table, over the search's columns.
int r_get_pseudocosts(Job& j, JobCall& c) {
  In in{c};
  Target t = open_call(j, c, in, 1);
  if (!t.m) return t.rc;
  SolverEnv* env = t.m->Env;
  const int cols = search_columns(t.m);
  if (cols < 0) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No search to read pseudocosts from");
    return reply_status(j, c.routine, QRX_ERROR_DATA_NOT_AVAILABLE, replies_of(c.routine));
  }
  const std::size_t n2 = 2 * static_cast<std::size_t>(cols);
  EnvBuffer<int> counts;
  EnvBuffer<double> sums;
  if (!counts.alloc_zeroed(env, n2 + 1) || !sums.alloc_zeroed(env, n2 + 1))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, replies_of(c.routine));
  int threshold = 0, reliability = 0;
  double total = 0, maximum = 0;
  if (int rc = pcostset_export(t.m, cols, &threshold, &reliability, &total, &maximum, counts.data(), sums.data());
      rc != 0)
    return reply_status(j, c.routine, rc, replies_of(c.routine));
  const int status = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &threshold);
  a.add(kRpcInt, 1, &reliability);
  a.add(kRpcDouble, 1, &total);
  a.add(kRpcDouble, 1, &maximum);
  a.add(kRpcIntArray, static_cast<std::int64_t>(n2), counts.data());
  a.add(kRpcDoubleArray, static_cast<std::int64_t>(n2), sums.data());
  return job_reply(j, c.routine, a);
}

// Routine 51: a table for the search, which must have as many columns.
int r_set_pseudocosts(Job& j, JobCall& c) {
  In in{c};
  const int threshold = in.i(1), reliability = in.i(2);
  const double total = in.d(3), maximum = in.d(4);
  const std::int64_t n2 = in.count_of(5, kRpcIntArray);
  const auto* counts = in.arr<int>(5, kRpcIntArray, n2, false);
  const auto* sums = in.arr<double>(6, kRpcDoubleArray, n2, false);
  Target t = open_call(j, c, in, 7);
  if (!t.m) return t.rc;
  const int cols = search_columns(t.m);
  if (cols < 0) {
    errors_printf(t.m->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No search to take pseudocosts");
    return job_reply_int(j, c.routine, QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  // A table over another column count is not this search's: the code of the local import.
  if (n2 != 2LL * cols) {
    errors_printf(t.m->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1,
                  "Routine %d: %lld pseudocost entries for a search of %d columns", c.routine,
                  static_cast<long long>(n2), cols);
    return job_reply_int(j, c.routine, QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  // Values the search goes on from: counts it can still add observations to, finite sums.
  bool fits = std::isfinite(total) && std::isfinite(maximum);
  for (std::int64_t k = 0; fits && k < n2; ++k)
    fits = counts[k] >= 0 && counts[k] <= kMaxPseudocostCount && std::isfinite(sums[k]);
  if (!fits) {
    errors_printf(t.m->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Routine %d: pseudocost values out of range", c.routine);
    return job_reply_int(j, c.routine, QRX_ERROR_INVALID_ARGUMENT);
  }
  return job_reply_int(j, c.routine,
                       pcostset_import(t.m, cols, threshold, reliability, counts, sums, total, maximum));
}

// Routine 52: cuts in the model's columns, kept for its next search's set-up.
int r_store_cuts(Job& j, JobCall& c) {
  In in{c};
  const int count = in.i(1);
  const int* starts = count > 0 ? in.arr<int>(2, kRpcIntArray, static_cast<std::int64_t>(count) + 1, false)
                                : in.arr<int>(2, kRpcIntArray, 0, false);
  const std::int64_t nz = starts ? starts[count] : 0;
  const auto* ind = in.arr<int>(3, kRpcIntArray, nz, false);
  const auto* val = in.arr<double>(4, kRpcDoubleArray, nz, false);
  const char* sense = in.arr<char>(5, kRpcBytes, count, false);
  const auto* rhs = in.arr<double>(6, kRpcDoubleArray, count, false);
  const auto* type = in.arr<int>(7, kRpcIntArray, count, false);
  const auto* level = in.arr<int>(8, kRpcIntArray, count, false);
  Target t = open_call(j, c, in, 9);
  if (!t.m) return t.rc;
  if (count < 0) return refuse_arg(j, t.m, c, "cut count", count, 0);
  if (count == 0) return job_reply_int(j, c.routine, 0);
  const int cols = t.m->Data->NumVars;
  if (starts[0] != 0) return refuse_arg(j, t.m, c, "first cut start", starts[0], 0);
  for (int k = 0; k < count; ++k) {
    if (starts[k + 1] < starts[k]) return refuse_arg(j, t.m, c, "cut start", starts[k + 1], starts[k]);
    if (sense[k] != '<' && sense[k] != '>' && sense[k] != '=')
      return refuse_arg(j, t.m, c, "cut sense", sense[k], '<');
    if (!std::isfinite(rhs[k])) return refuse_arg(j, t.m, c, "cut", k, count);
  }
  for (std::int64_t e = 0; e < nz; ++e) {
    if (ind[e] < 0 || ind[e] >= cols) return refuse_arg(j, t.m, c, "cut column", ind[e], cols);
    if (!std::isfinite(val[e])) return refuse_arg(j, t.m, c, "cut coefficient", e, nz);
  }
  return job_reply_int(j, c.routine,
                       cutset_store_model_cuts(t.m, count, starts, ind, val, sense, rhs, type, level, 0));
}

// Routine 53: a solution of the model (one value per variable) offered to its search.
int r_offer_solution(Job& j, JobCall& c) {
  In in{c};
  SolverModel* named = job_model(j, in.i(0));
  const std::int64_t n = named ? named->Data->NumVars : in.count_of(1, kRpcDoubleArray);
  const auto* x = in.arr<double>(1, kRpcDoubleArray, n, false);
  Target t = open_call(j, c, in, 2);
  if (!t.m) return t.rc;
  for (std::int64_t k = 0; k < n; ++k)
    if (std::isnan(x[k])) return refuse_arg(j, t.m, c, "solution value", k, n);
  return job_reply_int(j, c.routine, solutionset_submit_solution(t.m, x));
}

// Routine 54: open nodes below a bound, the count as a double.
int r_count_below(Job& j, JobCall& c) {
  In in{c};
  const double bound = in.d(1);
  Target t = open_call(j, c, in, 2);
  if (!t.m) return t.rc;
  int count = 0;
  const int rc = nodeset_count_nodes_below(t.m, &count, bound);
  if (rc != 0) return reply_status(j, c.routine, rc, replies_of(c.routine));
  const double value = count;
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcDouble, 1, &value);
  return job_reply(j, c.routine, a);
}

// Routine 55: the presolve states of the search's levels, current level first, each
// as its transfer record. Every record is made before the first reply, so a failure
// answers once and the client never meets a stream cut short.
int r_presolve_chain(Job& j, JobCall& c) {
  In in{c};
  Target t = open_call(j, c, in, 1);
  if (!t.m) return t.rc;
  SolverEnv* env = t.m->Env;
  int n = 0;
  PresolveState** list = nullptr;
  int rc = mipstate_export_presolve_chain(t.m, &n, &list);
  if (rc != 0) return reply_status(j, c.routine, rc, replies_of(c.routine));
  EnvBuffer<void*> records;
  EnvBuffer<std::int64_t> sizes;
  if (!records.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !sizes.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    rc = QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; rc == 0 && k < n; ++k) {
    sizes[k] = serialize_presolve_size(list[k]);
    if (sizes[k] <= 0) {
      rc = QRX_ERROR_INVALID_ARGUMENT;
      break;
    }
    if (!(records[k] = malloc_alloc(env, static_cast<std::size_t>(sizes[k])))) rc = QRX_ERROR_OUT_OF_MEMORY;
    else rc = serialize_presolve_pack(list[k], records[k]);
  }
  for (int k = 0; k < n; ++k) preputil_free_presolve_state(env, &list[k]);
  malloc_free(env, list);
  int r = 0;
  if (rc != 0) {
    r = reply_status(j, c.routine, rc, replies_of(c.routine));
  } else {
    RpcArgList first;
    first.add(kRpcInt, 1, &rc);
    first.add(kRpcInt, 1, &n);
    r = job_reply(j, c.routine, first);
    for (int k = 0; r == 0 && k < n; ++k) {
      RpcArgList a;
      a.add(kRpcInt, 1, &rc);
      a.add(kRpcBytes, sizes[k], records[k]);
      r = job_reply(j, c.routine, a);
    }
  }
  for (int k = 0; records.data() && k < n; ++k) malloc_free(env, records[k]);
  return r;
}

}  // namespace

int jobdist_run(Job& j, JobCall& c) noexcept {
  switch (c.routine) {
    case kFetchNodes: return r_fetch_nodes(j, c);
    case kAddNodes: return r_add_nodes(j, c);
    case kDiscardNodes: return r_discard_nodes(j, c);
    case kFetchCuts: return r_fetch_cuts(j, c);
    case kGetStatus: return r_get_status(j, c);
    case kSetStatus: return r_set_status(j, c);
    case kGetPseudocosts: return r_get_pseudocosts(j, c);
    case kSetPseudocosts: return r_set_pseudocosts(j, c);
    case kStoreCuts: return r_store_cuts(j, c);
    case kOfferSolution: return r_offer_solution(j, c);
    case kCountBelow: return r_count_below(j, c);
    case kPresolveChain: return r_presolve_chain(j, c);
    default:
      errors_printf(j.env, QRX_ERROR_NOT_SUPPORTED, 1, "Unknown routine %d", c.routine);
      return job_reply_int(j, c.routine, QRX_ERROR_NOT_SUPPORTED);
  }
}
