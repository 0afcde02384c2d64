import ctypes
import math

import numpy as np
import pytest

import quorixpy
from quorixpy import QuorixError

geterrormsg = getattr(quorixpy, "__geterrormsg")


class Holder:
    def __init__(self, **fields):
        self.__dict__.update(fields)


def test_error_text_of_a_model_side_object(library, model_handle):
    value = ctypes.c_int()
    assert library.dll.QRXgetintattr(model_handle, b"NoSuchAttr", ctypes.byref(value)) == 10004
    text = library.dll.QRXgetmerrormsg(model_handle).decode()
    # The model handle wins over an environment handle on the same object.
    obj = Holder(_cmodel=library.capsule(model_handle), _cenv=None)
    assert geterrormsg(obj) == text != ""


def test_error_text_of_an_environment_holder(library, env_handle):
    assert library.dll.QRXsetintparam(env_handle, b"NoSuchParameter", 1) == 10007
    text = library.dll.QRXgeterrormsg(env_handle).decode()
    assert geterrormsg(Holder(_cenv=library.capsule(env_handle))) == text != ""


@pytest.mark.parametrize("obj", [
    Holder(_cmodel=None), Holder(_cenv=None), Holder(), None, 5,
])
def test_no_handle_gives_empty_text(obj):
    assert geterrormsg(obj) == ""


def test_takes_one_positional_argument():
    with pytest.raises(TypeError):
        geterrormsg(obj=None)
    with pytest.raises(TypeError):
        geterrormsg(None, None)


# ---------------------------------------------------------------- attribute access

getattrinfo = getattr(quorixpy, "__getattrinfo")
get_attr = getattr(quorixpy, "__getattr")
set_attr = getattr(quorixpy, "__setattr")
get_list = getattr(quorixpy, "__gettypedattrlist")
set_list = getattr(quorixpy, "__settypedattrlist")
prefetch = getattr(quorixpy, "__prefetchattr")
attrlist = getattr(quorixpy, "__attrlist")

INF = math.inf
KINDS = {"Var": 1, "Constr": 2, "SOS": 3, "QConstr": 4, "GenConstr": 5}


class ModelDouble(quorixpy.Model):
    _typename = "Model"
    _typeenum = 0

    def __del__(self):
        # The test owns the library model behind the double.
        pass


class Elem:
    """An element as the modeling classes hold one: its model's handle and its index."""

    def __init__(self, cmodel, typename, index):
        self._cmodel = cmodel
        self._typename = typename
        self._typeenum = KINDS[typename]
        self.index = index

    def __cindex__(self):
        return self.index


class Built:
    """min x + 2y + 3z, x + y <= 4 (c0): x in [0, inf) continuous, y in (-inf, 5],
    z binary; built through the library's C interface."""

    def __init__(self, library, env_handle):
        dll = library.dll
        self.dll = dll
        self.handle = library.new_model(env_handle)
        dll.QRXaddvars.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int] + \
            [ctypes.c_void_p] * 8
        dll.QRXaddconstr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                                     ctypes.c_void_p, ctypes.c_char, ctypes.c_double,
                                     ctypes.c_char_p]
        dll.QRXupdatemodel.argtypes = [ctypes.c_void_p]
        dll.QRXgetdblattrelement.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_double)]
        dll.QRXgetcharattrelement.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                              ctypes.c_char_p]
        doubles = ctypes.c_double * 3
        names = (ctypes.c_char_p * 3)(b"x", b"y", b"z")
        assert dll.QRXaddvars(self.handle, 3, 0, None, None, None, doubles(1, 2, 3),
                              doubles(0, -1e100, 0), doubles(1e100, 5, 1), b"CCB", names) == 0
        assert dll.QRXaddconstr(self.handle, 2, (ctypes.c_int * 2)(0, 1), doubles(1, 1),
                                b"<", 4.0, b"c0") == 0
        assert dll.QRXupdatemodel(self.handle) == 0
        self.capsule = library.capsule(self.handle)
        self.model = object.__new__(ModelDouble)
        self.model.__dict__["_cmodel"] = self.capsule

    def elem(self, typename="Var", index=0):
        return Elem(self.capsule, typename, index)

    def stored(self, name, index):
        out = ctypes.c_double()
        assert self.dll.QRXgetdblattrelement(self.handle, name.encode(), index,
                                             ctypes.byref(out)) == 0
        return out.value

    def stored_char(self, name, index):
        out = ctypes.create_string_buffer(1)
        assert self.dll.QRXgetcharattrelement(self.handle, name.encode(), index, out) == 0
        return out.raw

    def last_error(self):
        return self.dll.QRXgetmerrormsg(self.handle).decode()


@pytest.fixture
def built(library, env_handle):
    b = Built(library, env_handle)
    yield b
    library.dll.QRXfreemodel(b.handle)


def test_attribute_info(built):
    assert getattrinfo(built.model, "NumVars") == (1, 0, 0)
    assert getattrinfo(built.elem(), "ub") == (2, 1, 1)
    assert getattrinfo(built.elem(), "VType") == (0, 1, 1)
    with pytest.raises(AttributeError) as excinfo:
        getattrinfo(built.elem(), "Bogus")
    assert str(excinfo.value) == "'quorixpy.Var' object has no attribute 'Bogus'"


@pytest.mark.parametrize("target, name, expected", [
    ("model", "NumVars", 3),
    ("model", "ModelName", "m"),
    ("model", "ObjCon", 0.0),
    (("Var", 0), "UB", INF),
    (("Var", 1), "LB", -INF),
    (("Var", 1), "UB", 5.0),
    (("Var", 0), "Start", 1e101),
    (("Var", 2), "VType", "B"),
    (("Var", 1), "VarName", "y"),
    (("Var", 0), "BranchPriority", 0),
    (("Constr", 0), "RHS", 4.0),
    (("Constr", 0), "Sense", "<"),
    (("Constr", 0), "ConstrName", "c0"),
])
def test_reads(built, target, name, expected):
    obj = built.model if target == "model" else built.elem(*target)
    value = get_attr(obj, name)
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("target, name, error, text", [
    (("Var", 0), "Bogus", AttributeError, "'quorixpy.Var' object has no attribute 'Bogus'"),
    (("Var", -1), "Bogus", AttributeError, "'quorixpy.Var' object has no attribute 'Bogus'"),
    (("Var", 0), "RHS", AttributeError, "'quorixpy.Var' object has no attribute 'RHS'"),
    (("Var", -1), "LB", QuorixError, "Var has not yet been added to the model"),
    (("Constr", -2), "RHS", QuorixError, "Constr was removed from the model"),
    (("Constr", -7), "RHS", QuorixError, "Constr was removed from the model"),
    (("Var", 0), "X", AttributeError, None),
    (("Var", 5), "LB", AttributeError, None),
    ("model", "ObjVal", AttributeError, None),
])
def test_read_errors(built, target, name, error, text):
    obj = built.model if target == "model" else built.elem(*target)
    with pytest.raises(error) as excinfo:
        get_attr(obj, name)
    if error is QuorixError:
        assert excinfo.value.errno == 0
    # Library refusals carry the library's own text.
    assert str(excinfo.value) == (text if text is not None else built.last_error())
    assert str(excinfo.value) != ""


@pytest.mark.parametrize("target, name, newval, stored", [
    (("Var", 0), "UB", INF, 1e100),
    (("Var", 0), "LB", -INF, -1e100),
    (("Var", 1), "UB", 1e20, 1e20),
    (("Var", 1), "Obj", 3, 3.0),
    (("Var", 1), "Obj", np.float64(2.5), 2.5),
    (("Var", 0), "VType", "BIN", b"B"),
    (("Var", 0), "VType", "I", b"I"),
    (("Constr", 0), "RHS", 7, 7.0),
])
def test_writes(built, target, name, newval, stored):
    obj = built.elem(*target)
    assert set_attr(obj, name, newval) is None
    built.dll.QRXupdatemodel(built.handle)
    index = target[1]
    if isinstance(stored, bytes):
        assert built.stored_char(name, index) == stored
    else:
        assert built.stored(name, index) == stored


def test_more_writes(built):
    set_attr(built.elem(), "BranchPriority", True)
    set_attr(built.elem("Var", 1), "VarName", "ñame")
    set_attr(built.model, "ModelSense", -1)
    set_attr(built.model, "ObjCon", INF)
    set_attr(built.model, "ModelName", "renamed")
    built.dll.QRXupdatemodel(built.handle)
    assert get_attr(built.elem(), "BranchPriority") == 1
    assert get_attr(built.elem("Var", 1), "VarName") == "ñame"
    assert get_attr(built.model, "ModelSense") == -1
    assert get_attr(built.model, "ModelName") == "renamed"


@pytest.mark.parametrize("target, name, newval, error, text", [
    (("Var", 0), "VType", 66, AttributeError, "Attribute 'VType' takes character value"),
    (("Var", 0), "VType", "", IndexError, None),
    (("Var", 0), "BranchPriority", 2.0, AttributeError,
     "Attribute 'BranchPriority' takes integer value"),
    (("Var", 0), "BranchPriority", 2 ** 31, OverflowError, "value too large to convert to int"),
    (("Var", 0), "Obj", "abc", AttributeError, "Attribute 'Obj' takes double value"),
    (("Var", 0), "Obj", "2.5", TypeError, None),
    (("Var", 0), "VarName", 5, AttributeError, "Attribute 'VarName' takes string value"),
    (("Var", 0), "RHS", 1.0, AttributeError, "'quorixpy.Var' object has no attribute 'RHS'"),
    (("Var", 0), "X", 1.0, AttributeError, "Attribute 'X' cannot be set"),
    (("Var", -1), "Bogus", 1.0, AttributeError, "'quorixpy.Var' object has no attribute 'Bogus'"),
    (("Var", -1), "LB", 1.0, QuorixError, "Var has not yet been added to the model"),
    (("Constr", -2), "RHS", 1.0, QuorixError, "Constr was removed from the model"),
    ("model", "ModelSense", 1.0, AttributeError, "Attribute 'ModelSense' takes integer value"),
    ("model", "ModelName", 3, AttributeError, "Attribute 'ModelName' takes string value"),
])
def test_write_errors_before_the_library(built, target, name, newval, error, text):
    obj = built.model if target == "model" else built.elem(*target)
    with pytest.raises(error) as excinfo:
        set_attr(obj, name, newval)
    if text is not None:
        assert str(excinfo.value) == text
    assert built.stored("Obj", 0) == 1.0 and built.stored_char("VType", 0) == b"C"


@pytest.mark.parametrize("target, name, newval", [
    (("Var", 0), "Obj", math.nan),
    (("Var", 9), "Obj", 1.0),
    ("model", "LB", 1.0),
    ("model", "NumVars", 4),
])
def test_library_refusal_of_one_value_is_an_attribute_error(built, target, name, newval):
    obj = built.model if target == "model" else built.elem(*target)
    with pytest.raises(AttributeError) as excinfo:
        set_attr(obj, name, newval)
    assert str(excinfo.value) == built.last_error() != ""


# ---------------------------------------------------------------- lists

@pytest.mark.parametrize("name, attrtype, indices, expected", [
    ("UB", 2, [0, 1, 2, 0], [INF, 5.0, 1.0, INF]),
    ("LB", 2, (1,), [-INF]),
    ("Start", 2, np.array([2, 0], dtype=np.int64), [1e101, 1e101]),
    ("VType", 0, np.array([2, 0], dtype=np.int32), ["B", "C"]),
    ("VarName", 3, [2, 1], ["z", "y"]),
    ("BranchPriority", 1, [0, 1], [0, 0]),
    ("Bogus", 2, [], []),
])
def test_list_reads(built, name, attrtype, indices, expected):
    assert get_list(built.model, name, attrtype, indices) == expected


@pytest.mark.parametrize("name, attrtype, indices, errno", [
    ("UB", 2, [0, -1], 10006),
    ("UB", 2, [3], 10006),
    ("Bogus", 2, [0], 10004),
    ("UB", 1, [0], 10004),
])
def test_list_read_refusals_are_quorix_errors(built, name, attrtype, indices, errno):
    with pytest.raises(QuorixError) as excinfo:
        get_list(built.model, name, attrtype, indices)
    assert excinfo.value.errno == errno
    assert str(excinfo.value) == built.last_error()


def test_list_read_index_conversion(built):
    with pytest.raises(OverflowError):
        get_list(built.model, "UB", 2, [2 ** 40])
    with pytest.raises(TypeError):
        get_list(built.model, "UB", 2, ["0"])
    with pytest.raises(TypeError):
        get_list(built.model, "UB", 2, 5)


@pytest.mark.parametrize("name, attrtype, indices, newval, read", [
    ("UB", 2, np.array([0, 2]), [INF, 7], [INF, 5.0, 7.0]),
    ("LB", 2, [1, 0], [-INF, -3.5], [-3.5, -INF, 0.0]),
    ("VType", 0, [0, 1, 2], ["B", b"I", bytearray(b"C")], ["B", "I", "C"]),
    ("BranchPriority", 1, [0, 1, 2], [2.7, -2.7, 4, 99], [2, -2, 4]),
    ("VarName", 3, [0, 2], (n for n in ["a", "ç", "ignored"]), ["a", "y", "ç"]),
    ("UB", 2, [0, 0], [3, 4], [4.0, 5.0, 1.0]),
])
def test_list_writes(built, name, attrtype, indices, newval, read):
    assert set_list(built.model, name, attrtype, indices, newval) is None
    built.dll.QRXupdatemodel(built.handle)
    assert get_list(built.model, name, attrtype, [0, 1, 2]) == read


@pytest.mark.parametrize("name, attrtype, indices, newval, error", [
    ("VType", 0, [0], ["BIN"], ValueError),
    ("VType", 0, [0], [b"BI"], TypeError),
    ("VType", 0, [0], [66], TypeError),
    ("BranchPriority", 1, [0], ["3"], TypeError),
    ("BranchPriority", 1, [0], [2 ** 31], OverflowError),
    ("UB", 2, [0], ["1.5"], TypeError),
    ("UB", 2, [0, 1], [1.0], IndexError),
    ("VarName", 3, [], [5], AttributeError),
])
def test_list_write_conversion_errors(built, name, attrtype, indices, newval, error):
    with pytest.raises(error):
        set_list(built.model, name, attrtype, indices, newval)
    assert built.stored("UB", 0) == 1e100 and built.stored_char("VType", 0) == b"C"


@pytest.mark.parametrize("name, attrtype, indices, newval", [
    ("UB", 2, [0, -1], [1.0, 2.0]),
    ("UB", 2, [0], [math.nan]),
    ("Bogus", 2, [0], [1.0]),
    ("X", 2, [0], [1.0]),
])
def test_list_write_refusals_are_attribute_errors(built, name, attrtype, indices, newval):
    with pytest.raises(AttributeError) as excinfo:
        set_list(built.model, name, attrtype, indices, newval)
    assert str(excinfo.value) == built.last_error() != ""


def test_other_data_types_write_nothing(built):
    assert set_list(built.model, "UB", 7, [0], [1.0]) is None
    assert set_list(built.model, "Bogus", 2, [], []) is None
    assert built.stored("UB", 0) == 1e100


# ---------------------------------------------------------------- names and prefetch

def test_attribute_names_by_kind(built):
    var_names = attrlist(built.capsule, 1)
    assert {"LB", "UB", "VType", "VarName", "X"} <= set(var_names)
    assert "RHS" not in var_names and "NumVars" not in var_names
    assert "NumVars" in attrlist(built.capsule, 0)
    assert attrlist(built.capsule, 7) == []
    assert attrlist(None, 1) == []


def test_prefetch(built):
    assert prefetch(built.model, "X") is None
    assert prefetch(built.elem("Var", -1), "X") is None
    assert prefetch(built.elem("Constr", 0), "RHS") is None
    for obj, name in ((built.elem("Var", 0), "RHS"), (built.model, "Bogus")):
        with pytest.raises(AttributeError) as excinfo:
            prefetch(obj, name)
        assert "object has no attribute '" + name + "'" in str(excinfo.value)
