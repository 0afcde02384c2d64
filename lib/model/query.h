#pragma once
// The attribute interface: lookup with its checks, the index and availability
// check, and the cores behind the exported attribute functions. Each failure
// records its message on the model's environment; the callers record the code.
struct SolverModel;
struct ModelAttr;

// Access forms of a lookup.
inline constexpr int kAttrFormScalar = 0;
inline constexpr int kAttrFormArray = 6;
inline constexpr int kAttrFormAny = -1;

// The model's row for name after the checks: model handle, name (10004 "Unknown
// attribute '%s'"), requested type (-1: any), access form, settable (with set).
int query_attr_lookup(SolverModel* model, const char* name, int type, int form, int set,
                      ModelAttr** out);
// Range or list of an array row against its object count (with set under UpdateMode 1
// queued additions count), then, with avail, that a value can be had or stored.
int query_check_index(SolverModel* model, const ModelAttr* row, int set, int avail, int start,
                      int len, const int* list);
// Cores of the array/element/list forms (type: AttrType of the caller's buffer).
int query_get_attr_array(SolverModel* model, const char* name, int type, int start, int len,
                         const int* list, void* out);
int query_set_attr_array(SolverModel* model, const char* name, int type, int start, int len,
                         const int* list, const void* in);
// Core of the scalar getters.
int query_get_attr(SolverModel* model, const char* name, int type, void* out);
