#pragma once
// Node files. When the open nodes of the user's own search use more memory than
// NodefileStart (gigabytes) allows, batches of the worst-bound open nodes are made
// self-contained (each keeps exactly the bound changes of its chain that are still in
// force against the global bounds), packed one record after another, compressed with
// zlib at level 1 (kept raw when that does not shrink them) and written to files in a
// directory of our own below NodefileDir. A batch comes back when its smallest bound
// becomes the best of the store; it is deleted unread once the cutoff passes it. The
// directory and every file are removed when the store is freed.
//
// Packed record (native byte order, no alignment; offsets in bytes):
//   0 u64 record length   8 i32 owner (-1)   12 i32 zero-list length m1
//  16 i32 one-list length m2   20 i32 general changes k   24 f64 creation counter
//  32 i32 creating worker   36 i32 branching column   40 f64 branching value
//  48 u8 branching sense   49 f64 key   57 i32 depth   61 i32 status
//  65 f64 relaxation objective   73 f64 bound   81 f64 estimate   89 i32 basis rows b
//  93 packed basis words (b > 0 only), then k x (u8 sense, i32 column, f64 value),
//  then m1 and m2 int32 columns, zero padding to a multiple of 4.
// The creator and its counter travel so that a node read back sorts as it did.
#include <cstddef>
#include <cstdint>

struct SolverEnv;
struct MipState;
struct MipNode;
struct NodeFiles;
struct WorkTimer;

// Bytes of open nodes in one spilled batch (a test lowers it to spill small trees).
extern double nodefile_batch_bytes;

// Header bytes of a packed record before its basis.
inline constexpr std::size_t kNodeRecordHead = 93;

// Record length of a node with the given counts (basis rows b <= 0: no basis).
std::size_t nodefile_record_size(int columns, int basis_rows, int k, int m1, int m2);

// Spills batches of the worst open nodes while the store's nodes use more than
// NodefileStart allows (never in a sub-MIP or a helper's search). 0, 10001 or 10019
// (message recorded, "QRXaddnodefile failed" logged).
[[nodiscard]] int nodefile_spill_nodes(MipState* state, WorkTimer* work);
// Brings back the batches whose smallest bound is below the best open bound (all of
// them when the store holds no node); batches the cutoff has passed are deleted
// unread. 0, 10001 or 10019.
[[nodiscard]] int nodefile_read_back(MipState* state);
// The smallest bound of the spilled batches; 1e100 when none. NULL accepted.
double nodefile_top_bound(const NodeFiles* files);
// Deletes the batches whose smallest bound is at least cutoff (every one when cutoff
// <= -5e99) and lowers the store's file node count.
void nodefile_prune(MipState* state, double cutoff);
// With no batch left, removes the (then empty) directory; a later spill makes a new
// one. NULL accepted.
void nodefile_tidy(SolverEnv* env, NodeFiles* files);
// Deletes every batch and its file, removes the directory, ends the streams; clears
// the slot. NULL accepted.
void nodefile_free(SolverEnv* env, NodeFiles** slot);

// Nodes that may leave the search as records: owned by state (the level they were made
// in), unprocessed, childless, not its root.
bool nodefile_may_pack(const MipState* state, const MipNode* node);
// The records of nodes[0 .. count) (each nodefile_may_pack for state), one after
// another in a new buffer of state's environment (*bytes long; the caller frees it),
// without their bases: they may be read into another search of the same model, whose
// relaxation rows differ. The nodes stay where they are. 0 or 10001.
[[nodiscard]] int nodefile_pack_nodes(MipState* state, MipNode* const* nodes, int count, unsigned char** out,
                                      std::int64_t* bytes);
// Reads one record from src (left bytes remain) into a fresh node of state. *used
// receives the record length. 0, 10001, or 10019 for a record that is not sound
// (length, counts, indices, senses or owner out of range), *out NULL then.
[[nodiscard]] int nodefile_unpack_node(MipState* state, const unsigned char* src, std::size_t left,
                                       std::size_t* used, MipNode** out);
