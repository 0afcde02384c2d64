import pytest

import quorixpy
from quorixpy import Constr, GenConstr, QConstr, SOS, Var
from modelkit import LibModel


@pytest.fixture
def model(library, env_handle):
    """Two columns, twelve linear rows c0..c11 and four quadratic rows q0..q3."""
    m = LibModel(library, env_handle)
    m.add_var("x")
    m.add_var("y")
    for k in range(12):
        m.add_constr("c%d" % k, [0, 1], [1.0, float(k)], "<", 10.0)
    for k in range(4):
        m.add_qconstr("q%d" % k, [0], [1], [1.0], 5.0)
    m.update()
    return m


# (class, code, index, printed form); the linear rows and quadratic rows read their
# names from the model, SOS and general constraints print their index.
CODES = [
    (Constr, 3, 3, "<quorix.Constr c3>"),
    (Constr, 12, 12, "<quorix.Constr *Awaiting Model Update*>"),
    (Constr, -1, -1, "<quorix.Constr *Awaiting Model Update*>"),
    (Constr, -2, -2, "<quorix.Constr *Removed*>"),
    (Constr, -6, 3, "<quorix.Constr c3 (Removed)>"),
    (QConstr, 2, 2, "<quorix.QConstr q2>"),
    (QConstr, -1, -1, "<quorix.QConstr Not Yet Added>"),
    (QConstr, -2, -2, "<quorix.QConstr Deleted>"),
    (QConstr, -5, 2, "<quorix.QConstr q2 (Deleted)>"),
    (SOS, 0, 0, "<quorix.SOS 0>"),
    (SOS, -1, -1, "<quorix.SOS *Awaiting Model Update*>"),
    (SOS, -2, -2, "<quorix.SOS *Removed*>"),
    (SOS, -3, 0, "<quorix.SOS 0 (Removed)>"),
    (GenConstr, 7, 7, "<quorix.GenConstr 7>"),
    (GenConstr, -1, -1, "<quorix.GenConstr *Awaiting Model Update*>"),
    (GenConstr, -2, -2, "<quorix.GenConstr *Removed*>"),
    (GenConstr, -10, 7, "<quorix.GenConstr 7 (Removed)>"),
]


@pytest.mark.parametrize("cls,code,index,text", CODES)
def test_index_codes_and_printed_forms(model, cls, code, index, text):
    handle = cls(model.capsule, code)
    assert handle.__cindex__() == index
    assert repr(handle) == text
    if cls is Constr:
        assert handle.index == index and handle.__numrows__() == 12


KINDS = [(Constr, "_rowno", "Constr", 2), (QConstr, "_qconstrno", "QConstr", 4),
         (SOS, "_sosno", "SOS", 3), (GenConstr, "_genconstrno", "GenConstr", 5)]


@pytest.mark.parametrize("cls,field,typename,typeenum", KINDS)
def test_shape_and_attribute_routing(cls, field, typename, typeenum, monkeypatch):
    calls = []
    monkeypatch.setitem(vars(quorixpy), "__getattr",
                        lambda obj, name: calls.append(("get", obj, name)) or 1.5)
    monkeypatch.setitem(vars(quorixpy), "__setattr",
                        lambda obj, name, value: calls.append(("set", obj, name, value)))
    monkeypatch.setitem(vars(quorixpy), "__prefetchattr",
                        lambda obj, name: calls.append(("prefetch", obj, name)))
    monkeypatch.setitem(vars(quorixpy), "__attrlist",
                        lambda cmodel, kind: calls.append(("list", cmodel, kind)) or ["Zeta"])
    handle = cls(None, 5)
    assert vars(handle) == {"_cmodel": None, field: 5}
    assert (handle._typename, handle._typeenum) == (typename, typeenum)
    assert handle.RHS == 1.5
    handle.RHS = 2
    assert handle.setAttr("Name", "a") is None and handle.prefetchAttr("Pi") is None
    handle._mark = 1
    names = dir(handle)
    assert names == sorted(set(names)) and {"Zeta", "_mark", field, "getAttr"} <= set(names)
    assert calls == [("get", handle, "RHS"), ("set", handle, "RHS", 2),
                     ("set", handle, "Name", "a"), ("prefetch", handle, "Pi"),
                     ("list", None, typeenum)]
    # Only Var and Constr carry index and sameAs: elsewhere "index" is an attribute name.
    del calls[:]
    if cls is not Constr:
        assert handle.index == 1.5 and calls == [("get", handle, "index")]
        assert not hasattr(cls, "sameAs")
    # Identity hashing and equality, whatever the index code.
    twin = cls(None, 5)
    assert handle != twin and len({handle, twin, cls(None, -1)}) == 3


def test_constr_same_as(library):
    capsule = library.capsule(1)
    row = Constr(capsule, 3)
    assert row.sameAs(Constr(capsule, 3))
    assert not row.sameAs(Constr(capsule, 4))
    assert not row.sameAs(Constr(library.capsule(1), 3))
    assert not row.sameAs(Var(capsule, 3))


def test_library_reads_through_handles(model):
    assert Constr(model.capsule, -6).ConstrName == "c3"
    assert Constr(model.capsule, 5).RHS == 10.0
    with pytest.raises(quorixpy.QuorixError) as e:
        Constr(model.capsule, -1).RHS
    assert (e.value.errno, e.value.message) == (0, "Constr has not yet been added to the model")


COMMON = ["__init__", "__dir__", "__cindex__", "__repr__", "_typename", "_typeenum",
          "__getattr__", "__setattr__", "getAttr", "setAttr", "prefetchAttr"]


@pytest.mark.parametrize("cls,members", [
    (Var, ["__init__", "__dir__", "__hash__", "__cindex__", "_safename", "__repr__",
           "__numcols__", "_typename", "_typeenum", "__getattr__", "__setattr__", "getAttr",
           "setAttr", "prefetchAttr", "index", "sameAs", "__le__", "__ge__", "__eq__",
           "__ne__", "__add__", "__radd__", "__iadd__", "__sub__", "__rsub__", "__isub__",
           "__mul__", "__rmul__", "__imul__", "__div__", "__truediv__", "__neg__", "__pow__"]),
    (Constr, COMMON[:4] + ["__numrows__"] + COMMON[4:] + ["index", "sameAs"]),
    (SOS, COMMON), (QConstr, COMMON), (GenConstr, COMMON),
    (quorixpy.TempConstr, ["__init__", "__repr__", "__rshift__", "__le__", "__ge__", "__bool__",
                           "__nonzero__"]),
], ids=["Var", "Constr", "SOS", "QConstr", "GenConstr", "TempConstr"])
def test_class_members_in_definition_order(cls, members):
    # (__slotnames__ is the cache that copy and pickle leave on a class.)
    own = [name for name in vars(cls)
           if name not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__",
                           "__slotnames__")]
    assert own == members and cls.__bases__ == (object,) and cls.__doc__
    for name in ("_typename", "_typeenum", "index"):
        if name in members:
            prop = vars(cls)[name]
            assert isinstance(prop, property) and prop.fset is None and prop.fdel is None
    documented = {"getAttr", "setAttr", "index", "sameAs"}
    for name in members:
        doc = vars(cls)[name].__doc__
        assert bool(doc) == (name in documented), name
