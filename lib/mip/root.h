#pragma once
// The root loop of a MIP search. Until the root procedures are built it solves
// nothing: it only marks the root finished, so the search knows no root relaxation.
struct MipNode;
struct WorkTimer;

// Processes the root node in *slot. 0 or an error code.
[[nodiscard]] int root_process_root(MipNode** slot, WorkTimer* work);
