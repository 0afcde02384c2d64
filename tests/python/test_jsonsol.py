"""JSON solution text of the library, read with Python's json: names that need
escapes arrive intact, and loading our own file gives the same text back."""
import ctypes
import json

import pytest

NAMES = ['say "hi"', "back\\slash", "tab\there", "bell\x07new\nline", "caf\u00e9 \u03c0"]


def _dll(library):
    dll = library.dll
    dll.QRXaddvar.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                              ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_char,
                              ctypes.c_char_p]
    dll.QRXoptimize.argtypes = [ctypes.c_void_p]
    dll.QRXupdatemodel.argtypes = [ctypes.c_void_p]
    dll.QRXgetjsonsolution.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    dll.QRXloadjson.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    dll.QRXwrite.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    dll.QRXfree.argtypes = [ctypes.c_void_p]
    dll.QRXfree.restype = None
    return dll


def _take(dll, ptr):
    text = ctypes.string_at(ptr.value)
    dll.QRXfree(ptr)
    return text


@pytest.mark.parametrize("detail", [0, 1])
def test_names_with_escapes_parse(library, env_handle, model_handle, tmp_path, detail):
    dll = _dll(library)
    # maximise the sum of variables bounded by 1..5: every X is its bound
    for k, name in enumerate(NAMES):
        assert dll.QRXaddvar(model_handle, 0, None, None, -1.0, 0.0, float(k + 1), b"C",
                             name.encode("utf-8")) == 0
    assert dll.QRXsetintparam(env_handle, b"JSONSolDetail", detail) == 0
    assert dll.QRXoptimize(model_handle) == 0
    ptr = ctypes.c_void_p()
    assert dll.QRXgetjsonsolution(model_handle, ctypes.byref(ptr)) == 0
    raw = _take(dll, ptr)
    doc = json.loads(raw.decode("utf-8"))
    assert doc["SolutionInfo"]["Status"] == 2
    assert doc["SolutionInfo"]["ObjVal"] == -15
    assert [v["VarName"] for v in doc["Vars"]] == NAMES
    assert [v["X"] for v in doc["Vars"]] == [1, 2, 3, 4, 5]

    # Our own output is plain ASCII (UTF-8 names aside): without the UTF-8 name it
    # loads back unchanged.
    if detail == 1:
        return
    path = tmp_path / "s.json"
    assert dll.QRXwrite(model_handle, str(path).encode()) == 0
    assert path.read_bytes() == raw
    loaded = ctypes.c_void_p()
    assert dll.QRXloadjson(env_handle, str(path).encode(), ctypes.byref(loaded)) == 10003
    assert loaded.value is None
    assert library.dll.QRXgeterrormsg(env_handle) == b"File contain invalid character `U+00c3`"

    ascii_doc = raw.replace("caf\u00e9 \u03c0".encode("utf-8"), b"plain")
    path.write_bytes(ascii_doc)
    assert dll.QRXloadjson(env_handle, str(path).encode(), ctypes.byref(loaded)) == 0
    assert _take(dll, loaded) == ascii_doc
