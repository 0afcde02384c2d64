import pytest

import quorixpy


@pytest.mark.parametrize("name", ["LinExpr", "QuadExpr"])
def test_expression_types_are_native_and_closed(name):
    cls = getattr(quorixpy, name)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "quorixpy")
    assert cls.__bases__ == (object,) and cls.__doc__ is None
    expr = cls()
    # No instance dictionary, no weak references, no fields visible from Python.
    with pytest.raises(AttributeError):
        expr.anything = 1
    with pytest.raises(TypeError):
        __import__("weakref").ref(expr)
    assert not hasattr(expr, "_coeffs")

    class Derived(cls):
        pass

    assert isinstance(Derived(), cls)
