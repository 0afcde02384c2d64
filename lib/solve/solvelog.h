#pragma once
// The log lines that frame a solve: the version banner and the thread-count line of
// the optimize calls, and the header that says what is being solved.
struct SolverEnv;
struct SolverModel;

// "Quorix Optimizer version 9.5.1 build <revision> (<platform><suffix>)".
void solve_log_banner(SolverEnv* env) noexcept;
// The processor counts and the thread count a MIP solve would use, then the warning
// when that count exceeds the processors.
void solve_log_thread_count(SolverEnv* env) noexcept;
// Sizes, the fingerprint (by QUOR_PAR_FINGERPRINT), one line per model part present
// and, for a MIP, the variable types. 0 or the fingerprint's error; a fingerprint that
// the model store cannot compute yet leaves its line out.
int solve_log_model_header(SolverModel* model) noexcept;
