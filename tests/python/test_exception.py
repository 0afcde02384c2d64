import ctypes
import sys

import pytest

import quorixpy
from quorixpy import QuorixError

MODEL_SIDE = ["Model", "Var", "Constr", "SOS", "QConstr", "MVar", "MConstr"]


def holder(class_name, **fields):
    """An instance of one of the module's classes with its handle fields set directly,
    as the class's own constructor would leave them."""
    cls = getattr(quorixpy, class_name)
    obj = cls.__new__(cls)
    for name, value in fields.items():
        object.__setattr__(obj, name, value)
    return obj


class Text(str):
    pass


def test_code_and_text():
    e = QuorixError(0, "Model has already been freed")
    assert e.errno == 0
    assert e.message == "Model has already been freed"
    assert str(e) == "Model has already been freed"
    assert e.args == (0, "Model has already been freed")
    assert isinstance(e, Exception)


def test_text_subclass_is_kept_as_given():
    text = Text("own text")
    assert QuorixError(-1, text).message is text


def test_keyword_form_leaves_the_argument_tuple_empty():
    e = QuorixError(errno=10003, argument="bad")
    assert (e.errno, e.message, e.args) == (10003, "bad", ())


def test_message_can_be_replaced():
    e = QuorixError(1, "first")
    e.message = "other"
    assert str(e) == "other"
    assert e._message == "other"
    e.errno = 2
    assert e.errno == 2


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((1,), {}),
    ((1, "a", "b"), {}),
    ((1,), {"message": "a"}),
    ((1, "a"), {"errno": 2}),
])
def test_constructor_takes_exactly_errno_and_argument(args, kwargs):
    with pytest.raises(TypeError):
        QuorixError(*args, **kwargs)


@pytest.mark.parametrize("argument", [5, None, [1], quorixpy.QRX.Attr])
def test_argument_of_no_known_kind_sets_no_message(argument):
    e = QuorixError(10001, argument)
    assert e.errno == 10001
    assert e.args == (10001, argument)
    with pytest.raises(AttributeError):
        str(e)


@pytest.mark.parametrize("class_name, text", [
    ("Env", "Failed to create environment"),
    ("Batch", "Failed to create batch request"),
])
def test_environment_holder_that_was_never_created(class_name, text):
    assert QuorixError(10001, holder(class_name, _cenv=None)).message == text


def test_environment_text_is_the_last_error_of_its_environment(library, env_handle):
    env = holder("Env", _cenv=library.capsule(env_handle))
    assert library.dll.QRXsetintparam(env_handle, b"NoSuchParameter", 1) == 10007
    text = library.dll.QRXgeterrormsg(env_handle).decode()
    assert "NoSuchParameter" in text
    e = QuorixError(10007, env)
    assert (e.errno, e.message, e.args) == (10007, text, (10007, env))
    # A successful call clears the text.
    assert library.dll.QRXsetintparam(env_handle, b"OutputFlag", 0) == 0
    assert QuorixError(10007, env).message == ""


def test_batch_text_comes_from_its_environment(library, env_handle):
    batch = holder("Batch", _cenv=library.capsule(env_handle))
    assert library.dll.QRXsetintparam(env_handle, b"NoSuchParameter", 1) == 10007
    assert QuorixError(10007, batch).message == library.dll.QRXgeterrormsg(env_handle).decode()


@pytest.mark.parametrize("class_name", MODEL_SIDE)
def test_model_side_text_is_the_last_error_of_the_model(library, model_handle, class_name):
    obj = holder(class_name, _cmodel=library.capsule(model_handle))
    value = ctypes.c_int()
    assert library.dll.QRXgetintattr(model_handle, b"NoSuchAttr", ctypes.byref(value)) == 10004
    text = library.dll.QRXgetmerrormsg(model_handle).decode()
    assert "NoSuchAttr" in text
    assert QuorixError(10004, obj).message == text


# A model or element whose model was disposed says so; an empty matrix object, which
# never had a model, gets the library's empty text.
@pytest.mark.parametrize("class_name", MODEL_SIDE)
def test_model_side_object_without_handle(class_name):
    text = "" if class_name.startswith("M") and class_name != "Model" else "Model has already been freed"
    assert QuorixError(10004, holder(class_name, _cmodel=None)).message == text


def test_handle_that_is_no_capsule_is_reported_and_gives_empty_text(monkeypatch, capsys):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    e = QuorixError(10004, holder("Model", _cmodel=5))
    assert e.message == ""
    assert [r.object for r in reports] == ["quorixpy.__ptr"]
    assert "ValueError" in capsys.readouterr().err


def test_class_shape():
    assert QuorixError.__bases__ == (Exception,)
    assert QuorixError.__module__ == "quorixpy"
    assert QuorixError.__doc__
    names = [n for n in vars(QuorixError) if not n.startswith("__") or n in ("__init__", "__str__")]
    assert names == ["_get_message", "_set_message", "message", "__init__", "__str__"]
    assert QuorixError.message.fdel is None and QuorixError.message.__doc__ is None
