# The parameter access object of a model (Model.Params).


class ParamClass(object):
    """
  Quorix parameters are used to control the optimization process.  They all
  have default values, but their values can be queried or modified through the
  Model.Params class (e.g., 'limit = model.Params.nodeLimit',
  'model.Params.MIPGap = 0.0').

  Parameters fall into the following categories:

  Termination: affect the termination of an optimize() call
    BarIterLimit: limits the number of barrier iterations performed
    BestBdStop: stop when the best bound reaches this value
    BestObjStop: stop when a solution at least this good is found
    Cutoff: prune solutions that are not better than this value
    IterationLimit: limits the number of simplex iterations performed
    MemLimit: limits the memory the solver may allocate (GB)
    NodeLimit: limits the number of MIP nodes explored
    SolutionLimit: limits the number of feasible solutions found
    TimeLimit: limits the total time expended (in seconds)
    WorkLimit: limits the total work expended (in work units)

  Tolerances: control the allowable feasibility or optimality violations
    BarConvTol: barrier convergence tolerance
    BarQCPConvTol: barrier QCP convergence tolerance
    FeasibilityTol: primal feasibility tolerance
    IntFeasTol: integer feasibility tolerance
    MarkowitzTol: threshold pivoting tolerance
    MIPGap: relative MIP optimality gap
    MIPGapAbs: absolute MIP optimality gap
    OptimalityTol: dual feasibility tolerance
    PSDTol: positive semi-definite tolerance

  Simplex: affect the simplex algorithms
    InfUnbdInfo: generate additional information for infeasible or unbounded
                 models
    LPWarmStart: warm start usage in simplex
    NormAdjust: simplex pricing norm
    ObjScale: objective scaling
    PerturbValue: simplex perturbation magnitude
    Quad: quad precision computation in simplex
    ScaleFlag: model scaling
    Sifting: sifting within dual simplex
    SiftMethod: LP method used to solve sifting sub-problems
    SimplexPricing: simplex pricing strategy

  Barrier: affect the barrier algorithms
    BarCorrectors: central correction limit
    BarHomogeneous: barrier homogeneous algorithm
    BarOrder: barrier ordering algorithm
    Crossover: barrier crossover strategy
    CrossoverBasis: crossover initial basis construction strategy
    QCPDual: compute dual variables for QCP models

  MIP: affect the MIP algorithms
    BranchDir: branch direction preference
    ConcurrentJobs: enables distributed concurrent solver
    ConcurrentMIP: enables concurrent MIP solver
    DegenMoves: degenerate simplex moves
    Disconnected: disconnected component strategy
    Heuristics: time spent in feasibility heuristics
    ImproveStartGap: gap at which to switch to solution improvement
    ImproveStartNodes: node count at which to switch to solution improvement
    ImproveStartTime: time at which to switch to solution improvement
    IntegralityFocus: set integrality focus
    MinRelNodes: minimum relaxation heuristic control
    MIPFocus: set the focus of the MIP solver
    MIQCPMethod: method used to solve MIQCP models
    NLPHeur: controls the NLP heuristic for non-convex quadratic models
    NodefileDir: directory for MIP node files
    NodefileStart: memory threshold for writing MIP tree nodes to disk
    NodeMethod: method used to solve MIP node relaxations
    NonConvex: control how to deal with non-convex quadratic programs
    NoRelHeurTime: limits the time spent in the no relaxation heuristic
    NoRelHeurWork: limits the work spent in the no relaxation heuristic
    PartitionPlace: controls when the partition heuristic runs
    PumpPasses: feasibility pump heuristic control
    RINS: RINS heuristic
    SolFiles: location to store intermediate solution files
    SolutionNumber: sub-optimal MIP solution retrieval
    StartNodeLimit: node limit for MIP start sub-MIP
    StartNumber: number of the MIP start to work on
    SubMIPNodes: nodes explored by sub-MIP heuristics
    Symmetry: symmetry detection
    VarBranch: branch variable selection strategy
    ZeroObjNodes: zero objective heuristic control

  Presolve: affect the presolve algorithms
    AggFill: allowed fill during presolve aggregation
    Aggregate: presolve aggregation control
    DualReductions: disables dual reductions in presolve
    PreCrush: allows presolve to translate constraints on the original model
    PreDepRow: presolve dependent row reduction
    PreDual: presolve dualization
    PreMIQCPForm: format of presolved MIQCP model
    PrePasses: passes performed by presolve
    PreQLinearize: presolve Q matrix linearization
    Presolve: presolve level
    PreSOS1BigM: big-M for SOS1 to binary reformulation
    PreSOS1Encoding: encoding used for SOS1 reformulation
    PreSOS2BigM: big-M for SOS2 to binary reformulation
    PreSOS2Encoding: encoding used for SOS2 reformulation
    PreSparsify: presolve sparsify reduction

  Tuning: affect the operation of the tuning tool
    TuneCleanup: enables a tuning cleanup phase
    TuneCriterion: tuning criterion
    TuneJobs: distributed tuning job count
    TuneMetric: method for aggregating tuning results
    TuneOutput: tuning output level
    TuneResults: number of improved parameter sets returned
    TuneTargetMIPGap: a target gap to be reached
    TuneTargetTime: a target runtime in seconds to be reached
    TuneTimeLimit: time limit for tuning
    TuneTrials: tuning trials

  Multiple solutions: determines how the MIP search looks for solutions
    PoolGap: relative gap for solutions in pool
    PoolGapAbs: absolute gap for solutions in pool
    PoolSearchMode: how the search for solutions for the pool is done
    PoolSolutions: number of solutions to keep in pool

  MIP cuts: affect the generation of MIP cutting planes
    BQPCuts: BQP cut generation
    CliqueCuts: clique cut generation
    CoverCuts: cover cut generation
    CutAggPasses: constraint aggregation passes performed during cut generation
    CutPasses: root cutting plane pass limit
    Cuts: global cut generation control
    FlowCoverCuts: flow cover cut generation
    FlowPathCuts: flow path cut generation
    GomoryPasses: root Gomory cut pass limit
    GUBCoverCuts: GUB cover cut generation
    ImpliedCuts: implied bound cut generation
    InfProofCuts: infeasibility proof cut generation
    LiftProjectCuts: lift-and-project cut generation
    MIPSepCuts: MIP separation cut generation
    MIRCuts: MIR cut generation
    ModKCuts: mod-k cut generation
    NetworkCuts: network cut generation
    ProjImpliedCuts: projected implied bound cut generation
    PSDCuts: PSD cut generation
    RelaxLiftCuts: relax-and-lift cut generation
    RLTCuts: RLT cut generation
    StrongCGCuts: strong-CG cut generation
    SubMIPCuts: sub-MIP cut generation
    ZeroHalfCuts: zero-half cut generation

  Distributed algorithms: used for distributed optimization
    WorkerPassword: password for distributed worker cluster
    WorkerPool: server pool for distributed workers

  Cloud: parameters used for cloud-based optimization
    CloudAccessID: Nimbral Cloud access ID
    CloudPool: Nimbral Cloud pool
    CloudSecretKey: Nimbral Cloud secret key

  Compute Server and Cluster Manager: used for optimization with Remote Services
    ComputeServer: name of a node in the Remote Services cluster
    CSAPIAccessID: access ID for the Cluster Manager API
    CSAPISecret: secret for the Cluster Manager API
    CSAppName: application name of the jobs
    CSAuthToken: token for the Cluster Manager
    CSBatchMode: controls batch mode
    CSClientLog: turns logging on or off
    CSGroup: group placement request for the cluster
    CSIdleTimeout: idle time before a job is killed
    CSManager: URL of the Cluster Manager
    CSPriority: job priority for Remote Services jobs
    CSQueueTimeout: queue timeout for new jobs
    CSRouter: router node for Remote Services cluster
    CSTLSInsecure: use insecure mode in Transport Layer Security
    ServerPassword: client password for the Remote Services cluster
    ServerTimeout: network timeout interval
    UserName: Cluster Manager user name

  Other:
    DisplayInterval: frequency at which log lines are printed (in seconds)
    FeasRelaxBigM: big-M value for feasibility relaxations
    FuncMaxVal: maximum value for x and y variables of function constraints
    FuncPieceError: error allowed for piecewise-linear approximation
    FuncPieceLength: piece length for piecewise-linear approximation
    FuncPieceRatio: controls whether the approximation is an under- or
                    overestimate
    FuncPieces: sets the strategy for piecewise-linear approximation
    IgnoreNames: indicates whether to ignore names provided by users
    IISMethod: method for computing an IIS
    JSONSolDetail: controls the level of detail of JSON solution files
    LazyConstraints: programs that add lazy constraints must set this to 1
    LogFile: log file name
    LogToConsole: console logging
    Method: algorithm used to solve continuous models
    MultiObjMethod: method used for multi-objective solves
    MultiObjPre: initial presolve level on multi-objective models
    NumericFocus: set the numerical focus
    ObjNumber: selects the objective index of multi-objectives
    OutputFlag: solver output control
    Record: enables API call recording
    ResultFile: result file written at the end of optimization
    ScenarioNumber: selects the scenario index of multi-scenario models
    Seed: modifies the random number seed
    Threads: number of parallel threads to use
    UpdateMode: changes the behavior of lazy updates

  For further information on any of these parameters, type
  paramHelp('paramname') (e.g., paramHelp("NodeLimit")).  Wildcards
  are also accepted for paramHelp().
  """

    def __init__(self, env):
        self.__env = env

    def __repr__(self):
        return "<quorixpy.ParamClass: " + self._getChangeList() + ">"

    def __dir__(self):
        names = set(dir(type(self)))
        names.update(self.__dict__.keys())
        names.update(str(name) for name in self.__env._paramlist("*"))
        return sorted(names)

    def __getattr__(self, name):
        # Looked up directly: before __init__ has run (copying, say) there is no
        # environment to ask, and asking through attribute access would recurse.
        env = self.__dict__.get("_ParamClass__env")
        if env is None:
            raise AttributeError(name)
        info = env._getParamInfo(name)
        if info is None:
            raise AttributeError("No parameter named '{}'".format(name))
        return info[2]

    def __setattr__(self, name, value):
        if name[0] == "_":
            self.__dict__[name] = value
        else:
            self.__env.setParam(name, value)

    def _getChangeList(self):
        cdef unsigned int flags
        changes = []
        for name in self.__env._paramlist("*"):
            info = self.__env._getParamInfo(name)
            if info is None:
                continue
            flags = info[6]
            if info[2] != info[5] and not flags & 0x10:
                # Secret values (passwords, keys) are never shown.
                if flags & 0x20:
                    changes.append((name, "(user-defined)"))
                else:
                    changes.append((name, info[2]))
        if not changes:
            return "No parameter changes"
        return "Parameter changes: " + ", ".join(
            name + "=" + str(value) for name, value in changes)
