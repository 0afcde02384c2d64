import quorixpy
from quorixpy import QRX


def test_status_codes_run_from_one_without_gaps():
    codes = [(n, v) for n, v in vars(quorixpy.StatusConstClass).items() if not n.startswith("_")]
    assert [v for _, v in codes] == list(range(1, 17))
    assert codes[0] == ("LOADED", 1) and codes[-1] == ("WORK_LIMIT", 16)
    assert QRX.status is QRX.Status
    assert QRX.Status.OPTIMAL == 2 and QRX.Status.NUMERIC == 12 != QRX.Error.NUMERIC
