// Fills the function tables of the lower folders. The tables are written once, under
// std::call_once, before any environment exists, and only read afterwards, so the
// solvers read them without a lock.
#include "solve/hookinit.h"

#include <mutex>

#include "analysis/mipiis.h"
#include "analysis/quality.h"
#include "analysis/qcpdual.h"
#include "analysis/transform_ops.h"
#include "analysis/transform_linearize.h"
#include "analysis/transform_pwlobj.h"
#include "barrier/barqp.h"
#include "barrier/qcpconvert.h"
#include "barrier/qcpverdict.h"
#include "barrier/qcpconvert_mip.h"
#include "barrier/subsolve.h"
#include "cuts/cut.h"
#include "cuts/infeascut.h"
#include "cuts/pairvars.h"
#include "cuts/probecut.h"
#include "cuts/qcouter.h"
#include "heuristics/heur.h"
#include "heuristics/improve.h"
#include "heuristics/norel.h"
#include "heuristics/partition.h"
#include "heuristics/relax.h"
#include "heuristics/setpart.h"
#include "heuristics/submip.h"
#include "heuristics/round.h"
#include "io/fopen.h"
#include "lp/lpattr.h"
#include "lp/lpops.h"
#include "lp/lpquality.h"
#include "lp/lpsol.h"
#include "mip/bilinear.h"
#include "mip/boundstr.h"
#include "mip/cutset.h"
#include "mip/miplog.h"
#include "mip/mipops.h"
#include "mip/pwlrc.h"
#include "mip/solutionset.h"
#include "mip/stronger.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/attrhooks.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/workhooks.h"
#include "presolve/dependrow.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "presolve/prepops.h"
#include "remote/client.h"
#include "remote/csrest.h"
#include "remote/record.h"
#include "runtime/envremote.h"
#include "runtime/querycb.h"
#include "simplex/dependrow_engine.h"
#include "simplex/modelwork.h"
#include "simplex/primini.h"
#include "simplex/simplexops.h"
#include "solve/concurrent.h"
#include "solve/optasync.h"
#include "solve/optimize.h"
#include "solve/querycb_action.h"
#include "solve/querycb_solfile.h"
#include "model/asyncprog.h"
#include "solve/scenarios_build.h"
#include "solve/sopt.h"

namespace {

// Shared by every caller of hookinit_install in the process: the first one through runs install(),
// and a caller arriving meanwhile waits until that run has returned. The flag never resets, so the
// tables stay filled when environments are freed and created again.
std::once_flag g_installed;

// The report function's reach into the model record and the callback actions.
void install_callbacks() {
  // These readers capture nothing, which is what lets a lambda convert to the plain function
  // pointer a table entry holds. A capture added here would no longer compile, so whatever a hook
  // needs must come in through its parameters.
  querycb_ops.model_env = [](const SolverModel* m) { return m->Env; };
  // A model without a Root counts as its own root, so the caller gets a usable model back in both
  // cases and needs no null test of its own.
  querycb_ops.model_root = [](SolverModel* m) { return m->Root ? m->Root : m; };
  querycb_ops.model_remote_id = [](const SolverModel* m) { return m->RemoteId; };
  // Hands out the address of the field, not its value, so the caller can change the flag in place
  // as well as read it. The pointer is good only as long as the model lives.
  querycb_ops.model_in_callback = [](SolverModel* m) { return &m->InCallback; };
  querycb_ops.offer_solution = querycb_offer_solution;
  querycb_ops.write_solfile = querycb_write_solfile;
  querycb_ops.capture_progress = async_capture_progress;
}

// Remote sessions and the recorder, as the environment's own code calls them.
void install_remote() {
  // A reference, so the assignments below land in the global table. A copy taken here would be
  // filled and then dropped at the end of the function. The other installers that use a short
  // alias depend on the same thing.
  EnvRemoteOps& r = envremote_ops;
  r.set_param = client_set_param;
  r.param_held = client_param_held;
  r.reset_params = client_reset_params;
  r.fix_tune_param = client_fix_tune_param;
  r.disconnect = client_disconnect;
  r.stop_cluster_job = rpc_stop_cluster_job;
  r.stop_keepalive = client_stop_keepalive;
  r.get_tune_env = client_get_tune_env;
  r.discard_tune_envs = client_discard_tune_envs;
  r.free_async = async_free_state;
  r.send_counted_string = socket_send_counted_string;
  r.record_param_change = record_param_change;
  r.record_reset_params = record_reset_params;
  r.record_free_env = record_free_env;
  r.record_end = record_end;
  // Filled by position: the open function must stay first and the close function second, in the
  // member order of the struct. A member added to the struct but not to this list would be set to
  // zero, that is, a null pointer.
  remote_file_ops = {fopen_open_file, fopen_close_file};
}

// Result readers of the attribute table.
void install_attributes() {
  AttrResultOps& a = attr_result_ops;
  a.x = lpattr_x;
  a.slack = lpattr_slack;
  a.rc = lpattr_rc;
  a.pi = lpattr_pi;
  a.vbasis = lpattr_vbasis;
  a.cbasis = lpattr_cbasis;
  a.vdualnorm = lpattr_vdualnorm;
  a.cdualnorm = lpattr_cdualnorm;
  a.hasdualnorm = lpattr_hasdualnorm;
  a.solcount = lpattr_solcount;
  a.endpoint_objval = lpattr_endpoint_objval;
  a.kappa = lpattr_kappa;
  a.kappa_exact = lpattr_kappa_exact;
  a.n2kappa = lpattr_n2kappa;
  a.farkasproof = lpattr_farkasproof;
  a.farkasdual = lpattr_farkasdual;
  a.unbdray = lpattr_unbdray;
  // A plain function pointer cannot carry an index, so each slot gets its own instantiation and
  // the number is fixed at compile time. Slot and template argument must agree: a reader that
  // calls sa[3] runs lpattr_sa<3>. A mismatch would still compile and return another attribute's
  // values.
  a.sa[0] = lpattr_sa<0>;
  a.sa[1] = lpattr_sa<1>;
  a.sa[2] = lpattr_sa<2>;
  a.sa[3] = lpattr_sa<3>;
  a.sa[4] = lpattr_sa<4>;
  a.sa[5] = lpattr_sa<5>;
  a.sa[6] = lpattr_sa<6>;
  a.sa[7] = lpattr_sa<7>;
  a.pool_values = solutionset_get_pool_values;
  a.pool_objective = solutionset_get_pool_objective;
  a.var_prestat = prepadd_var_prestat;
  a.pre_fix_val = prepadd_pre_fix_val;
  a.scennobjbound = scenarios_get_scennobjbound;
  a.qcpi = lpattr_qcpi;
  a.qcp_duals = qcpdual_compute;
}

// The records of higher layers that a model holds, freed with it.
void install_model_release() {
  ModelReleaseOps& r = model_release_ops;
  r.reap_async = solve_async_reap;
  // The hook receives only the model; the lambda adds the environment and the address of the
  // model's own slot. Env is read when the hook runs, so a model must be released while its
  // environment still exists. The two lambdas below follow the same rule.
  r.free_mip_state = [](SolverModel* m) { tree_free_mip_state(m->Env, &m->Mip); };
  r.free_presolve_state = [](SolverModel* m) { preputil_free_presolve_state(m->Env, &m->Presolve); };
  r.free_cuts = cutset_free_model_cuts;
  r.free_root_cache = [](SolverModel* m) { pwlrc_free(m->Env, &m->RootCache); };
}

// The simplex work area a model keeps between solves.
void install_model_work() {
  ModelWorkOps& w = model_work_ops;
  w.release = modelwork_release;
  w.statuses = modelwork_statuses;
  w.drop_stale = modelwork_drop_stale;
  w.apply_bounds = modelwork_apply_bounds;
  w.copy_col_bounds = modelwork_copy_col_bounds;
  w.set_obj_const = modelwork_set_obj_const;
  w.copy_objective = modelwork_copy_objective;
  w.bounds_replaced = modelwork_bounds_replaced;
}

// The simplex's readings of LP results, the dependent-row engine's polling, and the
// LP solve entry that the LP layer, the barrier and the MIP call.
void install_lp() {
  // These four tables are also filled by position, so the order inside the braces has to follow
  // each struct's members. Two functions of the same signature could be swapped without a compile
  // error.
  simplex_lp_ops = {lpsol_get_x_slack, lpsol_get_basis, lpquality_compute};
  dependrow_presolve_ops = {dependrow_presolve_poll};
  lp_solve_ops = {sopt_lp_optimize, sopt_lp_presolve, concurrent_cleanup_solve};
  primini_ops = {sopt_crushed_basis};
}

// Sub-model solves that the barrier, cut separators and heuristics start.
void install_subsolve() {
  // The same entry goes into prep_ops.solve_model, so sub-models started from presolve and those
  // started through this table take one road.
  subsolve_ops.solve_model = solve_model;
}

// The search's calls into separators and heuristics.
void install_mip() {
  mip_ops.cut_separation_pass = cut_separation_pass;
  mip_ops.heur_dispatch_node = heur_dispatch_node;
  mip_ops.heur_run_before_relaxation = heur_run_before_relaxation;
  mip_ops.norel_root_step = norel_root_step;
  mip_ops.heur_submit_repaired_vector = heur_submit_repaired_vector;
  mip_ops.improve_solution = improve_solution;
  mip_ops.improve_repair_solution = improve_repair_solution;
  mip_ops.pairvars_setup = pairvars_setup;
  mip_ops.pairvars_free = [](SolverEnv* env, void** slot) {
    // The slot is a void**, while pairvars_free wants the address of a typed pointer. Going
    // through a local of the right type avoids casting void** to PairStructure**, which would
    // access the pointer under the wrong type. Since the callee sees only the local, the caller's
    // slot is cleared separately; otherwise it would keep pointing at freed memory.
    auto* p = static_cast<PairStructure*>(*slot);
    pairvars_free(env, &p);
    *slot = nullptr;
  };
  mip_ops.fix_and_complete = round_fix_and_complete;
  mip_ops.farkas_proof = iis_farkas_proof;
  mip_ops.infeascut_separate = infeascut_separate;
  mip_ops.partition_run = partition_run;
  mip_ops.relax_root_call = relax_root_call;
  mip_ops.setpart_free = binheur_free_work;
  mip_ops.partition_keep_relaxation = partition_keep_relaxation;
  mip_ops.partition_after_search = partition_after_search;
  mip_ops.probing_cut = probecut_row_cut;
  mip_ops.submip_setup_env = submip_setup_env;
  mip_ops.qc_outer_cuts = qcouter_separate;
}

// Presolve carries the search state as an untyped pointer, so the compiler cannot check this cast:
// the pointer must have started out as a MipState*. The hooks below that cast for themselves rest
// on the same precondition.
const MipState* root_of(const void* state) { return tree_root_state(static_cast<const MipState*>(state)); }

// Presolve's uses of the barrier's convexity test and cone conversion, and of the
// restarting search's state.
void install_presolve() {
  // Narrows a nine-argument test to the four values presolve deals with; the five nulls are
  // outputs it does not ask for. The return code passes through unchanged, so QRX_ERROR_Q_NOT_PSD
  // reaches presolve as such.
  prep_ops.check_objective_psd = [](SolverModel* model, int binary_aware, int* changed, WorkTimer* timer) {
    return barqp_check_objective_psd(model, binary_aware, nullptr, nullptr, nullptr, nullptr, nullptr, changed, timer);
  };
  prep_ops.qcpconvert_to_cones = qcpconvert_to_cones;
  prep_ops.qconstr_rebuild_refusal = qcpverdict_rebuild_refusal;
  prep_ops.qconstr_reformulate = qcpconvert_reformulate_presolved;
  // The restart count and the summed work are read from the root state, whichever state is passed
  // in. The status and the solution reduction come from the passed state itself, so the two kinds
  // are not interchangeable.
  prep_ops.restart_count = [](const void* state) { return root_of(state)->restart_count; };
  prep_ops.search_status = [](const void* state) { return static_cast<const MipState*>(state)->status; };
  prep_ops.solution_reduction = [](const void* state) {
    return static_cast<const MipState*>(state)->cut.solution_reduction;
  };
  prep_ops.summed_work = [](const void* state) { return root_of(state)->summed_work; };
  prep_ops.strengthen_row = stronger_strengthen_row;
  prep_ops.pwlobj_to_sos = transform_pwlobj_mip_copy;
  prep_ops.linearize_qobj = transform_linearize_qobj;
  prep_ops.bilinear_linearize = bilinear_add_linearizations;
  prep_ops.explored_nodes = [](const void* state) {
    return tree_explored_node_count(static_cast<const MipState*>(state));
  };
  // Writes the field that the solution_reduction hook reads, on the passed state and not on its
  // root: a level set here is seen only by a reader holding the same state.
  prep_ops.set_solution_reduction = [](void* state, int level) {
    static_cast<MipState*>(state)->cut.solution_reduction = level;
  };
  prep_ops.raise_best_bound = [](void* state, double x) { tree_raise_best_bound(static_cast<MipState*>(state), x); };
  prep_ops.enumeration_progress = [](void* state, int depth, WorkTimer* work, double nodes) {
    auto* s = static_cast<MipState*>(state);
    // The two return conventions are opposite. From tree_check_termination 1 means go on and
    // another value is the status to stop with; from this hook 0 means go on and 1 means stop. The
    // status is stored before returning, so search_status can then tell why, and the progress line
    // is printed only when the enumeration continues.
    const int go = tree_check_termination(s, work);
    if (go != 1) {
      s->status = go;
      return 1;
    }
    miplog_print_enumeration_line(s, depth, work, nodes);
    return 0;
  };
  // Presolve's hook has five parameters, the function seven: the third is fixed at 0 and the last
  // at 1e100. mip_ops.submip_setup_env holds the function itself, for callers that choose those
  // two as well.
  prep_ops.setup_submip_env = [](SolverEnv* sub, SolverEnv* parent, const double* work, double node_limit,
                                 double budget) { submip_setup_env(sub, parent, 0, work, node_limit, budget, 1e100); };
  prep_ops.solve_model = solve_model;
  prep_ops.round_integral_solution = quality_round_integral_solution;
  prep_ops.symmtrans_mark = [](void* state) {
    auto* s = static_cast<MipState*>(state);
    // States under one root share a single mark, the root's; a state without a root uses its own.
    // root_of is no help here because it returns a const state, and the caller receives a writable
    // address.
    return &(s->root ? s->root : s)->symmtrans_mark;
  };
  prep_ops.symmetry_record = [](void* state, int cols, SymmetryRecordView* view) {
    return symmetry_record_view(static_cast<MipState*>(state), cols, view);
  };
}

// The solution-quality measures the lower layers call.
void install_quality() {
  QualityOps& q = quality_ops;
  q.record_is_current = quality_kept_current;
  q.compute_residuals = quality_residuals_compute;
  q.constr_slacks = quality_row_slacks;
  q.constr_slacks_data = quality_row_slacks_data;
  q.objective_value = quality_objective;
  q.violations = quality_solution_violations;
  q.report_violations = quality_report_store;
}

// The extended multi-scenario model that QRXresultmodel hands out; the optimize core
// for the phase-I solve of a minimal feasibility relaxation.
void install_transform() {
  transform_ops.build_extended = scenarios_build_extended;
  transform_ops.optimize_core = solve_optimize_core;
}

// The order of the calls is free: each group stores into tables no other group touches and reads
// none of them. A new group must be called from here, or its table stays unfilled. Nothing in this
// chain may call hookinit_install, which would enter the same call_once again before it has
// finished.
void install() {
  install_quality();
  install_transform();
  install_callbacks();
  install_remote();
  install_attributes();
  install_model_release();
  install_model_work();
  install_lp();
  install_subsolve();
  install_mip();
  install_presolve();
}

}  // namespace

// Returning from here guarantees that the calling thread sees the complete tables, whichever
// thread filled them. That is why the exported creation calls and envstart_start come through here
// before they create or start an environment. There is no error code because install() only stores
// addresses and allocates nothing; an exception from call_once itself would end the process, given
// noexcept.
void hookinit_install() noexcept { std::call_once(g_installed, install); }
