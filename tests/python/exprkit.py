"""Readers for the expression tests: terms as plain tuples, and the lazy chain seen
through the garbage collector, which visits an expression's object fields."""

import gc

from quorixpy import LinExpr, QuadExpr


def linear(expr):
    """(constant, [(coefficient, handle)]) of a LinExpr."""
    return expr.getConstant(), [(expr.getCoeff(i), expr.getVar(i)) for i in range(expr.size())]


def quadratic(expr):
    """[(coefficient, first handle, second handle)] of a QuadExpr."""
    return [(expr.getCoeff(i), expr.getVar1(i), expr.getVar2(i)) for i in range(expr.size())]


def chain(expr):
    """(own coefficient count, next node or None) of an expression, read without
    collapsing it: its first list field is its coefficient list."""
    fields = gc.get_referents(expr)
    lists = [f for f in fields if type(f) is list]
    nodes = [f for f in fields if isinstance(f, (LinExpr, QuadExpr)) and f is not expr]
    if isinstance(expr, QuadExpr):
        # The linear part comes first among the fields; a node is the other QuadExpr.
        nodes = [f for f in nodes if isinstance(f, QuadExpr)]
    return len(lists[0]), (nodes[0] if nodes else None)
