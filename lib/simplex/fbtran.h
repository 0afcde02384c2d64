#pragma once
// Solves with the basis matrix B and its transpose through the LU factor and the file of
// row etas (FTRAN: B x = a, BTRAN: y'B = c'). Rows index the right-hand side of FTRAN and
// the result of BTRAN; basis positions index the other side. Every stage picks a dense,
// sparse or hyper-sparse kernel from the vector's count and the factor's statistics,
// drops values of magnitude at or below DropTol, and counts its operations in f.Work.
//
// "in" and "out" are distinct vectors with room for m entries; in's contents are
// destroyed and the two may exchange their arrays: the result is in out, whatever arrays
// it holds afterwards. None of these allocates or fails; work, when given, receives
// f.Work times f.WorkWeight.
#include "simplex/work.h"

// Kernels that the last solve ran (BasisFactor::SolvePaths).
enum FbtranPath : int {
  kPathLDense = 1,
  kPathLSplit = 2,
  kPathLLevel = 4,
  kPathLTopo = 8,
  kPathUpdDense = 16,
  kPathUpdSparse = 32,
  kPathUDense = 64,
  kPathUHyper = 128,
  kPathUSweep = 256,
  kPathUTDense = 512,
  kPathUTSweep = 1024,
  kPathUTHeap = 2048,
  kPathLTDense = 4096,
  kPathLTSweep = 8192,
  kPathLTLevel = 16384,
  kPathLTHeap = 32768,
};

// out := B^-1 in (in by row, out by position). spike_sign != 0: the Spike is cleared and,
// after the update stage, holds spike_sign times the transformed vector (indexed-dense).
template <class Real>
void fbtran_ftran(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, int spike_sign, double* work);

// out.Value[j] := (B^-1 in)[positions[j]] for j < count; out.Count carries no meaning.
template <class Real>
void fbtran_ftran_partial(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, int count,
                          const int* positions, double* work);

// out1 := B^-1 in1 as a sparse list (Spike := the transform of in1, sign +1), with the
// entry of pivot_pos, when listed, moved last; out2.Value[j] := (B^-1 in2)[out1.Index[j]].
// *visited receives the positions the second solve looked at: the nucleus (m minus
// SingletonSteps) when it ran dense, else out1's count plus those its traversal processed.
template <class Real>
void fbtran_ftran_pair(BasisFactor<Real>& f, SparseVector<Real>& out1, SparseVector<Real>& in1, SparseVector<Real>& out2,
                       SparseVector<Real>& in2, int* visited, int pivot_pos, double* work);

// out := B^-T in (in by position, out by row).
template <class Real>
void fbtran_btran(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, double* work);

// As fbtran_btran; a one-entry input at position p whose U row holds entries also leaves
// its U-transposed transform in RowSpike with RowSpikePos := p for the next update.
template <class Real>
void fbtran_btran_to_factor(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, double* work);

// RowSpike := U^-T (UDiag[pos] e_pos), which is 1 at pos, so that the drop tolerance
// acts on the row eta's own scale (empty when the U row of pos has no entries); scratch
// is overwritten. RowSpikePos is the caller's to set.
template <class Real>
void fbtran_row_spike(BasisFactor<Real>& f, SparseVector<Real>& scratch, int pos, double* work);

// weights[p] := estimated nonzeros of row p of B^-1 plus 100, capped at 0.1m + 100; all
// capped when *mode is 2 or the estimates are too large (then *mode := 2).
template <class Real>
void fbtran_estimate_row_counts(int* mode, int m, const BasisFactor<Real>& f, double* weights);

// Raises the estimates of the listed positions (to at most m/2) and of pos after a change.
template <class Real>
void fbtran_adjust_row_counts(int m, const SparseVector<Real>* list, int pos, double* weights, double step);
