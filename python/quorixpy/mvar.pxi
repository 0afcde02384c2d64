# Matrix variables.

class MVar(object):
    pass
