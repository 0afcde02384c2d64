# Matrix quadratic expressions. The class exists so that the linear expression's
# operators can tell a matrix operand apart; its members come with the matrix interface.


class MQuadExpr(object):
    pass
