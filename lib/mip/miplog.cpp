// The node log (see miplog.h). Every line reads the search through the state queries
// and formats the values itself; nothing here changes the search but the log fields of
// the root state (header flag, time of the last line) and the counters that the
// enumeration line advances.
#include "mip/miplog.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mip/decomp.h"
#include "mip/node.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/log.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {
// Read only in miplog_display_due, where it sets the length in seconds of the slots the log's time
// is cut into.
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
// Widths of the number columns: the incumbent of "H", "*" and enumeration lines, and
// every other number.
constexpr int kWideNumber = 12;
constexpr int kNumber = 10;
// With OutputFlag at this level every line is written.
constexpr int kVerboseOutput = 2;
// A combined incumbent at or above this is none: a cutoff node shows as infeasible.
constexpr double kNoIncumbentShown = 1e97;

using Text = char[kMiplogText];

// The printers accept a null timer, and the search meter is then given a null base instead of a
// pointer into the timer.
const double* base_of(WorkTimer* work) { return work ? &work->work : nullptr; }

// A verbose environment skips the display-interval test. Every caller asks this first, so
// miplog_display_due is not even evaluated then.
bool verbose(const SolverEnv* env) { return param_int<kParOutputFlag>(env) >= kVerboseOutput; }

// Objectives and bounds are held in minimisation terms, and multiplying by this sign on output
// gives the user's value: with ObjSense -1 a stored -42 is printed as 42. The infinity tests must
// therefore come before the multiplication.
int sense_of(const MipState* s) { return s->model->Data->ObjSense; }

// The incumbent column: a number below 1e100 (user's sense), else `none`.
void format_incumbent(char* buf, int w, double z, int sense, const char* none) {
  if (z < kSolverInfinity)
    miplog_format_number(buf, w, sense * z);
  else
    std::snprintf(buf, kMiplogText, "%s", none);
}

// The BestBd column of a kind-1 bound.
void format_bound(char* buf, double b, int sense, bool show_infeasible) {
  // With show_infeasible false, a bound of 1e100 falls through to the last branch and is printed
  // as a number.
  if (show_infeasible && b >= kSolverInfinity)
    std::snprintf(buf, kMiplogText, "infeasible");
  else if (b <= -kSolverInfinity)
    std::snprintf(buf, kMiplogText, "-");
  else
    miplog_format_number(buf, kNumber, sense * b);
}

// The gap is measured in the search's minimisation terms: for a maximisation the
// shown bound lies above the shown incumbent, where the gap formula would read 0.
void format_gap_shown(char* buf, double b, double z, int) { miplog_format_gap(buf, b, z); }

// Mean simplex iterations per explored node. Iterations up to the end of the root are subtracted
// so that a long root solve does not inflate the figure. `none` is printed while no node is
// explored, which also avoids dividing by zero.
void format_iterations_per_node(char* buf, const MipState* r, const char* none) {
  const double explored = r->explored;
  if (explored <= 0) {
    std::snprintf(buf, kMiplogText, "%s", none);
    return;
  }
  const double q = (tree_iteration_count(r) - r->iters_at_root_end) / explored;
  // One decimal is dropped from 99.5 on to keep the text inside its five characters: 37.26 prints
  // as 37.3 and 142.3 as 142.
  std::snprintf(buf, kMiplogText, q >= 99.5 ? "%.0f" : "%.1f", q);
}

// Reads the search timer fresh and keeps the reading as the time of the last line.
void format_time(char* buf, MipState* r, WorkTimer* work) {
  // The stored time is what miplog_display_due compares with, so any line that passes here also
  // restarts the wait for the next periodic line. The text is rounded down: 61.9 seconds shows as
  // 61s.
  const double t = meter_refresh(&r->search_meter, base_of(work));
  r->last_log_time = t;
  std::snprintf(buf, kMiplogText, "%.0fs", std::floor(t));
}

// Call this before formatting a table line. The flag belongs to the root state, so all states of
// one search share a single header, and setting it also silences miplog_print_elapsed_time.
void ensure_header(MipState* r) {
  if (r->header_printed) return;
  miplog_print_header(r);
  r->header_printed = 1;
}

// The objective and integer-infeasibility columns of a node line. A component search
// shows its integral nodes like fractional ones, its count raised by `extra`.
void format_node_columns(const MipNode* node, int sense, double raised, const char* cutoff_text,
                         bool integral_as_fractional, int extra, Text obj, Text intinf) {
  // Several statuses write only the objective text, so the caller must hand in both buffers
  // initialised to empty strings. Otherwise the line would print uninitialised memory.
  switch (node->status) {
    case NodeStatus::Cutoff: std::snprintf(obj, kMiplogText, "%s", cutoff_text); break;
    case NodeStatus::Infeasible: std::snprintf(obj, kMiplogText, "infeasible"); break;
    case NodeStatus::Integral:
      if (!integral_as_fractional) {
        std::snprintf(obj, kMiplogText, "-");
        break;
      }
      // Only a component search arrives here with an integral node. It then gets its objective and
      // a count, since an integral component does not make the whole model's point integral.
      [[fallthrough]];
    case NodeStatus::Fractional: {
      miplog_format_number(obj, kNumber, sense * raised);
      const NodeLpResult* res = node->result;
      // A node without an LP result counts zero infeasibilities. Otherwise fractional integers,
      // SOS sets and bilinear terms are added into one number.
      const int count = res ? res->frac_count + res->sos_count + res->bilinear_count : 0;
      std::snprintf(intinf, kMiplogText, "%3d", count + extra);
      break;
    }
    case NodeStatus::Postponed: std::snprintf(obj, kMiplogText, "postponed"); break;
    case NodeStatus::Unbounded: std::snprintf(obj, kMiplogText, "unbounded"); break;
    case NodeStatus::Exploded: std::snprintf(obj, kMiplogText, "exploded"); break;
    // These nodes have an objective worth showing but no count, so a dash stands in the last
    // column.
    case NodeStatus::Resolve:
    case NodeStatus::Branched:
      miplog_format_number(obj, kNumber, sense * raised);
      std::snprintf(intinf, kMiplogText, "%3s", "-");
      break;
    default: std::snprintf(obj, kMiplogText, "-"); break;
  }
}

// Shared tail of the ordinary, restart and enumeration lines: the caller supplies the node columns
// and the incumbent text, and the bound, gap, iteration and time columns are read here. The bound
// is read once so that the BestBd and Gap columns agree with each other.
void write_line(MipState* r, double explored, double unexplored, const char* obj, int depth, const char* intinf,
                const char* incumbent, WorkTimer* work) {
  const int sense = sense_of(r);
  Text bound, gap, itn, time;
  const double b = tree_best_bound(r, 1);
  format_bound(bound, b, sense, true);
  format_gap_shown(gap, b, tree_incumbent_objective(r), sense);
  format_iterations_per_node(itn, r, "-");
  format_time(time, r, work);
  log_printf(r->model->Env, " %5.0f %5.0f %10s %4d %4s %10s %10s %6s %5s %5s\n", explored, unexplored, obj, depth,
             intinf, incumbent, bound, gap, itn, time);
}

// A node line of a component's search (view v) in the whole model's terms: its bounds,
// node objective and counts shifted by what lies outside the component, written with
// the whole search's log fields into the whole model's log. The component's root node
// and, between display intervals, its nodes that are not integral give no line.
void print_component_node_line(MipNode* node, const ComponentViewRecord* v, WorkTimer* work) {
  // Three states matter here: s owns the node, r is the root of the component's search, and o is
  // the root of the whole search. Node data comes from s and r, while the header flag, last line
  // time, sense and environment come from o.
  MipState* s = node->owner;
  MipState* r = s->root;
  MipState* o = v->owner->root;
  SolverEnv* oenv = o->model->Env;
  if (node == s->root_node) return;
  const double explored = r->explored + v->explored_offset;
  const bool integral = node->status == NodeStatus::Integral;
  if (explored > 0 && !integral && !verbose(oenv) && !miplog_display_due(oenv, o, work)) return;
  ensure_header(o);
  const int sense = sense_of(o);
  const double outer_bound = tree_best_bound(o, 1);
  // Moves a component bound into whole-model terms. Infinite values are passed on unshifted
  // because format_bound recognises them by comparison. The outer bound holds as well, so the
  // larger of the two is shown: a component bound of 40 with offset 15 gives 55, but an outer
  // bound of 57 wins.
  auto shown_bound = [&](int kind) {
    const double b = tree_best_bound(r, kind);
    const double shifted = b <= -kSolverInfinity || b >= kSolverInfinity ? b : b + v->offset;
    return std::fmax(shifted, outer_bound);
  };
  // The combined incumbent: the whole search's, or the other components' values with
  // this search's incumbent when that is better.
  const double own = tree_incumbent_objective(r);
  double combined = tree_incumbent_objective(o);
  // The sum is the value of a full solution only when the other components have values too. With
  // own 40, offset 15 and a whole-search incumbent of 60, the combined value becomes 55.
  if (v->others_valued && own < kSolverInfinity) combined = std::fmin(combined, own + v->offset);
  double z = combined;
  if (r->completing) {
    const double worst = tree_pool_worst_objective(r, 1);
    // While the pool is being completed, the column shows the worst pool solution, shifted by the
    // same distance as the incumbent. With worst 48, own 40 and combined 55 it shows 63. If one of
    // the three is infinite the shift has no meaning and the component's worst value is used as it
    // is.
    z = worst < kSolverInfinity && combined < kSolverInfinity && own < kSolverInfinity ? worst + (combined - own)
                                                                                       : worst;
  }
  // Open nodes of this component, of the part recorded in the view, and of the whole search are
  // added up.
  const double unexplored = tree_unexplored_node_count(r) + v->open_offset + tree_unexplored_node_count(o);
  const int depth = node->depth + s->depth_offset + 1;
  Text obj = "", intinf = "", incumbent, bound, gap, itn, time;
  // A node's LP value can lie below the bound already proved, so it is raised to the kind-0 bound
  // to keep the column from contradicting it.
  const double raised = std::fmax(node->lp_obj + v->offset, shown_bound(0));
  format_node_columns(node, sense, raised, combined >= kNoIncumbentShown ? "infeasible" : "cutoff", true, 1, obj,
                      intinf);
  format_incumbent(incumbent, kNumber, z, sense, "-");
  const double b = shown_bound(1);
  format_bound(bound, b, sense, true);
  format_gap_shown(gap, b, z, sense);
  if (explored <= 0) {
    std::snprintf(itn, kMiplogText, "-");
  } else {
    // Not format_iterations_per_node: the iterations come from the component plus the view's
    // offset, the root share to subtract comes from the whole search, and the divisor includes the
    // explored nodes outside the component.
    const double q = (tree_iteration_count(r) + v->iter_offset - o->iters_at_root_end) / explored;
    std::snprintf(itn, kMiplogText, q >= 99.5 ? "%.0f" : "%.1f", q);
  }
  format_time(time, o, work);
  log_printf(oenv, " %5.0f %5.0f %10s %4d %4s %10s %10s %6s %5s %5s\n", explored, unexplored, obj, depth, intinf,
             incumbent, bound, gap, itn, time);
}
}  // namespace

// Fits x into about w characters with as many digits as possible. The buffer must hold kMiplogText
// characters. Keep w at 9 or more: a negative seven-digit number leaves w - 9 decimals, and printf
// treats a negative precision as if none were given. Zero is handled first because its logarithm
// is not finite.
void miplog_format_number(char* buf, int w, double x) {
  if (x == 0.0) {
    std::snprintf(buf, kMiplogText, "%.*f", w - 5, x);
    return;
  }
  // Number of digits before the decimal point, taken from the base-10 logarithm: 12345.678 gives
  // 4.09, truncated to 4, so d is 5. Values below 1 give 1 or less and take the first branch.
  const int d = static_cast<int>(std::trunc(std::log(std::fabs(x)) / std::log(10.0))) + 1;
  if (d <= 3) {
    std::snprintf(buf, kMiplogText, "%.*f", w - 5, x);
  } else if (d <= 7) {
    // The decimals fill what the digits, the point and a minus sign leave over. With w 10,
    // 12345.678 gets four decimals (12345.6780) and -12345.678 gets three, both ten characters
    // long.
    std::snprintf(buf, kMiplogText, "%.*f", x > 0 ? w - d - 1 : w - d - 2, x);
  } else {
    std::snprintf(buf, kMiplogText, "%.*e", w - 7, x);
    // The first try leaves room for a sign. If the text is shorter than w, one more decimal fits:
    // with w 10, 12345678 first gives 1.235e+07, nine characters, and then 1.2346e+07.
    if (static_cast<int>(std::strlen(buf)) < w) std::snprintf(buf, kMiplogText, "%.*e", w - 6, x);
  }
}

// b and z must both be in minimisation terms. Precision falls as the gap grows: 0.0523 prints as
// 5.23%, 0.25 as 25.0% and 3.2 as 320%. A gap of 100, which is 10000%, or more prints as a dash.
void miplog_format_gap(char* buf, double b, double z) {
  const double g = quality_mip_gap(1, b, z);
  if (g >= kSolverInfinity || g >= 100)
    std::snprintf(buf, kMiplogText, "-");
  else if (g >= 0.995)
    std::snprintf(buf, kMiplogText, "%.0f%%", 100 * g);
  else if (g >= 0.0995)
    std::snprintf(buf, kMiplogText, "%.1f%%", 100 * g);
  else
    std::snprintf(buf, kMiplogText, "%.2f%%", 100 * g);
}

// Compares interval slots, not elapsed time since the last line. With an interval of 5, a line at
// 4.8 seconds and a call at 5.1 fall in slots 0 and 1, so a line is due. After a line at 5.1, a
// call at 9.9 is still in slot 1 and is not. The time here is the cached one, and format_time
// takes the fresh reading.
int miplog_display_due(SolverEnv* env, MipState* root, WorkTimer* work) {
  const double interval = param_int<kRowDisplayInterval>(env);
  const double t = meter_elapsed_cached(&root->search_meter, base_of(work));
  return std::floor(t / interval) != std::floor(root->last_log_time / interval) ? 1 : 0;
}

// Prints unconditionally and leaves the flag alone; ensure_header does the once-only test. The
// column positions must stay in step with the format strings of the line printers.
void miplog_print_header(MipState* root) {
  SolverEnv* env = root->model->Env;
  log_printf(env, "\n");
  // While completing, the incumbent column carries the worst pool objective, so the heading says
  // so.
  if (root->completing) {
    if (root->model->Data->NumScenarios > 0 || root->scen)
      log_printf(env, "    Nodes    |    Current Node    |    Scenario Obj. Bounds   |     Work\n");
    else
      log_printf(env, "    Nodes    |    Current Node    |      Pool Obj. Bounds     |     Work\n");
    log_printf(env, "             |                    |   Worst                   |\n");
  } else {
    log_printf(env, "    Nodes    |    Current Node    |     Objective Bounds      |     Work\n");
  }
  log_printf(env, " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time\n");
  log_printf(env, "\n");
}

// No search state is passed in, so nothing records that the header was written and the caller has
// to print it just once. ParUtil replaces It/Node, matching miplog_print_distributed_line.
void miplog_print_distributed_header(SolverEnv* env) {
  log_printf(env, "\n");
  log_printf(env, "    Nodes    |    Current Node    |     Objective Bounds      |     Work\n");
  log_printf(env, " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | ParUtil Time\n");
  log_printf(env, "\n");
}

void miplog_print_node_line(MipNode* node, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* r = s->root;
  SolverEnv* env = r->model->Env;
  const double explored = r->explored;
  const int depth = node->depth + s->depth_offset;
  // Component searches are diverted before the star test, so their new_incumbent flag is neither
  // read nor cleared in this function.
  if (const ComponentViewRecord* v = decomp_component_view(r)) {
    print_component_node_line(node, v, work);
    return;
  }
  // A node that brought a new incumbent gets its line at once, whatever the display interval. In
  // the completing phase it is treated like any other node.
  const bool star = node->result && node->result->new_incumbent && !r->completing;
  if (!star) {
    // The root node has a line only while nothing is explored. Other nodes pass when explored is
    // 0, when it equals forced_line_nodes, when output is verbose, or when the interval has moved
    // on.
    if (node == s->root_node) {
      if (explored > 0) return;
    } else if (explored != r->forced_line_nodes && explored > 0 && !verbose(env) &&
               !miplog_display_due(env, r, work)) {
      return;
    }
  }
  ensure_header(r);
  const int sense = sense_of(r);
  const double z = r->completing ? tree_pool_worst_objective(r, 1) : tree_incumbent_objective(r);
  const double unexplored = tree_unexplored_node_count(r);
  if (star) {
    Text incumbent, bound, gap, itn, time;
    const double b = tree_best_bound(r, 1);
    format_incumbent(incumbent, kWideNumber, z, sense, "-");
    format_bound(bound, b, sense, true);
    format_gap_shown(gap, b, z, sense);
    format_iterations_per_node(itn, r, "-");
    format_time(time, r, work);
    log_printf(env, "*%5.0f %5.0f %10s %4d    %12s %10s %6s %5s %5s\n", explored, unexplored, "", depth, incumbent,
               bound, gap, itn, time);
    // Clearing the flag makes the star a one-time event: a second call for this node follows the
    // ordinary rules.
    node->result->new_incumbent = 0;
    return;
  }
  Text obj = "", intinf = "", incumbent;
  // Shows the node no better than the proved bound: an LP value of 99.5 under a bound of 101 is
  // printed as 101.
  const double raised = std::fmax(node->lp_obj, tree_best_bound(r, 0));
  format_node_columns(node, sense, raised, "cutoff", false, 0, obj, intinf);
  format_incumbent(incumbent, kNumber, z, sense, "-");
  write_line(r, explored, unexplored, obj, depth, intinf, incumbent, work);
}

// Applies the interval test to root nodes and new incumbents too. When it returns early the
// new_incumbent flag stays set, so a later call can still print the star.
void miplog_print_node_line_when_due(MipNode* node, WorkTimer* work) {
  MipState* r = node->owner->root;
  SolverEnv* env = r->model->Env;
  if (!verbose(env) && !miplog_display_due(env, r, work)) return;
  miplog_print_node_line(node, work);
}

void miplog_print_heuristic_line(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  SolverEnv* env = r->model->Env;
  if (r->completing) return;
  const int sense = sense_of(r);
  const double z = tree_incumbent_objective(r);
  Text incumbent;
  format_incumbent(incumbent, kWideNumber, z, sense, "");
  if (!r->header_printed) {
    // While root_iters is negative and no header is out, a plain sentence is written instead of a
    // table row. It leaves the header flag and last line time untouched, so the header still comes
    // before the first row.
    if (r->root_iters < 0) {
      log_printf(env, "Found heuristic solution: objective %s\n", incumbent);
      return;
    }
    ensure_header(r);
  }
  Text bound, gap, itn, time;
  const double b = tree_best_bound(r, 1);
  format_bound(bound, b, sense, false);
  format_gap_shown(gap, b, z, sense);
  format_iterations_per_node(itn, r, " -");
  format_time(time, r, work);
  log_printf(env, "H%5.0f %5.0f                    %12s %10s %6s %5s %5s\n", r->explored, tree_unexplored_node_count(r),
             incumbent, bound, gap, itn, time);
}

void miplog_print_restart_root_line(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  SolverEnv* env = r->model->Env;
  if (r->explored == 0) return;
  if (!verbose(env) && !miplog_display_due(env, r, work)) return;
  ensure_header(r);
  const int sense = sense_of(r);
  const double z = tree_incumbent_objective(r);
  const double b0 = tree_best_bound(r, 0);
  // Depth and objective used when no samples are recorded: a fixed depth and the current bound.
  int depth = 9;
  double obj = b0;
  if (r->sample_count > 0) {
    // The explored count picks the sample in rotation: 1203 explored nodes with 100 samples use
    // index 3. The result stays below sample_count, which the guard has shown to be positive.
    const int k = static_cast<int>(std::fmod(r->explored, r->sample_count));
    depth = r->sample_depth[k];
    // Clamped to the incumbent first and the bound last, so the bound prevails. A sample of 120
    // with incumbent 110 and bound 100 shows 110.
    obj = std::fmax(std::fmin(r->sample_bound[k], z), b0);
  }
  int count;
  // Values of two billion and above count as not given. The state's own count is tried first, then
  // the root's, and last an estimate: half the smaller of integer columns and rows, rounded up, so
  // 30 columns and 21 rows give 11.
  if (state->latest_root_frac < 2000000000)
    count = state->latest_root_frac;
  else if (r->latest_root_frac < 2000000000)
    count = r->latest_root_frac;
  else {
    const ModelData* d = r->model->Data;
    count = (std::min(d->NumIntVars, d->NumConstrs) + 1) / 2;
  }
  Text objtext, intinf, incumbent;
  miplog_format_number(objtext, kNumber, sense * obj);
  std::snprintf(intinf, kMiplogText, "%3d", count);
  format_incumbent(incumbent, kNumber, z, sense, "-");
  write_line(r, r->explored, tree_unexplored_node_count(r), objtext, depth, intinf, incumbent, work);
}

void miplog_print_concurrent_line(MipState* root, WorkTimer* work) {
  // Instance 0 of a concurrent run is this search itself; no other instances run in
  // this build.
  MipState* r = root->root;
  SolverEnv* env = r->model->Env;
  ensure_header(r);
  const int sense = sense_of(r);
  const double z = tree_incumbent_objective(r);
  const double b = tree_best_bound(r, 1);
  const double open = tree_unexplored_node_count(r);
  Text unexplored, incumbent, bound, gap, time;
  if (open >= 0) {
    std::snprintf(unexplored, kMiplogText, "%5.0f", open);
  } else {
    // A negative count is not printed as a number but as a dash, indented by its size: -1 gives a
    // bare dash, -4 gives three blanks and a dash, and the indent stops at eight.
    const int blanks = static_cast<int>(std::fmin(-1 - open, 8));
    std::snprintf(unexplored, kMiplogText, "%*s-", blanks, "");
  }
  format_incumbent(incumbent, kNumber, z, sense, "-");
  format_bound(bound, b, sense, true);
  format_gap_shown(gap, b, z, sense);
  format_time(time, r, work);
  log_printf(env, " %5.0f %5s      -    -    -     %10s %10s %6s %5s %5s\n", r->explored, unexplored, incumbent, bound,
             gap, "-", time);
}

void miplog_print_enumeration_line(MipState* state, int depth, WorkTimer* work, double x) {
  MipState* r = state->root;
  SolverModel* model = state->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  // Adds iterations at the average rate so far, which must happen before explored grows. With 5000
  // iterations over 1000 nodes, x = 10 adds 50. Both counters advance even when no line is
  // printed.
  if (r->explored > 0) state->simplex_iters += x * (state->simplex_iters / r->explored);
  r->explored += x;
  if (!verbose(env) && !miplog_display_due(env, r, work)) return;
  ensure_header(r);
  // Takes the next number from the model's own seed, reduced below the modulus. The seed advances
  // before the modulus is examined, so the special cases 0, where fmod would give NaN, and -1
  // consume a number as well.
  const auto draw_mod = [&](double modulus) -> double {
    const double v = misc_rand_next(&model->Seed);
    if (modulus == 0) return v;
    if (modulus == -1) return 0;
    return std::fmod(v, modulus);
  };
  // The unexplored, depth and infeasibility columns of this line are drawn, not measured; only a
  // depth passed in as zero or more is shown as given. A draw of 47 with modulus 20 shows 8.
  // Reordering these statements changes which draw lands in which column.
  const double unexplored = 1 + draw_mod(d->NumVars + tree_unexplored_node_count(r));
  const double shown_depth = depth < 0 ? 1 + draw_mod(d->NumVars) : depth;
  const double infeasible = 1 + draw_mod(d->NumConstrs + 1);
  const int sense = sense_of(r);
  const double z = tree_incumbent_objective(r);
  Text obj, intinf, incumbent;
  miplog_format_number(obj, kNumber, sense * tree_best_bound(r, 0));
  std::snprintf(intinf, kMiplogText, "%3d", static_cast<int>(infeasible));
  format_incumbent(incumbent, kWideNumber, z, sense, "");
  write_line(r, r->explored, unexplored, obj, static_cast<int>(shown_depth), intinf, incumbent, work);
}

// Works from its arguments alone: no header, display interval or last line time is touched, so the
// caller decides when to print. Objective values come in minimisation terms and are turned by
// sense here.
void miplog_print_distributed_line(SolverEnv* env, int mark, int status, int depth, int violations, int sense,
                                   double explored, double unexplored, double node_obj, double incumbent,
                                   double bound, double utilisation, double elapsed) {
  Text unexpl, inc, bnd, gap, time;
  if (unexplored >= 0) {
    std::snprintf(unexpl, kMiplogText, "%5.0f", unexplored);
  } else {
    // A negative count leaves the column blank, with as many spaces as its size up to nine.
    const int blanks = static_cast<int>(std::fmin(-unexplored, 9));
    std::snprintf(unexpl, kMiplogText, "%*s", blanks, "");
  }
  format_bound(bnd, bound, sense, true);
  format_gap_shown(gap, bound, incumbent, sense);
  std::snprintf(time, kMiplogText, "%.0fs", std::floor(elapsed));
  // Mark 1 gives a star line and larger marks an H line. The incumbent is formatted without an
  // infinity test here, so these marks need a real solution value.
  if (mark >= 1) {
    miplog_format_number(inc, kWideNumber, sense * incumbent);
    log_printf(env, "%c%5.0f %5s                    %12s %10s %6s       %5s\n", mark == 1 ? '*' : 'H', explored, unexpl,
               inc, bnd, gap, time);
    return;
  }
  Text obj = "", dep = "", intinf = "";
  switch (status) {
    case 2:
      // An objective at minus infinity means there is no value to show, so a question mark is
      // printed and depth and count stay blank.
      if (node_obj > -kSolverInfinity) {
        miplog_format_number(obj, kNumber, sense * node_obj);
        std::snprintf(dep, kMiplogText, "%3d", depth);
        std::snprintf(intinf, kMiplogText, "%3d", violations);
      } else {
        std::snprintf(obj, kMiplogText, "?");
      }
      break;
    case 3: std::snprintf(obj, kMiplogText, "postponed"); break;
    case 4: std::snprintf(obj, kMiplogText, "infeasible"); break;
    case 5: std::snprintf(obj, kMiplogText, "cutoff"); break;
    case 11: std::snprintf(obj, kMiplogText, "unbounded"); break;
    default: break;
  }
  if (incumbent < kSolverInfinity)
    miplog_format_number(inc, kNumber, sense * incumbent);
  else
    std::snprintf(inc, kMiplogText, "-");
  // Capped at 99 so that the figure never needs a third digit: full utilisation prints as 99%.
  const double shown = utilisation < 0.99 ? 100 * utilisation : 99;
  log_printf(env, " %5.0f %5s %10s %4s %4s %10s %10s %6s   %2.0f%% %5s\n", explored, unexpl, obj, dep, intinf, inc, bnd,
             gap, shown, time);
}

void miplog_print_cut_summary(SolverEnv* env, const int counts[kNumCutTypes]) {
  // Types that are counted but get no line of their own, and types left out of the sum.
  int sum = 0;
  for (int k = 0; k < kNumCutTypes; ++k)
    if (k != 11 && k != 17 && k != 18 && k != 22) sum += counts[k];
  // When only types left out of the sum have counts, not even the heading is printed.
  if (sum == 0) return;
  struct Line {
    int type;
    const char* text;
  };
  // Lines appear in table order, not by type number. Each text is passed to log_printf as the
  // format, so it must contain exactly one %d, and each type must be below kNumCutTypes because it
  // indexes counts.
  static constexpr Line kLines[] = {
      {0, "  User: %d\n"},           {1, "  Learned: %d\n"},
      {2, "  Gomory: %d\n"},         {28, "  Lift-and-project: %d\n"},
      {3, "  Cover: %d\n"},          {4, "  Implied bound: %d\n"},
      {5, "  Projected implied bound: %d\n"},
      {6, "  Clique: %d\n"},         {7, "  MIR: %d\n"},
      {21, "  StrongCG: %d\n"},      {8, "  Flow cover: %d\n"},
      {9, "  Flow path: %d\n"},      {10, "  GUB cover: %d\n"},
      {13, "  Inf proof: %d\n"},     {12, "  Zero half: %d\n"},
      {15, "  Mod-K: %d\n"},         {14, "  Network: %d\n"},
      {23, "  RLT: %d\n"},           {24, "  Relax-and-lift: %d\n"},
      {25, "  BQP: %d\n"},           {26, "  PSD: %d\n"},
      {16, "  Lazy constraints: %d\n"},
  };
  log_printf(env, "\n");
  log_printf(env, "Cutting planes:\n");
  for (const Line& l : kLines)
    if (counts[l.type] != 0) log_printf(env, l.text, counts[l.type]);
}

// Sign of life before the table starts; once the header is out, table lines carry the time.
// Storing the reading keeps the message to one per display interval, unless output is verbose.
void miplog_print_elapsed_time(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  SolverEnv* env = r->model->Env;
  if (r->header_printed) return;
  if (!verbose(env) && !miplog_display_due(env, r, work)) return;
  const double t = meter_refresh(&r->search_meter, base_of(work));
  r->last_log_time = t;
  log_printf(env, "Total elapsed time = %.2fs\n", t);
}
