# Matrix constraints.

class MConstr(object):
    pass
