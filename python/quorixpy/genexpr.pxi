# General expressions: the maximum, minimum, absolute value, logical and, logical or and
# norm of variables. They carry their arguments unchecked and define no arithmetic: their
# one use is as the right side of `var == expr`, which the model's addConstr turns into a
# general constraint through _addAsConstr; the model's methods validate the arguments.


def _special_gcargs_concat(*args):
    result = []
    for arg in args:
        try:
            if isinstance(arg, tupledict):
                arg = arg.values()
            result += arg
        except Exception:
            # Not a sequence (a Var, a number): one argument of its own.
            result.append(arg)
    return result


class GenExpr(object):
    """
    A general expression (max_, min_, abs_, and_, or_, norm), used in general
    constraints as the right side of an equality with a single variable:
    model.addConstr(z == max_(x, y)).
    """

    def __ne__(self, other):
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                          "General expressions can only be the right hand side part of an "
                          "assignment to a single variable")

    def __eq__(self, other):
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                          "General expressions can only be the right hand side part of an "
                          "assignment to a single variable")


class GenExprAbs(GenExpr):
    def __init__(self, argvar):
        self.argvar = argvar

    def __repr__(self):
        return "<quorix.GenExprAbs: ({:s})>".format(str(self.argvar))

    def _addAsConstr(self, model, resvar, name):
        return model.addGenConstrAbs(resvar, self.argvar, name)


def abs_(argvar):
    """The absolute value of argvar, as a general expression."""
    return GenExprAbs(argvar)


class GenExprAnd(GenExpr):
    def __init__(self, argvars):
        self.argvars = argvars

    def __repr__(self):
        return "<quorix.GenExprAnd: ({:s})>".format(str(self.argvars))

    def _addAsConstr(self, model, resvar, name):
        return model.addGenConstrAnd(resvar, self.argvars, name)


def and_(*args):
    """The logical and of the arguments, as a general expression."""
    return GenExprAnd(_special_gcargs_concat(*args))


all_ = and_


class GenExprOr(GenExpr):
    def __init__(self, argvars):
        self.argvars = argvars

    def __repr__(self):
        return "<quorix.GenExprOr: ({:s})>".format(str(self.argvars))

    def _addAsConstr(self, model, resvar, name):
        return model.addGenConstrOr(resvar, self.argvars, name)


def or_(*args):
    """The logical or of the arguments, as a general expression."""
    return GenExprOr(_special_gcargs_concat(*args))


any_ = or_


class GenExprMax(GenExpr):
    def __init__(self, argvars, constant):
        self.argvars = argvars
        self.constant = constant

    def __repr__(self):
        return "<quorix.GenExprMax: ({:s}), constant={:s}>".format(str(self.argvars),
                                                                  str(self.constant))

    def _addAsConstr(self, model, resvar, name):
        return model.addGenConstrMax(resvar, self.argvars, self.constant, name)


def max_(*args, constant=None):
    """The maximum of the arguments and the constant, as a general expression."""
    return GenExprMax(_special_gcargs_concat(*args), constant)


class GenExprMin(GenExpr):
    def __init__(self, argvars, constant):
        self.argvars = argvars
        self.constant = constant

    def __repr__(self):
        return "<quorix.GenExprMin: ({:s}), constant={:s}>".format(str(self.argvars),
                                                                  str(self.constant))

    def _addAsConstr(self, model, resvar, name):
        return model.addGenConstrMin(resvar, self.argvars, self.constant, name)


def min_(*args, constant=None):
    """The minimum of the arguments and the constant, as a general expression."""
    return GenExprMin(_special_gcargs_concat(*args), constant)


class GenExprNorm(GenExpr):
    def __init__(self, argvars, which):
        self.argvars = argvars
        self.which = which

    def __repr__(self):
        return "<quorix.GenExprNorm-{:s}: ({:s})>".format(str(self.which), str(self.argvars))

    def _addAsConstr(self, model, resvar, name):
        return model.addGenConstrNorm(resvar, self.argvars, self.which, name)


def norm(argvars, which):
    """The norm of kind which of the vector argvars, as a general expression."""
    return GenExprNorm(argvars, which)
