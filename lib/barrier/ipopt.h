#pragma once
// The external nonlinear method slot (QUOR_PAR_NLPALG 2). No method is available in it.

// Always kNlpSlotUnavailable (11002).
int ipopt_solve_unavailable();
