#include "run/HandoverPlan.h"

namespace conversion {

std::vector<Handover> PlanHandover(const HandoverInputs& inputs) {
    if (!inputs.whole) return {Handover::RemoveUnfinished};
    // A copy takes as long as the file is large: a run that ended early leaves the old file as
    // it was instead.
    if (inputs.writtenOver) return {inputs.completed ? Handover::CopyOver : Handover::GiveUpCopy};
    if (!inputs.oldFile) return {Handover::TakeFreeName};
    std::vector<Handover> ways;
    if (inputs.trashHasRoom && inputs.trashKeeps) ways.push_back(Handover::SecondNameInTrash);
    if (inputs.trashHasRoom && !inputs.trashKeeps && inputs.trashMoves) {
        ways.push_back(Handover::SecondNameAside);
    }
    if (inputs.trashHasRoom && inputs.trashMoves) ways.push_back(Handover::OldToTrash);
    ways.push_back(inputs.oldIsTheName ? Handover::ReplaceInOneStep : Handover::DeleteOld);
    return ways;
}

}  // namespace conversion
