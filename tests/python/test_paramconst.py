import pytest

import quorixpy
from quorixpy import QRX


def test_every_parameter_name_is_its_own_value():
    names = [(n, v) for n, v in vars(quorixpy.ParamConstClass).items() if not n.startswith("_")]
    assert len(names) == 169
    assert names[0][0] == "BarIterLimit" and names[-1][0] == "UpdateMode"
    assert all(name == value for name, value in names)


def test_guard_precedes_the_constants():
    members = [n for n in vars(quorixpy.ParamConstClass) if n not in ("__module__", "__doc__")]
    assert members[:2] == ["__setattr__", "BarIterLimit"]
    assert "paramHelp" in quorixpy.ParamConstClass.__doc__


@pytest.mark.parametrize("name", ["TimeLimit", "RINS", "PreSOS1BigM", "UserName", "MIPGap",
                                  "CSTLSInsecure", "GomoryPasses"])
def test_names_read_through_the_qrx_instance(name):
    assert getattr(QRX.Param, name) == getattr(QRX.param, name) == name


def test_lookup_is_case_sensitive():
    with pytest.raises(AttributeError):
        QRX.Param.threads
