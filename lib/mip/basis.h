#pragma once
// Node bases. A node carries the simplex basis its relaxation is solved again from,
// either unpacked (NodeData::col_basis: one int per column, then one per row; columns
// 0 basic, -1, -2, -3 nonbasic; rows 0 basic, -1 nonbasic) or packed
// (NodeData::packed_basis), never both. The packed form is
// basis_packed_words(columns, rows) 32-bit words read from the most significant bit
// of the first word: 2 bits per column in column order (code 0..3 for status 0..-3;
// any other status packs as 0), then 1 bit per row (1 for -1). A column's two bits
// never straddle words (16 columns fill a word); the row bits continue in the word
// the columns left; the last word is padded with zero bits.
//
// Row values (NodeData::row_values, dual norms of the basic variables, 1e100 for a
// row without a value) stay with either form and grow with the rows.
#include <cstdint>

struct SolverModel;
struct MipNode;
struct Relaxation;

// Words of a packed basis of the given column and row counts.
inline int basis_packed_words(int cols, int rows) { return (2 * cols + rows + 31) / 32; }

// Packs the node's unpacked basis and frees the unpacked array (and any earlier
// packed words). A node without an unpacked basis is left alone. 0 or 10001 (the
// node keeps its unpacked form then).
[[nodiscard]] int basis_pack_node_basis(MipNode* node);
// Packs the statuses st (the node's columns, then its basis_rows rows) as the node's
// basis, freeing its unpacked array and earlier packed words. 0 or 10001 (the node is
// left as it was then).
[[nodiscard]] int basis_pack_statuses(MipNode* node, const int* st);
// Unpacks the node's packed words for the relaxation's model: its stored rows
// decoded, rows past them basic (row values 1e100), the stored row count raised to
// the model's row count; the packed words are freed. Adds 2 work units per column and
// row decoded and 1 per row and value added (work may be NULL). A node without packed
// words is left alone. 0 or 10001 (the node is left without a basis then).
[[nodiscard]] int basis_unpack_node_basis(MipNode* node, const Relaxation* rel, double* work);
// Gives node a copy of source's basis. An unpacked source needs rel: the copy has the
// relaxation's row count, the source's first rows and basic further rows. A packed
// source is copied word for word with its stored row count. Row values follow (1e100
// for added rows). 0 or 10001 (the node is left without the failed form).
[[nodiscard]] int basis_copy_node_basis(MipNode* node, const Relaxation* rel, const MipNode* source);
// Widens the node's unpacked basis to the model's row count (new rows basic, new row
// values 1e100); the stored row count stays. 0 or 10001.
[[nodiscard]] int basis_extend_node_basis(MipNode* node, const SolverModel* model);
// Whether the node's unpacked basis stands over the rows the model holds now: stored
// with the model's row count and since the owner last dropped aged cut rows (a basis
// from before a drop names other rows at the same positions).
bool basis_node_basis_fits(const MipNode* node, const SolverModel* model);
