#pragma once
// The node log of a MIP search: header, node lines, "H" and "*" lines, the lines of
// restarted roots, concurrent and distributed runs and enumerations, the
// "Cutting planes:" summary and the elapsed-time line. Values are shown in the user's
// sense; the log fields live in the root state, so nested states share one header and
// one display clock.
#include "mip/cutset.h"

struct SolverEnv;
struct MipState;
struct MipNode;
struct WorkTimer;

// Text sizes the formatters write at most.
inline constexpr int kMiplogText = 32;

// x in about w characters: fixed decimals by its digit count, exponent form past 7
// integer digits.
void miplog_format_number(char* buf, int w, double x);
// The gap column for bound b and incumbent z: "-", or a percentage with 0 to 2 decimals.
void miplog_format_gap(char* buf, double b, double z);
// 1 when a new DisplayInterval period of the search timer has begun since the last line.
int miplog_display_due(SolverEnv* env, MipState* root, WorkTimer* work);
void miplog_print_header(MipState* root);
void miplog_print_distributed_header(SolverEnv* env);
void miplog_print_node_line(MipNode* node, WorkTimer* work);
void miplog_print_node_line_when_due(MipNode* node, WorkTimer* work);
void miplog_print_heuristic_line(MipState* state, WorkTimer* work);
void miplog_print_restart_root_line(MipState* state, WorkTimer* work);
void miplog_print_concurrent_line(MipState* root, WorkTimer* work);
// Counts x nodes (and their share of iterations) and writes an enumeration line.
void miplog_print_enumeration_line(MipState* state, int depth, WorkTimer* work, double x);
// One line of the distributed MIP log; mark 0 node, 1 "*", 2 or more "H".
void miplog_print_distributed_line(SolverEnv* env, int mark, int status, int depth, int violations, int sense,
                                   double explored, double unexplored, double node_obj, double incumbent,
                                   double bound, double utilisation, double elapsed);
void miplog_print_cut_summary(SolverEnv* env, const int counts[kNumCutTypes]);
void miplog_print_elapsed_time(MipState* state, WorkTimer* work);
