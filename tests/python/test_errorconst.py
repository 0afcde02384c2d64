import quorixpy
from quorixpy import QRX


def test_error_codes():
    codes = [(n, v) for n, v in vars(quorixpy.ErrorConstClass).items() if not n.startswith("_")]
    assert len(codes) == 32
    assert codes[0] == ("OUT_OF_MEMORY", 10001) and codes[-1] == ("INTERNAL", 20003)
    assert [v for _, v in codes] == sorted(v for _, v in codes)
    assert 10032 not in dict(codes).values()
    assert QRX.Error.NOT_IN_MODEL == 20001 and QRX.Error.TUNE_MODEL_TYPES == 10031
    assert quorixpy.ErrorConstClass.__doc__
    assert "__setattr__" not in vars(quorixpy.ErrorConstClass)
