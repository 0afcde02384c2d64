// Walks the whole attribute table: every row's type and object kind against what
// its getter and setter accept, both as recorded in the row and as the attribute
// interface treats each access form.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

// Two columns sharing one '<' row, the smallest model with both variables and a linear constraint.
// The checks use EXPECT because googletest's ASSERT macros return from the function and cannot be
// used in a constructor.
struct Fixture {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  Fixture() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    // Column-wise matrix: column 0 has its single entry at position 0, column 1 at position 1, and
    // both entries lie in row 0.
    int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
    double val[] = {1, 1}, rhs[] = {1};
    char sense[] = {'<'};
    EXPECT_EQ(QRXloadmodel(env, &m, nullptr, 2, 1, 1, 0, nullptr, sense, rhs, beg, len, ind, val,
                           nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
  }
  ~Fixture() {
    // The model goes before the environment it was created in.
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
};

// Reads a scalar with the given type; -1 for a type without a scalar function.
int get_scalar(QRXmodel* m, const char* n, int type) {
  // The values read are thrown away; callers look only at the return code.
  int i;
  double d;
  char* s;
  switch (type) {
    case kAttrInt: return QRXgetintattr(m, n, &i);
    case kAttrDbl: return QRXgetdblattr(m, n, &d);
    case kAttrStr: return QRXgetstrattr(m, n, &s);
    default: return -1;
  }
}
// The values written are arbitrary. An attribute may refuse one for its own reasons, so callers
// only rule out the codes that would mean a wrong type or index.
int set_scalar(QRXmodel* m, const char* n, int type) {
  switch (type) {
    case kAttrInt: return QRXsetintattr(m, n, 0);
    case kAttrDbl: return QRXsetdblattr(m, n, 1.0);
    case kAttrStr: return QRXsetstrattr(m, n, "a");
    default: return -1;
  }
}
// Unlike the scalar form, element access exists for all four types, so string can be the default
// branch.
int get_element(QRXmodel* m, const char* n, int type, int k) {
  char c;
  int i;
  double d;
  char* s;
  switch (type) {
    case kAttrChar: return QRXgetcharattrelement(m, n, k, &c);
    case kAttrInt: return QRXgetintattrelement(m, n, k, &i);
    case kAttrDbl: return QRXgetdblattrelement(m, n, k, &d);
    default: return QRXgetstrattrelement(m, n, k, &s);
  }
}
int set_element(QRXmodel* m, const char* n, int type, int k) {
  switch (type) {
    case kAttrChar: return QRXsetcharattrelement(m, n, k, 'C');
    case kAttrInt: return QRXsetintattrelement(m, n, k, 0);
    case kAttrDbl: return QRXsetdblattrelement(m, n, k, 1.0);
    default: return QRXsetstrattrelement(m, n, k, "a");
  }
}
// Gives a type that differs from its argument and has a scalar function: double for int and
// string, int for double. It never yields char, for which get_scalar would return -1 and no
// interface error.
int other_type(int type) { return type == kAttrDbl ? kAttrInt : kAttrDbl; }

TEST(AttrTable, EveryRowAgreesWithItsFunctionsAndTheInterface) {
  Fixture f;
  SolverModel* m = f.m;
  const int count = attributes_count();
  ASSERT_EQ(QRXgetnumattributes(m), count);
  // The count leaves out the closing "End" row, which sits at index count. The loop below
  // therefore never reaches it.
  EXPECT_STREQ(attributes_def(count)->Name, "End");
  std::set<std::string> names;
  for (int r = 0; r < count; ++r) {
    const AttrDef& def = *attributes_def(r);
    SCOPED_TRACE(def.Name);
    // insert reports false for a name already in the set, so a duplicate row fails here.
    EXPECT_TRUE(names.insert(def.Name).second);
    EXPECT_TRUE(attr_row_consistent(def));
    // What the functions accept, as recorded by the row builders.
    if (def.Getter) {
      EXPECT_EQ(def.GetSig.Type, def.Type);
      // Attributes of the model itself are read as scalars, those of all other kinds through
      // elements or arrays. The signature recorded for the getter has to match the row's kind.
      EXPECT_EQ(def.GetSig.Scalar, def.Kind == kKindModel ? 1 : 0);
    }
    if (def.Setter) {
      EXPECT_EQ(def.SetSig.Type, def.Type);
      EXPECT_EQ(def.SetSig.Scalar, def.Kind == kKindModel ? 1 : 0);
    }
    EXPECT_EQ(def.Settable, def.Setter ? 1 : 0);
    // Fillers that make an output the call did not write stand out in the comparisons.
    int type = -2, kind = -2, settable = -2;
    ASSERT_EQ(QRXgetattrinfo(m, def.Name, &type, &kind, &settable), 0);
    EXPECT_EQ(type, def.Type);
    EXPECT_EQ(kind, def.Kind);
    EXPECT_EQ(settable, def.Settable);
    const char* back = nullptr;
    ASSERT_EQ(QRXgetattrname(m, r, &back), 0);
    EXPECT_STREQ(back, def.Name);

    if (def.Kind == kKindModel) {
      ASSERT_NE(def.Type, kAttrChar);  // no scalar char attributes exist
      const int rc = get_scalar(m, def.Name, def.Type);
      // Other failures are allowed: on this unsolved model a result such as ObjVal exists but is
      // not available.
      EXPECT_NE(rc, QRX_ERROR_UNKNOWN_ATTRIBUTE);
      EXPECT_EQ(get_scalar(m, def.Name, other_type(def.Type)), QRX_ERROR_UNKNOWN_ATTRIBUTE);
      EXPECT_EQ(get_element(m, def.Name, def.Type, 0), QRX_ERROR_UNKNOWN_ATTRIBUTE);
      const int src = set_scalar(m, def.Name, def.Type);
      if (def.Settable) {
        EXPECT_NE(src, QRX_ERROR_UNKNOWN_ATTRIBUTE);
        EXPECT_EQ(set_scalar(m, def.Name, other_type(def.Type)), QRX_ERROR_UNKNOWN_ATTRIBUTE);
      } else {
        EXPECT_EQ(src, QRX_ERROR_UNKNOWN_ATTRIBUTE);
        // The message is that of the set_scalar call above, so no other call on the model may come
        // between them.
        EXPECT_EQ(std::string(QRXgetmerrormsg(m)),
                  std::string("Attribute '") + def.Name + "' may not be set");
      }
    } else {
      // The fixture has 2 variables and 1 linear constraint, no other objects.
      const int objects = def.Kind == kKindVar ? 2 : def.Kind == kKindConstr ? 1 : 0;
      // Kinds without objects in this model have no valid index to try; for them only the refusals
      // below are checked.
      if (objects > 0) {
        const int rc = get_element(m, def.Name, def.Type, objects - 1);
        EXPECT_NE(rc, QRX_ERROR_UNKNOWN_ATTRIBUTE);
        EXPECT_NE(rc, QRX_ERROR_INDEX_OUT_OF_RANGE);
      }
      // Index objects is the first one past the end: 2 for variables, 1 for constraints, 0 for the
      // kinds with none.
      EXPECT_EQ(get_element(m, def.Name, def.Type, objects), QRX_ERROR_INDEX_OUT_OF_RANGE);
      // Index 0 is out of range for kinds without objects, yet the expected answer is still the
      // unknown attribute. So the type has to be checked before the index.
      EXPECT_EQ(get_element(m, def.Name, def.Type == kAttrStr ? kAttrInt : kAttrStr, 0),
                QRX_ERROR_UNKNOWN_ATTRIBUTE);
      // get_scalar has no char function and would answer -1, which is not the code expected here.
      if (def.Type != kAttrChar) {
        EXPECT_EQ(get_scalar(m, def.Name, def.Type), QRX_ERROR_UNKNOWN_ATTRIBUTE);
      }
      if (def.Settable) {
        if (objects > 0) {
          const int rc = set_element(m, def.Name, def.Type, 0);
          EXPECT_NE(rc, QRX_ERROR_UNKNOWN_ATTRIBUTE);
          EXPECT_NE(rc, QRX_ERROR_INDEX_OUT_OF_RANGE);
        }
        EXPECT_EQ(set_element(m, def.Name, def.Type, objects), QRX_ERROR_INDEX_OUT_OF_RANGE);
      } else {
        // As with a wrong type, a row that may not be set is refused before its index is looked
        // at, even where there are no objects.
        EXPECT_EQ(set_element(m, def.Name, def.Type, 0), QRX_ERROR_UNKNOWN_ATTRIBUTE);
      }
    }
  }
}

TEST(AttrTable, BindingsFollowTheModelData) {
  Fixture f;
  SolverModel* m = f.m;
  // Bound rows point into the model data; array rows at the model's array pointers.
  const ModelAttr* nv = attributes_row(m, attributes_find(m, "NumVars"));
  // The row holds the address of the live field, so a changed count is seen without binding again.
  EXPECT_EQ(nv->Value, &m->Data->NumVars);
  const ModelAttr* vt = attributes_row(m, attributes_find(m, "VType"));
  // This is the address of the array pointer, not of the array. The row stays right when the array
  // is reallocated.
  EXPECT_EQ(vt->Value, &m->Data->VType);
  EXPECT_EQ(vt->Count, &m->Data->NumVars);
  // Unbinding results leaves model-data rows alone.
  attributes_bind_value(m, "ObjVal", &m->InfCell);
  double v = 0;
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
  // Infinity (1e100) is a proper value and is returned with success, unlike the 1e101 tried below.
  EXPECT_EQ(v, 1e100);
  attributes_unbind_results(m);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(nv->Value, &m->Data->NumVars);
  // A bound double of 1e101 is "not available" in scalar form but keeps the value.
  double na = 1e101;
  attributes_bind_value(m, "ObjVal", &na);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(v, 1e101);
  // The row still points at the local na, so it is unbound before na goes out of scope.
  attributes_unbind_results(m);
}

TEST(AttrTable, SimplexResultsBindByStatusAndUnbindWithTheStatistics) {
  Fixture f;
  SolverModel* m = f.m;
  ASSERT_NE(m->Stats, nullptr);
  m->Stats->IterCount = 17;
  m->Stats->ObjVal = -2.5;
  // Which statuses give an objective: 2, 9 and 13 do, while 1, 3, 4 and 5 leave ObjVal
  // unavailable. IterCount and NodeCount are expected for every one of them.
  const struct {
    int status;
    bool objval;
  } cases[] = {{1, false}, {2, true}, {3, false}, {4, false}, {5, false}, {9, true}, {13, true}};
  for (const auto& c : cases) {
    m->Status = c.status;
    attributes_bind_simplex_results(m);
    double it = 0, obj = 0, nodes = -1;
    EXPECT_EQ(QRXgetdblattr(m, "IterCount", &it), 0);
    EXPECT_EQ(it, 17);
    EXPECT_EQ(QRXgetdblattr(m, "NodeCount", &nodes), 0);
    EXPECT_EQ(nodes, 0);
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), c.objval ? 0 : QRX_ERROR_DATA_NOT_AVAILABLE) << c.status;
    if (c.objval) {
      EXPECT_EQ(obj, -2.5);
    }
    // Unbound after each case, so that the ObjVal bound for status 2 cannot answer for status 3.
    attributes_unbind_results(m);
  }
  m->Status = 2;
  attributes_bind_simplex_results(m);
  // The bound rows point into the record being freed. If they stayed bound, the next read would
  // follow a dangling pointer.
  model_free_solve_stats(m);  // results go with their record
  double it = 0;
  EXPECT_EQ(QRXgetdblattr(m, "IterCount", &it), QRX_ERROR_DATA_NOT_AVAILABLE);
  m->Status = 1;
}

TEST(AttrTable, RebindLeavesTheTableAFreshBindWouldMake) {
  Fixture f;
  SolverModel* m = f.m;
  // Every row bound somewhere, results and model-data rows alike.
  double cell = 0;
  const int n = attributes_count();
  for (int r = 0; r < n; ++r) {
    // The cell is only a recognizable address and is never read through, so its type need not suit
    // the row.
    attributes_row(m, r)->Value = &cell;
    attributes_row(m, r)->Count = &m->Data->NumVars;
  }
  // Unbinding clears exactly the result rows of the static table.
  attributes_unbind_results(m);
  for (int r = 0; r < n; ++r) {
    const bool result = attributes_def(r)->Result == 1;
    EXPECT_EQ(attributes_row(m, r)->Value, result ? nullptr : &cell) << attributes_def(r)->Name;
    EXPECT_EQ(attributes_row(m, r)->Count, result ? nullptr : &m->Data->NumVars) << attributes_def(r)->Name;
  }
  const ModelAttr* before = m->Attrs->Rows;
  // The rows that are not results still point at cell here. Rebinding has to overwrite or clear
  // each of them, or the comparison with a fresh table fails.
  ASSERT_EQ(attributes_rebind_model(m), 0);
  EXPECT_EQ(m->Attrs->Rows, before);  // reset in place
  // Copied now because the table is freed before the fresh one is built.
  std::vector<ModelAttr> rebound(m->Attrs->Rows, m->Attrs->Rows + n);
  attributes_free_table(m);
  ASSERT_EQ(attributes_bind_model(m), 0);
  ASSERT_EQ(m->Attrs->Count, n);
  for (int r = 0; r < n; ++r) {
    const ModelAttr& a = rebound[static_cast<std::size_t>(r)];
    const ModelAttr& b = m->Attrs->Rows[r];
    EXPECT_EQ(std::string(a.Name), b.Name);
    EXPECT_EQ(a.Index, b.Index);
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Settable, b.Settable);
    EXPECT_EQ(a.Result, b.Result);
    EXPECT_EQ(a.OnDemand, b.OnDemand);
    EXPECT_EQ(a.Getter, b.Getter);
    EXPECT_EQ(a.Setter, b.Setter);
    // Pointers can be compared directly, since both tables were bound to the same model data. Rows
    // with no binding must be null in both.
    EXPECT_EQ(a.Value, b.Value) << a.Name;
    EXPECT_EQ(a.Count, b.Count) << a.Name;
  }
  // The model-data rows are bound again, the others not.
  EXPECT_EQ(attributes_row(m, attributes_find(m, "QCRHS"))->Value, &m->Data->QCRhs);
  EXPECT_EQ(attributes_row(m, attributes_find(m, "ConstrName"))->Count, &m->Data->NumConstrs);
  // MaxVio has no model data behind it, so it must not keep the cell it was given above.
  EXPECT_EQ(attributes_row(m, attributes_find(m, "MaxVio"))->Value, nullptr);
}

}  // namespace
