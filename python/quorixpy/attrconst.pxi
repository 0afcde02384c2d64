# Attribute name constants (QRX.Attr): each holds the name of one attribute, and the
# instance refuses assignments.


class AttrConstClass(object):
    """
    Attribute names. Attributes are read, and some of them assigned, like ordinary
    attributes of the model and of its variables and constraints (model.ObjVal,
    x.LB = 0); capitalisation of attribute names is ignored there. Assigned values
    take effect at the next update or optimization. The attributes by category:

    General model attributes:
      NumConstrs           number of linear constraints
      NumVars              number of variables
      NumSOS               number of SOS constraints
      NumQConstrs          number of quadratic constraints
      NumGenConstrs        number of general constraints
      NumNZs               number of nonzero coefficients in the linear constraints
      DNumNZs              number of nonzero coefficients, as a double
      NumQNZs              number of nonzero quadratic objective terms
      NumQCNZs             number of nonzero terms in the quadratic constraints
      NumIntVars           number of integer variables, binaries included
      NumBinVars           number of binary variables
      NumPWLObjVars        number of variables with a piecewise-linear objective
      ModelName            name of the model
      ModelSense           objective sense: 1 minimize, -1 maximize
      ObjCon               constant of the objective
      IsMIP                1 when the model has integer elements
      IsQP                 1 when the objective is quadratic
      IsQCP                1 when the model has quadratic constraints
      IsMultiObj           1 when the model has several objectives
      IISMinimal           1 when the computed IIS is minimal
      Kappa                estimated condition number of the optimal basis
      KappaExact           exact condition number of the optimal basis
      MaxCoeff             largest constraint coefficient, in absolute value
      MinCoeff             smallest nonzero constraint coefficient, in absolute value
      MaxBound             largest finite variable bound, in absolute value
      MinBound             smallest nonzero variable bound, in absolute value
      MaxObjCoeff          largest linear objective coefficient, in absolute value
      MinObjCoeff          smallest nonzero linear objective coefficient, in absolute value
      MaxRHS               largest right-hand side, in absolute value
      MinRHS               smallest nonzero right-hand side, in absolute value
      MaxQCRHS             largest quadratic constraint right-hand side, in absolute value
      MinQCRHS             smallest nonzero quadratic constraint right-hand side
      MaxQCCoeff           largest quadratic coefficient of the quadratic constraints
      MinQCCoeff           smallest nonzero quadratic coefficient of the quadratic constraints
      MaxQCLCoeff          largest linear coefficient of the quadratic constraints
      MinQCLCoeff          smallest nonzero linear coefficient of the quadratic constraints
      MaxQObjCoeff         largest quadratic objective coefficient, in absolute value
      MinQObjCoeff         smallest nonzero quadratic objective coefficient
      ObjVal               objective value of the current solution
      ObjBound             best known bound on the optimal objective
      ObjBoundC            best known bound, before rounding for integral objectives
      PoolObjBound         bound on the objective of undiscovered pool solutions
      PoolObjVal           objective value of the selected pool solution
      MIPGap               relative gap between the incumbent and the bound
      Runtime              run time of the last optimization, in seconds
      Work                 work spent in the last optimization, in work units
      Status               optimization status
      SolCount             number of stored solutions
      IterCount            simplex iterations of the last optimization
      NodeCount            branch-and-cut nodes explored
      BarIterCount         barrier iterations of the last optimization
      FarkasProof          violation of the Farkas infeasibility proof
      NumStart             number of MIP starts
      TuneResultCount      number of improved parameter sets found by tuning
      Fingerprint          hash of the model data
      ConcurrentWinMethod  method that finished a concurrent solve first

    Variable attributes:
      LB              lower bound
      UB              upper bound
      Obj             linear objective coefficient
      VType           variable type (C, B, I, S or N)
      VarName         variable name
      X               value in the current solution
      RC              reduced cost
      Xn              value in the selected pool solution
      BarX            value in the best barrier iterate, before crossover
      Start           MIP start value
      VarHintVal      MIP hint value
      VarHintPri      priority of the MIP hint
      BranchPriority  branching priority
      Partition       partition number for the partition heuristic
      VBasis          basis status
      PWLObjCvx       1 when the piecewise-linear objective is convex
      PoolIgnore      1 to leave the variable out of solution pool comparisons
      IISLB           1 when the lower bound is in the IIS
      IISUB           1 when the upper bound is in the IIS
      IISLBForce      forces the lower bound into or out of the IIS
      IISUBForce      forces the upper bound into or out of the IIS
      SAObjLow        lowest objective coefficient keeping the basis optimal
      SAObjUp         highest objective coefficient keeping the basis optimal
      SALBLow         lowest lower bound keeping the basis optimal
      SALBUp          highest lower bound keeping the basis optimal
      SAUBLow         lowest upper bound keeping the basis optimal
      SAUBUp          highest upper bound keeping the basis optimal
      UnbdRay         unbounded ray
      PStart          primal start for the simplex
      PreFixVal       value fixed by presolve
      VarPreStat      status of the variable in the presolved model
      VTag            user tag written to JSON solutions

    Linear constraint attributes:
      Sense           constraint sense (<, > or =)
      RHS             right-hand side
      ConstrName      constraint name
      Pi              dual value
      Slack           slack in the current solution
      CBasis          basis status
      IISConstr       1 when the constraint is in the IIS
      IISConstrForce  forces the constraint into or out of the IIS
      SARHSLow        lowest right-hand side keeping the basis optimal
      SARHSUp         highest right-hand side keeping the basis optimal
      FarkasDual      Farkas dual of an infeasible model
      DStart          dual start for the simplex
      Lazy            lazy constraint setting
      CTag            user tag written to JSON solutions

    SOS attributes:
      IISSOS       1 when the SOS is in the IIS
      IISSOSForce  forces the SOS into or out of the IIS

    Quadratic constraint attributes:
      QCSense          constraint sense (<, > or =)
      QCRHS            right-hand side
      QCName           constraint name
      IISQConstr       1 when the constraint is in the IIS
      IISQConstrForce  forces the constraint into or out of the IIS
      QCPi             dual value
      QCSlack          slack in the current solution
      QCTag            user tag written to JSON solutions

    General constraint attributes:
      GenConstrType      kind of the general constraint
      GenConstrName      general constraint name
      IISGenConstr       1 when the constraint is in the IIS
      IISGenConstrForce  forces the constraint into or out of the IIS

    Piecewise-linear approximation of function constraints:
      FuncPieceError   largest error of the approximation
      FuncPieceLength  length of each piece
      FuncPieceRatio   share of the approximation below the function
      FuncPieces       how the approximation is chosen

    Solution quality:
      MaxVio                largest violation of the current solution
      BoundVio              largest bound violation
      BoundSVio             largest scaled bound violation
      BoundVioIndex         variable of the largest bound violation
      BoundSVioIndex        variable of the largest scaled bound violation
      BoundVioSum           sum of the bound violations
      BoundSVioSum          sum of the scaled bound violations
      ConstrVio             largest constraint violation
      ConstrSVio            largest scaled constraint violation
      ConstrVioIndex        constraint of the largest violation
      ConstrSVioIndex       constraint of the largest scaled violation
      ConstrVioSum          sum of the constraint violations
      ConstrSVioSum         sum of the scaled constraint violations
      ConstrResidual        largest constraint residual
      ConstrSResidual       largest scaled constraint residual
      ConstrResidualIndex   constraint of the largest residual
      ConstrSResidualIndex  constraint of the largest scaled residual
      ConstrResidualSum     sum of the constraint residuals
      ConstrSResidualSum    sum of the scaled constraint residuals
      DualVio               largest reduced-cost violation
      DualSVio              largest scaled reduced-cost violation
      DualVioIndex          variable or constraint of the largest dual violation
      DualSVioIndex         variable or constraint of the largest scaled dual violation
      DualVioSum            sum of the dual violations
      DualSVioSum           sum of the scaled dual violations
      DualResidual          largest dual residual
      DualSResidual         largest scaled dual residual
      DualResidualIndex     variable of the largest dual residual
      DualSResidualIndex    variable of the largest scaled dual residual
      DualResidualSum       sum of the dual residuals
      DualSResidualSum      sum of the scaled dual residuals
      ComplVio              largest complementarity violation
      ComplVioIndex         variable or constraint of the largest complementarity violation
      ComplVioSum           sum of the complementarity violations
      IntVio                largest integrality violation
      IntVioIndex           variable of the largest integrality violation
      IntVioSum             sum of the integrality violations

    Multiple objectives:
      ObjN          coefficients of objective ObjNumber
      ObjNCon       constant of objective ObjNumber
      ObjNPriority  priority of objective ObjNumber
      ObjNWeight    weight of objective ObjNumber
      ObjNRelTol    relative degradation allowed for objective ObjNumber
      ObjNAbsTol    absolute degradation allowed for objective ObjNumber
      ObjNVal       value of objective ObjNumber in the selected solution
      ObjNName      name of objective ObjNumber
      NumObj        number of objectives

    Multiple scenarios:
      ScenNLB        lower bound in scenario ScenarioNumber
      ScenNUB        upper bound in scenario ScenarioNumber
      ScenNObj       objective coefficient in scenario ScenarioNumber
      ScenNRHS       right-hand side in scenario ScenarioNumber
      ScenNName      name of scenario ScenarioNumber
      ScenNX         value in the solution of scenario ScenarioNumber
      ScenNObjBound  objective bound of scenario ScenarioNumber
      ScenNObjVal    objective value of scenario ScenarioNumber
      NumScenarios   number of scenarios

    Remote work:
      Server  compute server that ran the job
      JobID   identifier of the remote job

    Batch objects:
      BatchErrorCode     error code of a failed batch
      BatchErrorMessage  error message of a failed batch
      BatchID            identifier of the batch
      BatchStatus        status of the batch
    """

    def __setattr__(self, name, value):
        raise QuorixError(0, "Modifying Quorix attribute constant not allowed")

    NumConstrs = "NumConstrs"
    NumVars = "NumVars"
    NumSOS = "NumSOS"
    NumQConstrs = "NumQConstrs"
    NumGenConstrs = "NumGenConstrs"
    NumNZs = "NumNZs"
    DNumNZs = "DNumNZs"
    NumQNZs = "NumQNZs"
    NumQCNZs = "NumQCNZs"
    NumIntVars = "NumIntVars"
    NumBinVars = "NumBinVars"
    NumPWLObjVars = "NumPWLObjVars"
    ModelName = "ModelName"
    ModelSense = "ModelSense"
    ObjCon = "ObjCon"
    IsMIP = "IsMIP"
    IsQP = "IsQP"
    IsQCP = "IsQCP"
    IsMultiObj = "IsMultiObj"
    IISMinimal = "IISMinimal"
    Kappa = "Kappa"
    KappaExact = "KappaExact"
    MaxCoeff = "MaxCoeff"
    MinCoeff = "MinCoeff"
    MaxBound = "MaxBound"
    MinBound = "MinBound"
    MaxObjCoeff = "MaxObjCoeff"
    MinObjCoeff = "MinObjCoeff"
    MaxRHS = "MaxRHS"
    MinRHS = "MinRHS"
    MaxQCRHS = "MaxQCRHS"
    MinQCRHS = "MinQCRHS"
    MaxQCCoeff = "MaxQCCoeff"
    MinQCCoeff = "MinQCCoeff"
    MaxQCLCoeff = "MaxQCLCoeff"
    MinQCLCoeff = "MinQCLCoeff"
    MaxQObjCoeff = "MaxQObjCoeff"
    MinQObjCoeff = "MinQObjCoeff"
    ObjVal = "ObjVal"
    ObjBound = "ObjBound"
    ObjBoundC = "ObjBoundC"
    PoolObjBound = "PoolObjBound"
    PoolObjVal = "PoolObjVal"
    MIPGap = "MIPGap"
    Runtime = "Runtime"
    Work = "Work"
    Status = "Status"
    SolCount = "SolCount"
    IterCount = "IterCount"
    NodeCount = "NodeCount"
    BarIterCount = "BarIterCount"
    FarkasProof = "FarkasProof"
    NumStart = "NumStart"
    TuneResultCount = "TuneResultCount"
    Fingerprint = "Fingerprint"
    ConcurrentWinMethod = "ConcurrentWinMethod"
    LB = "LB"
    UB = "UB"
    Obj = "Obj"
    VType = "VType"
    VarName = "VarName"
    X = "X"
    RC = "RC"
    Xn = "Xn"
    BarX = "BarX"
    Start = "Start"
    VarHintVal = "VarHintVal"
    VarHintPri = "VarHintPri"
    BranchPriority = "BranchPriority"
    Partition = "Partition"
    VBasis = "VBasis"
    PWLObjCvx = "PWLObjCvx"
    PoolIgnore = "PoolIgnore"
    IISLB = "IISLB"
    IISUB = "IISUB"
    IISLBForce = "IISLBForce"
    IISUBForce = "IISUBForce"
    SAObjLow = "SAObjLow"
    SAObjUp = "SAObjUp"
    SALBLow = "SALBLow"
    SALBUp = "SALBUp"
    SAUBLow = "SAUBLow"
    SAUBUp = "SAUBUp"
    UnbdRay = "UnbdRay"
    PStart = "PStart"
    PreFixVal = "PreFixVal"
    VarPreStat = "VarPreStat"
    VTag = "VTag"
    Sense = "Sense"
    RHS = "RHS"
    ConstrName = "ConstrName"
    Pi = "Pi"
    Slack = "Slack"
    CBasis = "CBasis"
    IISConstr = "IISConstr"
    IISConstrForce = "IISConstrForce"
    SARHSLow = "SARHSLow"
    SARHSUp = "SARHSUp"
    FarkasDual = "FarkasDual"
    DStart = "DStart"
    Lazy = "Lazy"
    CTag = "CTag"
    IISSOS = "IISSOS"
    IISSOSForce = "IISSOSForce"
    QCSense = "QCSense"
    QCRHS = "QCRHS"
    QCName = "QCName"
    IISQConstr = "IISQConstr"
    IISQConstrForce = "IISQConstrForce"
    QCPi = "QCPi"
    QCSlack = "QCSlack"
    QCTag = "QCTag"
    GenConstrType = "GenConstrType"
    GenConstrName = "GenConstrName"
    IISGenConstr = "IISGenConstr"
    IISGenConstrForce = "IISGenConstrForce"
    FuncPieceError = "FuncPieceError"
    FuncPieceLength = "FuncPieceLength"
    FuncPieceRatio = "FuncPieceRatio"
    FuncPieces = "FuncPieces"
    MaxVio = "MaxVio"
    BoundVio = "BoundVio"
    BoundSVio = "BoundSVio"
    BoundVioIndex = "BoundVioIndex"
    BoundSVioIndex = "BoundSVioIndex"
    BoundVioSum = "BoundVioSum"
    BoundSVioSum = "BoundSVioSum"
    ConstrVio = "ConstrVio"
    ConstrSVio = "ConstrSVio"
    ConstrVioIndex = "ConstrVioIndex"
    ConstrSVioIndex = "ConstrSVioIndex"
    ConstrVioSum = "ConstrVioSum"
    ConstrSVioSum = "ConstrSVioSum"
    ConstrResidual = "ConstrResidual"
    ConstrSResidual = "ConstrSResidual"
    ConstrResidualIndex = "ConstrResidualIndex"
    ConstrSResidualIndex = "ConstrSResidualIndex"
    ConstrResidualSum = "ConstrResidualSum"
    ConstrSResidualSum = "ConstrSResidualSum"
    DualVio = "DualVio"
    DualSVio = "DualSVio"
    DualVioIndex = "DualVioIndex"
    DualSVioIndex = "DualSVioIndex"
    DualVioSum = "DualVioSum"
    DualSVioSum = "DualSVioSum"
    DualResidual = "DualResidual"
    DualSResidual = "DualSResidual"
    DualResidualIndex = "DualResidualIndex"
    DualSResidualIndex = "DualSResidualIndex"
    DualResidualSum = "DualResidualSum"
    DualSResidualSum = "DualSResidualSum"
    ComplVio = "ComplVio"
    ComplVioIndex = "ComplVioIndex"
    ComplVioSum = "ComplVioSum"
    IntVio = "IntVio"
    IntVioIndex = "IntVioIndex"
    IntVioSum = "IntVioSum"
    ObjN = "ObjN"
    ObjNCon = "ObjNCon"
    ObjNPriority = "ObjNPriority"
    ObjNWeight = "ObjNWeight"
    ObjNRelTol = "ObjNRelTol"
    ObjNAbsTol = "ObjNAbsTol"
    ObjNVal = "ObjNVal"
    ObjNName = "ObjNName"
    NumObj = "NumObj"
    ScenNLB = "ScenNLB"
    ScenNUB = "ScenNUB"
    ScenNObj = "ScenNObj"
    ScenNRHS = "ScenNRHS"
    ScenNName = "ScenNName"
    ScenNX = "ScenNX"
    ScenNObjBound = "ScenNObjBound"
    ScenNObjVal = "ScenNObjVal"
    NumScenarios = "NumScenarios"
    Server = "Server"
    JobID = "JobID"
    BatchErrorCode = "BatchErrorCode"
    BatchErrorMessage = "BatchErrorMessage"
    BatchID = "BatchID"
    BatchStatus = "BatchStatus"
