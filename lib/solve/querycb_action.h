#pragma once
// Actions from inside a user callback: tightening the running limits, offering a
// solution, adding a cut or a lazy constraint. All act on the search that reports.
struct CallbackState;

// Offers a solution (one value per column of the reporting model) to the search at
// the MIPNODE report in progress; *obj (when not NULL) receives its objective in the
// user's sense when the search queued it, else stays 1e100. 0, 10011 without a node
// or a search that takes solutions, 10001, or the search's error.
int querycb_offer_solution(CallbackState* st, const double* x, double* obj) noexcept;
// The shared row adder of cuts (kind 0) and lazy constraints (kind 16): counts the
// row as a user row, checks the indices against the callback model's columns
// (10011 "Unknown variable") and hands the row to the search; without a MIP state the
// callback model's result is marked INFEASIBLE so that the reported solution is
// dropped. 0, 10011, or the search's result (20000: not carried into the presolved space).
int querycb_add_user_row(CallbackState* st, int kind, int n, const int* ind, const double* val, char sense,
                         double rhs) noexcept;
