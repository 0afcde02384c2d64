# Matrix linear expressions. The class exists so that the linear expression's operators
# can hand a matrix operand over; its members come with the matrix interface.


class MLinExpr(object):
    pass
