# Optimization status constants (QRX.Status): read-only through the instance.


class StatusConstClass(object):
    """
    Optimization status codes, the values of a model's Status attribute:

      LOADED: model loaded, no solution information available
      OPTIMAL: solved to optimality within the tolerances
      INFEASIBLE: the model is infeasible
      INF_OR_UNBD: the model is infeasible or unbounded
      UNBOUNDED: the model is unbounded
      CUTOFF: the objective is worse than the given cutoff value
      ITERATION_LIMIT: stopped at the iteration limit
      NODE_LIMIT: stopped at the node limit
      TIME_LIMIT: stopped at the time limit
      SOLUTION_LIMIT: stopped at the solution limit
      INTERRUPTED: interrupted by the user
      NUMERIC: stopped by numerical difficulties
      SUBOPTIMAL: stopped with a sub-optimal solution
      INPROGRESS: an optimization is still running
      USER_OBJ_LIMIT: the objective limit set by the user was reached
      WORK_LIMIT: stopped at the work limit
    """

    def __setattr__(self, name, value):
        raise QuorixError(0, "Modifying Quorix status constant not allowed")

    LOADED = 1
    OPTIMAL = 2
    INFEASIBLE = 3
    INF_OR_UNBD = 4
    UNBOUNDED = 5
    CUTOFF = 6
    ITERATION_LIMIT = 7
    NODE_LIMIT = 8
    TIME_LIMIT = 9
    SOLUTION_LIMIT = 10
    INTERRUPTED = 11
    NUMERIC = 12
    SUBOPTIMAL = 13
    INPROGRESS = 14
    USER_OBJ_LIMIT = 15
    WORK_LIMIT = 16
