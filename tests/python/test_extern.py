import sys

import pytest

import handles_probe
import quorixpy

to_bytes = getattr(quorixpy, "__stringtobytes")
to_string = getattr(quorixpy, "__bytestostring")


class Name(bytes):
    pass


@pytest.mark.parametrize("value, expected", [
    ("abc", b"abc"),
    ("", b""),
    ("Zürich €", "Zürich €".encode("utf-8")),
])
def test_text_goes_to_the_library_as_utf8(value, expected):
    assert to_bytes(value) == expected
    assert type(to_bytes(value)) is bytes


@pytest.mark.parametrize("value", [b"abc", b"", Name(b"x\xff")])
def test_bytes_go_to_the_library_as_they_are(value):
    assert to_bytes(value) is value


@pytest.mark.parametrize("value, error", [
    (None, AttributeError),
    (5, AttributeError),
    ("\ud800", UnicodeEncodeError),
])
def test_text_that_cannot_be_encoded(value, error):
    with pytest.raises(error):
        to_bytes(value)


@pytest.mark.parametrize("value, expected", [
    (b"abc", "abc"),
    ("Zürich".encode("utf-8"), "Zürich"),
    (Name(b"sub"), "sub"),
])
def test_library_text_decodes_as_utf8(value, expected):
    assert to_string(value) == expected


@pytest.mark.parametrize("value", ["abc", None, 5])
def test_anything_but_bytes_comes_back_unchanged(value):
    assert to_string(value) is value


def test_decoding_is_strict():
    with pytest.raises(UnicodeDecodeError):
        to_string(b"\xff")


@pytest.mark.parametrize("function", [to_bytes, to_string])
def test_text_helpers_take_one_positional_argument(function):
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__module__ == "quorixpy"
    with pytest.raises(TypeError):
        function()
    with pytest.raises(TypeError):
        function(b"a", b"b")
    with pytest.raises(TypeError):
        function(string_in=b"a")


def test_null_handle_is_none_both_ways():
    assert handles_probe.wrap(0) is None
    assert handles_probe.unwrap(None) == 0


def test_capsule_holds_the_handle_it_was_made_with():
    first = handles_probe.wrap(0x1234560)
    second = handles_probe.wrap(0x1234560)
    assert type(first).__name__ == "PyCapsule"
    assert first is not second
    assert handles_probe.unwrap(first) == handles_probe.unwrap(second) == 0x1234560
    del first
    assert handles_probe.unwrap(second) == 0x1234560


@pytest.mark.parametrize("holder", [5, "a text", "named capsule"])
def test_anything_but_a_nameless_capsule_unwraps_to_null(library, monkeypatch, capsys, holder):
    if holder == "named capsule":
        holder = library.capsule(0x1234560, b"quorixpy.env")
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    assert handles_probe.unwrap(holder) == 0
    assert [r.object for r in reports] == ["handles_probe.__ptr"]
    assert isinstance(reports[0].exc_value, ValueError)
    assert "ValueError: PyCapsule_GetPointer called with" in capsys.readouterr().err
