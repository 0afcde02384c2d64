import pytest

import quorixpy
from quorixpy import QRX

SHARED_WITH_PARAMETERS = ["MIPGap", "JobID", "FuncPieceError", "FuncPieceLength",
                          "FuncPieceRatio", "FuncPieces"]


def constants(cls):
    return [(name, value) for name, value in vars(cls).items() if not name.startswith("_")]


def test_every_attribute_name_is_its_own_value():
    names = constants(quorixpy.AttrConstClass)
    assert len(names) == 181
    assert names[0][0] == "NumConstrs" and names[-1][0] == "BatchStatus"
    assert all(name == value for name, value in names)


def test_guard_precedes_the_constants():
    members = [n for n in vars(quorixpy.AttrConstClass) if n not in ("__module__", "__doc__")]
    assert members[:2] == ["__setattr__", "NumConstrs"]
    assert quorixpy.AttrConstClass.__doc__


@pytest.mark.parametrize("name", ["ObjVal", "VType", "QCRHS", "X", "ConstrSResidualIndex",
                                  "ScenNObjBound", "BatchErrorMessage"])
def test_names_read_through_the_qrx_instance(name):
    assert getattr(QRX.Attr, name) == getattr(QRX.attr, name) == name


def test_lookup_is_case_sensitive():
    with pytest.raises(AttributeError):
        QRX.Attr.numvars


@pytest.mark.parametrize("name", SHARED_WITH_PARAMETERS)
def test_names_shared_with_parameters(name):
    assert getattr(QRX.Attr, name) == getattr(QRX.Param, name) == name
