#pragma once
// The cone part of a barrier run: its arrays, and per cone the rows its columns touch.
struct SolverEnv;
struct ModelData;
struct SocpCones;

// Sets up s for num_cones cones over the data's first columns, cone c covering the
// columns start[c] .. start[c + 1] - 1 (start is copied): every per-cone and
// per-entry array, each cone's scaling set to the identity (eta 1, w = (1, 0, ...)).
// 0, or 10001 with nothing left allocated.
[[nodiscard]] int socpinit_cone_data(SolverEnv* env, SocpCones* s, int num_cones, const int* start);
// Per cone the ascending list of rows its columns touch, with the row work vector and
// the output array of the J w products; rebuilt from scratch on each call. 0 or 10001.
[[nodiscard]] int socpinit_cone_rows(SolverEnv* env, const ModelData* d, SocpCones* s);
// Releases every array of s and clears it.
void socpinit_free(SolverEnv* env, SocpCones* s);
