"""paramHelp: the printed help blocks, patterns, refusals, and every row of the help
table held against the library's parameter table."""
import math
import re

import pytest

import quorixpy
from quorixpy import QuorixError

TIMELIMIT = """
  PARAMETER NAME:
    TimeLimit

  TYPE:
    Double

  PURPOSE:
    Terminate after the specified time has been expended optimizing a model.

  VALUES:
    Minimum : 0
    Maximum : 1e100
    Default : 1e100
  
"""

CUTS = """
  PARAMETER NAME:
    Cuts

  TYPE:
    Integer

  PURPOSE:
    Specify the level of aggressiveness of overall cut generation.

  VALUES:
    Minimum : -1
    Maximum :  3
    Default : -1

  NOTES:
    Value 0 disables all cuts.  Level 1 applies cuts conservatively,
    while level 2 applies them aggressively and level 3 applies them
    very aggressively.  The default -1 value is an automatic setting.  Note
    that the individual cut parameters (e.g., CliqueCuts) override the Cuts
    setting.
  
"""

ROWS = """BarIterLimit BestBdStop BestObjStop Cutoff IterationLimit MemLimit NodeLimit
SolutionLimit TimeLimit WorkLimit BarConvTol BarQCPConvTol FeasibilityTol IntFeasTol
MarkowitzTol MIPGap MIPGapAbs OptimalityTol PSDTol InfUnbdInfo LPWarmStart NormAdjust
ObjScale PerturbValue Quad ScaleFlag Sifting SiftMethod SimplexPricing BarCorrectors
BarHomogeneous BarOrder Crossover CrossoverBasis QCPDual BranchDir ConcurrentMIP
ConcurrentJobs DegenMoves Disconnected Heuristics ImproveStartGap ImproveStartNodes
ImproveStartTime MinRelNodes MIPFocus MIQCPMethod NLPHeur NodefileDir NodefileStart
NodeMethod NonConvex NoRelHeurTime NoRelHeurWork PartitionPlace PumpPasses RINS SolFiles
SolutionNumber SubMIPNodes Symmetry VarBranch ZeroObjNodes TuneCriterion TuneJobs
TuneOutput TuneResults TuneTimeLimit TuneTrials TuneCleanup TuneTargetMIPGap
TuneTargetTime TuneMetric PoolGap PoolGapAbs PoolSearchMode PoolSolutions Cuts BQPCuts
CliqueCuts CoverCuts CutAggPasses CutPasses FlowCoverCuts FlowPathCuts GomoryPasses
GUBCoverCuts ImpliedCuts InfProofCuts MIPSepCuts MIRCuts ModKCuts NetworkCuts
ProjImpliedCuts PSDCuts LiftProjectCuts RelaxLiftCuts RLTCuts StrongCGCuts SubMIPCuts
ZeroHalfCuts ComputeServer CSIdleTimeout CSPriority CSQueueTimeout CSRouter CSGroup
CSTLSInsecure CSAppName CSClientLog ServerPassword ServerTimeout WorkerPassword WorkerPool
CSBatchMode CSAPIAccessID CSAPISecret CSAuthToken CSManager UserName CloudAccessID
CloudPool CloudSecretKey AggFill Aggregate DisplayInterval DualReductions FeasRelaxBigM
FuncPieceError FuncPieceLength FuncPieceRatio FuncPieces FuncMaxVal IISMethod
IntegralityFocus JSONSolDetail LazyConstraints LogFile LogToConsole Method NumericFocus
MultiObjMethod MultiObjPre IgnoreNames ObjNumber OutputFlag PreCrush PreDepRow PreDual
PrePasses PreQLinearize Presolve PreSOS1BigM PreSOS2BigM PreSOS1Encoding PreSOS2Encoding
PreSparsify PreMIQCPForm Record ResultFile ScenarioNumber Seed StartNodeLimit StartNumber
Threads UpdateMode""".split()

INT_WORD = {"TuneCriterion", "TuneJobs", "TuneOutput", "TuneResults", "TuneTrials",
            "TuneMetric", "CSBatchMode", "PreSOS1Encoding", "PreSOS2Encoding"}
CUT_ROWS = ROWS[ROWS.index("Cuts"):ROWS.index("ZeroHalfCuts") + 1]


def help_text(capsys, name):
    capsys.readouterr()
    assert quorixpy.paramHelp(name) is None
    return capsys.readouterr().out


@pytest.mark.parametrize("name, text", [
    ("TimeLimit", TIMELIMIT), ("Cuts", CUTS), ("Heu*", None), ("nodelimit", None),
], ids=["TimeLimit", "Cuts", "one-match-pattern", "case-ignored"])
def test_single_parameter_blocks(capsys, name, text):
    out = help_text(capsys, name)
    if text is not None:
        assert out == text
    else:
        wanted = {"Heu*": "Heuristics", "nodelimit": "NodeLimit"}[name]
        assert out.startswith("\n  PARAMETER NAME:\n    " + wanted + "\n")


def test_patterns_with_several_matches_list_them(capsys):
    out = help_text(capsys, "NoRel*")
    assert out == "Matching parameters: ['NoRelHeurTime', 'NoRelHeurWork']\n"


@pytest.mark.parametrize("name", ["NetworkAlg", "NoSuch*", 5])
def test_no_help_found(name):
    with pytest.raises(QuorixError) as excinfo:
        quorixpy.paramHelp(name)
    assert (excinfo.value.errno, excinfo.value.message) == (
        0, "No help found for parameter " + str(name))


def test_without_a_name_the_parameter_constants_are_shown(capsys):
    out = help_text(capsys, None)
    assert out == quorixpy.ParamConstClass.__doc__ + "\n"


def _number(text):
    # getParamInfo shows the solver's infinity (1e100) as a float infinity.
    value = float(text)
    return math.copysign(math.inf, value) if abs(value) >= 1e100 else value


def test_every_row_matches_the_parameter_table(capsys):
    assert len(ROWS) == len(set(ROWS))
    for name in ROWS:
        lines = help_text(capsys, name).split("\n")
        assert lines[-1] == "" and lines[-2] == "  ", name
        lines = lines[:-2]
        info = quorixpy.getParamInfo(name)
        assert info is not None and info[0].lower() == name.lower(), name
        assert lines[:5] == ["", "  PARAMETER NAME:", "    " + name, "", "  TYPE:"], name
        kind = info[1]
        word = {int: "Int" if name in INT_WORD else "Integer", float: "Double",
                str: "String"}[kind]
        assert lines[5] == "    " + word, name
        assert lines[6:8] == ["", "  PURPOSE:"], name
        at = lines.index("  VALUES:")
        assert at > 8 and lines[at - 1] == "", name
        assert all(re.match(r"    \S", line) for line in lines[8:at - 1]), name
        if kind is str:
            assert lines[at + 1] == '    Default : "%s"' % info[5], name
            rest = lines[at + 2:]
        else:
            labels = [line[:14] for line in lines[at + 1:at + 4]]
            assert labels == ["    Minimum : ", "    Maximum : ", "    Default : "], name
            values = [_number(line[14:]) for line in lines[at + 1:at + 4]]
            assert values == [float(info[3]), float(info[4]), float(info[5])], name
            rest = lines[at + 4:]
        if name in CUT_ROWS:
            assert rest[:2] == ["", "  NOTES:"] and len(rest) > 2, name
            assert all(re.match(r"    \S", line) for line in rest[2:]), name
        else:
            assert rest == [], name
