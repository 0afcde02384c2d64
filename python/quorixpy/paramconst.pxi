# Parameter name constants (QRX.Param): each holds the name of one parameter, and the
# instance refuses assignments.


class ParamConstClass(object):
    """
    Parameter names. Every parameter has a default value; change it with setParam
    and query it with getParamInfo, of the module, of an environment or of a model.
    The parameters by category:

    Termination:
      BarIterLimit    barrier iteration limit
      Cutoff          stop when the objective cannot beat this value
      IterationLimit  simplex iteration limit
      MemLimit        memory limit, in GB
      NodeLimit       MIP node limit
      SolutionLimit   MIP solution limit
      TimeLimit       time limit, in seconds
      WorkLimit       work limit, in work units
      BestObjStop     stop when an objective this good is found
      BestBdStop      stop when the bound reaches this value

    Tolerances:
      BarConvTol      barrier convergence tolerance
      BarQCPConvTol   barrier convergence tolerance for QCP models
      FeasibilityTol  primal feasibility tolerance
      IntFeasTol      integer feasibility tolerance
      MarkowitzTol    threshold pivoting tolerance
      MIPGap          relative MIP optimality gap
      MIPGapAbs       absolute MIP optimality gap
      OptimalityTol   dual feasibility tolerance
      PSDTol          positive semi-definite tolerance

    Simplex:
      InfUnbdInfo     compute extra information on infeasible or unbounded models
      LPWarmStart     use of warm starts
      NormAdjust      simplex pricing norm
      ObjScale        objective scaling
      PerturbValue    simplex perturbation magnitude
      Quad            quad precision computation in simplex
      ScaleFlag       model scaling
      Sifting         sifting within dual simplex
      SiftMethod      method for the sifting sub-problems
      SimplexPricing  simplex pricing strategy

    Barrier:
      BarCorrectors   central correction limit
      BarHomogeneous  barrier homogeneous algorithm
      BarOrder        barrier ordering algorithm
      Crossover       barrier crossover strategy
      CrossoverBasis  crossover initial basis construction
      QCPDual         compute duals of QCP models

    MIP:
      BranchDir           branch direction preference
      DegenMoves          degenerate simplex moves
      ConcurrentJobs      distributed concurrent optimizer job count
      ConcurrentMIP       number of concurrent MIP solves
      Disconnected        disconnected component strategy
      DistributedMIPJobs  distributed MIP job count
      Heuristics          share of time for heuristics
      ImproveStartGap     gap at which to switch to improving solutions
      ImproveStartNodes   node count at which to switch to improving solutions
      ImproveStartTime    time at which to switch to improving solutions
      MinRelNodes         minimum relaxation heuristic node count
      MIPFocus            MIP solution strategy
      MIQCPMethod         method for MIQCP models
      NLPHeur             nonlinear heuristic
      NodefileDir         directory for node files
      NodefileStart       memory at which nodes go to files
      NodeMethod          method for node relaxations
      NonConvex           strategy for nonconvex quadratic models
      NoRelHeurTime       time for the no-relaxation heuristic
      NoRelHeurWork       work for the no-relaxation heuristic
      PartitionPlace      when the partition heuristic runs
      PumpPasses          feasibility pump passes
      RINS                RINS heuristic frequency
      SolFiles            file name stem for intermediate solutions
      SolutionNumber      selects a pool solution
      SubMIPNodes         nodes explored by sub-MIP heuristics
      Symmetry            symmetry detection
      VarBranch           branching variable selection
      ZeroObjNodes        zero objective heuristic node count

    Tuning:
      TuneCriterion     tuning criterion
      TuneJobs          distributed tuning job count
      TuneMetric        how runs of one setting are combined
      TuneOutput        tuning output level
      TuneResults       number of improved settings to keep
      TuneTimeLimit     tuning time limit
      TuneTrials        runs of each setting
      TuneCleanup       share of tuning time for clean-up
      TuneTargetMIPGap  MIP gap target of tuning
      TuneTargetTime    time target of tuning

    Multiple solutions:
      PoolSearchMode  how the solution pool is searched
      PoolSolutions   number of solutions to keep
      PoolGap         relative gap of kept solutions
      PoolGapAbs      absolute gap of kept solutions

    MIP cuts:
      BQPCuts          BQP cut generation
      Cuts             global cut generation
      CliqueCuts       clique cut generation
      CoverCuts        cover cut generation
      FlowCoverCuts    flow cover cut generation
      FlowPathCuts     flow path cut generation
      GUBCoverCuts     GUB cover cut generation
      ImpliedCuts      implied bound cut generation
      InfProofCuts     infeasibility proof cut generation
      MIPSepCuts       MIP separation cut generation
      MIRCuts          MIR cut generation
      ModKCuts         mod-k cut generation
      NetworkCuts      network cut generation
      ProjImpliedCuts  projected implied bound cut generation
      PSDCuts          PSD cut generation
      LiftProjectCuts  lift-and-project cut generation
      RelaxLiftCuts    relax-and-lift cut generation
      RLTCuts          RLT cut generation
      StrongCGCuts     strong Chvatal-Gomory cut generation
      SubMIPCuts       sub-MIP cut generation
      ZeroHalfCuts     zero-half cut generation
      CutAggPasses     constraint aggregation passes in cut generation
      CutPasses        root cutting plane passes
      GomoryPasses     root Gomory cut passes

    Distributed work, cloud and remote services:
      WorkerPassword  password of the distributed worker pool
      WorkerPool      distributed worker pool
      ComputeServer   compute server name
      ServerPassword  compute server password
      ServerTimeout   compute server connection timeout
      CSRouter        compute server router
      CSGroup         compute server group
      CSPriority      compute server job priority
      CSQueueTimeout  compute server queue timeout
      CSTLSInsecure   skip TLS certificate checks
      CSAppName       application name for the cluster manager
      CSClientLog     client-side log level
      CSIdleTimeout   idle timeout of the compute server job
      CloudAccessID   cloud access identifier
      CloudSecretKey  cloud secret key
      CloudPool       cloud machine pool
      CloudHost       cloud service host
      JobID           identifier of a remote job
      CSAPIAccessID   cluster manager API access identifier
      CSAPISecret     cluster manager API secret
      CSAuthToken     cluster manager authentication token
      CSBatchMode     batch mode of the cluster manager
      CSManager       cluster manager address
      UserName        user name for the cluster manager

    Presolve and other parameters:
      AggFill           fill allowed by presolve aggregation
      Aggregate         presolve aggregation
      DisplayInterval   seconds between progress lines
      DualReductions    dual reductions in presolve
      FeasRelaxBigM     big-M of the feasibility relaxation
      FuncPieceError    error allowed in function approximations
      FuncPieceLength   piece length of function approximations
      FuncPieceRatio    where approximations lie relative to the function
      FuncPieces        how function approximations are chosen
      FuncMaxVal        largest value of function arguments and results
      IISMethod         IIS method
      IntegralityFocus  integrality focus
      JSONSolDetail     detail of JSON solution files
      LazyConstraints   the model uses lazy constraints
      LogFile           log file name
      LogToConsole      log to the console
      Method            algorithm for continuous models
      NumericFocus      numerical focus
      MultiObjMethod    method for the later multi-objective passes
      MultiObjPre       presolve of multi-objective models
      IgnoreNames       ignore names of model elements
      ObjNumber         selects an objective of a multi-objective model
      OutputFlag        solver output
      PreCrush          presolve keeps constraints usable for user cuts
      PreDepRow         presolve dependent row reduction
      PreDual           presolve forms the dual
      PrePasses         presolve pass limit
      PreQLinearize     presolve linearization of quadratic terms
      Presolve          presolve level
      PreSOS1BigM       big-M for SOS1 reformulation
      PreSOS1Encoding   encoding of SOS1 reformulation
      PreSOS2BigM       big-M for SOS2 reformulation
      PreSOS2Encoding   encoding of SOS2 reformulation
      PreSparsify       presolve sparsification
      PreMIQCPForm      form of the presolved MIQCP
      Record            record interface calls
      ResultFile        file written after optimization
      ScenarioNumber    selects a scenario of a multi-scenario model
      Seed              random number seed
      StartNodeLimit    node limit for completing a MIP start
      StartNumber       selects a MIP start
      Threads           number of threads
      UpdateMode        how new model elements can be used

    A parameter is named either by a constant of this class (QRX.Param.TimeLimit)
    or by its name as a string; in a string, case is ignored and the wildcards *
    and ? may stand ("timelimit", "Time*"). paramHelp("name") gives the help of one
    parameter.
    """

    def __setattr__(self, name, value):
        raise QuorixError(0, "Modifying Quorix parameter constant not allowed")

    BarIterLimit = "BarIterLimit"
    Cutoff = "Cutoff"
    IterationLimit = "IterationLimit"
    MemLimit = "MemLimit"
    NodeLimit = "NodeLimit"
    SolutionLimit = "SolutionLimit"
    TimeLimit = "TimeLimit"
    WorkLimit = "WorkLimit"
    BestObjStop = "BestObjStop"
    BestBdStop = "BestBdStop"
    BarConvTol = "BarConvTol"
    BarQCPConvTol = "BarQCPConvTol"
    FeasibilityTol = "FeasibilityTol"
    IntFeasTol = "IntFeasTol"
    MarkowitzTol = "MarkowitzTol"
    MIPGap = "MIPGap"
    MIPGapAbs = "MIPGapAbs"
    OptimalityTol = "OptimalityTol"
    PSDTol = "PSDTol"
    InfUnbdInfo = "InfUnbdInfo"
    LPWarmStart = "LPWarmStart"
    NormAdjust = "NormAdjust"
    ObjScale = "ObjScale"
    PerturbValue = "PerturbValue"
    Quad = "Quad"
    ScaleFlag = "ScaleFlag"
    Sifting = "Sifting"
    SiftMethod = "SiftMethod"
    SimplexPricing = "SimplexPricing"
    BarCorrectors = "BarCorrectors"
    BarHomogeneous = "BarHomogeneous"
    BarOrder = "BarOrder"
    Crossover = "Crossover"
    CrossoverBasis = "CrossoverBasis"
    QCPDual = "QCPDual"
    BranchDir = "BranchDir"
    DegenMoves = "DegenMoves"
    ConcurrentJobs = "ConcurrentJobs"
    ConcurrentMIP = "ConcurrentMIP"
    Disconnected = "Disconnected"
    DistributedMIPJobs = "DistributedMIPJobs"
    Heuristics = "Heuristics"
    ImproveStartGap = "ImproveStartGap"
    ImproveStartNodes = "ImproveStartNodes"
    ImproveStartTime = "ImproveStartTime"
    MinRelNodes = "MinRelNodes"
    MIPFocus = "MIPFocus"
    MIQCPMethod = "MIQCPMethod"
    NLPHeur = "NLPHeur"
    NodefileDir = "NodefileDir"
    NodefileStart = "NodefileStart"
    NodeMethod = "NodeMethod"
    NonConvex = "NonConvex"
    NoRelHeurTime = "NoRelHeurTime"
    NoRelHeurWork = "NoRelHeurWork"
    PartitionPlace = "PartitionPlace"
    PumpPasses = "PumpPasses"
    RINS = "RINS"
    SolFiles = "SolFiles"
    SolutionNumber = "SolutionNumber"
    SubMIPNodes = "SubMIPNodes"
    Symmetry = "Symmetry"
    VarBranch = "VarBranch"
    ZeroObjNodes = "ZeroObjNodes"
    TuneCriterion = "TuneCriterion"
    TuneJobs = "TuneJobs"
    TuneMetric = "TuneMetric"
    TuneOutput = "TuneOutput"
    TuneResults = "TuneResults"
    TuneTimeLimit = "TuneTimeLimit"
    TuneTrials = "TuneTrials"
    TuneCleanup = "TuneCleanup"
    TuneTargetMIPGap = "TuneTargetMIPGap"
    TuneTargetTime = "TuneTargetTime"
    PoolSearchMode = "PoolSearchMode"
    PoolSolutions = "PoolSolutions"
    PoolGap = "PoolGap"
    PoolGapAbs = "PoolGapAbs"
    BQPCuts = "BQPCuts"
    Cuts = "Cuts"
    CliqueCuts = "CliqueCuts"
    CoverCuts = "CoverCuts"
    FlowCoverCuts = "FlowCoverCuts"
    FlowPathCuts = "FlowPathCuts"
    GUBCoverCuts = "GUBCoverCuts"
    ImpliedCuts = "ImpliedCuts"
    InfProofCuts = "InfProofCuts"
    MIPSepCuts = "MIPSepCuts"
    MIRCuts = "MIRCuts"
    ModKCuts = "ModKCuts"
    NetworkCuts = "NetworkCuts"
    ProjImpliedCuts = "ProjImpliedCuts"
    PSDCuts = "PSDCuts"
    LiftProjectCuts = "LiftProjectCuts"
    RelaxLiftCuts = "RelaxLiftCuts"
    RLTCuts = "RLTCuts"
    StrongCGCuts = "StrongCGCuts"
    SubMIPCuts = "SubMIPCuts"
    ZeroHalfCuts = "ZeroHalfCuts"
    CutAggPasses = "CutAggPasses"
    CutPasses = "CutPasses"
    GomoryPasses = "GomoryPasses"
    WorkerPassword = "WorkerPassword"
    WorkerPool = "WorkerPool"
    ComputeServer = "ComputeServer"
    ServerPassword = "ServerPassword"
    ServerTimeout = "ServerTimeout"
    CSRouter = "CSRouter"
    CSGroup = "CSGroup"
    CSPriority = "CSPriority"
    CSQueueTimeout = "CSQueueTimeout"
    CSTLSInsecure = "CSTLSInsecure"
    CSAppName = "CSAppName"
    CSClientLog = "CSClientLog"
    CSIdleTimeout = "CSIdleTimeout"
    CloudAccessID = "CloudAccessID"
    CloudSecretKey = "CloudSecretKey"
    CloudPool = "CloudPool"
    CloudHost = "CloudHost"
    JobID = "JobID"
    CSAPIAccessID = "CSAPIAccessID"
    CSAPISecret = "CSAPISecret"
    CSAuthToken = "CSAuthToken"
    CSBatchMode = "CSBatchMode"
    CSManager = "CSManager"
    UserName = "UserName"
    AggFill = "AggFill"
    Aggregate = "Aggregate"
    DisplayInterval = "DisplayInterval"
    DualReductions = "DualReductions"
    FeasRelaxBigM = "FeasRelaxBigM"
    FuncPieceError = "FuncPieceError"
    FuncPieceLength = "FuncPieceLength"
    FuncPieceRatio = "FuncPieceRatio"
    FuncPieces = "FuncPieces"
    FuncMaxVal = "FuncMaxVal"
    IISMethod = "IISMethod"
    IntegralityFocus = "IntegralityFocus"
    JSONSolDetail = "JSONSolDetail"
    LazyConstraints = "LazyConstraints"
    LogFile = "LogFile"
    LogToConsole = "LogToConsole"
    Method = "Method"
    NumericFocus = "NumericFocus"
    MultiObjMethod = "MultiObjMethod"
    MultiObjPre = "MultiObjPre"
    IgnoreNames = "IgnoreNames"
    ObjNumber = "ObjNumber"
    OutputFlag = "OutputFlag"
    PreCrush = "PreCrush"
    PreDepRow = "PreDepRow"
    PreDual = "PreDual"
    PrePasses = "PrePasses"
    PreQLinearize = "PreQLinearize"
    Presolve = "Presolve"
    PreSOS1BigM = "PreSOS1BigM"
    PreSOS1Encoding = "PreSOS1Encoding"
    PreSOS2BigM = "PreSOS2BigM"
    PreSOS2Encoding = "PreSOS2Encoding"
    PreSparsify = "PreSparsify"
    PreMIQCPForm = "PreMIQCPForm"
    Record = "Record"
    ResultFile = "ResultFile"
    ScenarioNumber = "ScenarioNumber"
    Seed = "Seed"
    StartNodeLimit = "StartNodeLimit"
    StartNumber = "StartNumber"
    Threads = "Threads"
    UpdateMode = "UpdateMode"
