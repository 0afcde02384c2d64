import ctypes

import pytest

import quorixpy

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
