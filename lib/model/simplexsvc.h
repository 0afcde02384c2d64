#pragma once
// Entries of the simplex that the model store calls. Until the simplex provides them,
// model/standin_simplex.cpp answers for them; the simplex's own sources replace that
// file and this header.
struct NonbasicRowMatrix;

// Marks the work area's row-wise nonbasic copy stale (NULL accepted); the second
// argument is ignored.
void rowmat_invalidate(NonbasicRowMatrix* copy, int unused);
