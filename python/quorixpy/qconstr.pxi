# Quadratic constraint handles.

class QConstr(object):
    pass
