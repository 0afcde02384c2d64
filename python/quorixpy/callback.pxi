# Callback where and what codes, and the map from library models to Python models.

# The callback entry point receives only the library's model handle: while a model
# solves with a callback, its handle's address maps to the Model here.
__modelmap = {}


class CallbackClass(object):
    """
    Callbacks: pass a function of two arguments, the model and the where code, to
    Model.optimize() or Model.computeIIS(). The solver calls it regularly during the
    solve; the where code says what the solver is doing:

      POLLING: polling; no queries are allowed
      PRESOLVE: in presolve
      SIMPLEX: in simplex
      MIP: in the MIP search
      MIPSOL: at a new incumbent solution
      MIPNODE: at a MIP node
      MESSAGE: printing a message
      BARRIER: in barrier
      MULTIOBJ: in multi-objective optimization
      IIS: in IIS computation

    Inside the function, model.cbGet(what) reads a progress value by a what code;
    each what code is valid at the where code of its prefix, RUNTIME and WORK at
    every where code:

      PRE_COLDEL: columns removed by presolve
      PRE_ROWDEL: rows removed by presolve
      PRE_SENCHG: constraint senses changed
      PRE_BNDCHG: bounds changed
      PRE_COECHG: coefficients changed
      SPX_ITRCNT: simplex iterations
      SPX_OBJVAL: current objective value
      SPX_PRIMINF: primal infeasibility
      SPX_DUALINF: dual infeasibility
      SPX_ISPERT: whether the model is perturbed
      BARRIER_ITRCNT: barrier iterations
      BARRIER_PRIMOBJ: primal objective of the iterate
      BARRIER_DUALOBJ: dual objective of the iterate
      BARRIER_PRIMINF: primal infeasibility of the iterate
      BARRIER_DUALINF: dual infeasibility of the iterate
      BARRIER_COMPL: complementarity violation of the iterate
      MIP_OBJBST: objective of the best solution found
      MIP_OBJBND: best objective bound
      MIP_NODCNT: nodes explored
      MIP_SOLCNT: solutions found
      MIP_CUTCNT: cuts added
      MIP_NODLFT: unexplored nodes
      MIP_ITRCNT: simplex iterations
      MIP_OPENSCENARIOS: scenarios still open in a multi-scenario model
      MIP_PHASE: solution phase (a QRX.PHASE_MIP_ value)
      MIPSOL_SOL: the new solution, one value per variable
      MIPSOL_OBJ: objective of the new solution
      MIPSOL_OBJBST: objective of the best solution found
      MIPSOL_OBJBND: best objective bound
      MIPSOL_NODCNT: nodes explored
      MIPSOL_SOLCNT: solutions found
      MIPSOL_OPENSCENARIOS: scenarios still open
      MIPSOL_PHASE: solution phase
      MIPNODE_STATUS: optimization status of the node relaxation
      MIPNODE_REL: node relaxation solution (a ray when it is unbounded)
      MIPNODE_OBJBST: objective of the best solution found
      MIPNODE_OBJBND: best objective bound
      MIPNODE_NODCNT: nodes explored
      MIPNODE_SOLCNT: solutions found
      MIPNODE_BRVAR: branching variable of the node
      MIPNODE_OPENSCENARIOS: scenarios still open
      MIPNODE_PHASE: solution phase
      MSG_STRING: the message text
      RUNTIME: elapsed run time
      WORK: elapsed work
      MULTIOBJ_OBJCNT: objectives optimized so far
      MULTIOBJ_SOLCNT: solutions found
      MULTIOBJ_SOL: a feasible solution, one value per variable
      IIS_CONSTRMIN: fewest constraints the IIS can have
      IIS_CONSTRMAX: most constraints the IIS can have
      IIS_CONSTRGUESS: estimated constraints in the IIS
      IIS_BOUNDMIN: fewest bounds the IIS can have
      IIS_BOUNDMAX: most bounds the IIS can have
      IIS_BOUNDGUESS: estimated bounds in the IIS

    Besides cbGet, a callback may call the model's cbGetSolution, cbGetNodeRel,
    cbSetSolution, cbUseSolution, cbCut, cbLazy, cbStopOneMultiObj, cbProceed and
    terminate methods.
    """

    POLLING = 0
    PRESOLVE = 1
    SIMPLEX = 2
    MIP = 3
    MIPSOL = 4
    MIPNODE = 5
    MESSAGE = 6
    BARRIER = 7
    MULTIOBJ = 8
    IIS = 9

    PRE_COLDEL = 1000
    PRE_ROWDEL = 1001
    PRE_SENCHG = 1002
    PRE_BNDCHG = 1003
    PRE_COECHG = 1004
    SPX_ITRCNT = 2000
    SPX_OBJVAL = 2001
    SPX_PRIMINF = 2002
    SPX_DUALINF = 2003
    SPX_ISPERT = 2004
    BARRIER_ITRCNT = 7001
    BARRIER_PRIMOBJ = 7002
    BARRIER_DUALOBJ = 7003
    BARRIER_PRIMINF = 7004
    BARRIER_DUALINF = 7005
    BARRIER_COMPL = 7006
    MIP_OBJBST = 3000
    MIP_OBJBND = 3001
    MIP_NODCNT = 3002
    MIP_SOLCNT = 3003
    MIP_CUTCNT = 3004
    MIP_NODLFT = 3005
    MIP_ITRCNT = 3006
    MIP_OPENSCENARIOS = 3007
    MIP_PHASE = 3008
    MIPSOL_SOL = 4001
    MIPSOL_OBJ = 4002
    MIPSOL_OBJBST = 4003
    MIPSOL_OBJBND = 4004
    MIPSOL_NODCNT = 4005
    MIPSOL_SOLCNT = 4006
    MIPSOL_OPENSCENARIOS = 4007
    MIPSOL_PHASE = 4008
    MIPNODE_STATUS = 5001
    MIPNODE_REL = 5002
    MIPNODE_OBJBST = 5003
    MIPNODE_OBJBND = 5004
    MIPNODE_NODCNT = 5005
    MIPNODE_SOLCNT = 5006
    MIPNODE_BRVAR = 5007
    MIPNODE_OPENSCENARIOS = 5008
    MIPNODE_PHASE = 5009
    MSG_STRING = 6001
    RUNTIME = 6002
    WORK = 6003
    MULTIOBJ_OBJCNT = 8001
    MULTIOBJ_SOLCNT = 8002
    MULTIOBJ_SOL = 8003
    IIS_CONSTRMIN = 9001
    IIS_CONSTRMAX = 9002
    IIS_CONSTRGUESS = 9003
    IIS_BOUNDMIN = 9004
    IIS_BOUNDMAX = 9005
    IIS_BOUNDGUESS = 9006

    def __init__(self, model, function):
        self.__cbfunc = function
        if isinstance(model, Model):
            self._n = model.getAttr("NumVars")
