#pragma once

// How the name pellamor.ntr changes hands once the new file is closed, as a plain value that
// makes no system call: from how the writing ended, what the old file is, and what the trash
// and the volume allow, the ways to try, in order. The first way that can be taken hands the
// name over; one that cannot leaves everything as it was for the next. Where every way is
// refused, the old file stays, unchanged. CompleteReplacement (Replacement.cpp) carries the
// plan out.
//
// The ways are ordered so that the name goes without a file for as short a time as possible:
// a second name of the old file first (the new file then takes the name in one step), then a
// move of it, then, with no trash, a replacement in one step or a deletion.

#include <vector>

namespace conversion {

enum class Handover {
    RemoveUnfinished,   // the new file is not whole: it goes, and the old file stays
    GiveUpCopy,         // the old file waits to be written over, the run ended early: it stays
    CopyOver,           // the old file can only be written over: the new file is copied over it
    TakeFreeName,       // there is no old file: the new one takes the name
    SecondNameInTrash,  // a second name of the old file in the trash, then the name in one step
    SecondNameAside,    // a second name of the old file beside it, the name in one step, and the
                        // second name then to a trash that can only take files away
    OldToTrash,         // the old file moved to the trash, then the new one takes the free name
    ReplaceInOneStep,   // no trash: the old file, under the name itself, is replaced at once
    DeleteOld,          // no trash: the old file, under another case of the name, is deleted
};

struct HandoverInputs {
    bool whole = false;         // the new file is whole: written, synced and read back
    bool completed = false;     // every record was handed over: no Cancel, signal or failure
    bool writtenOver = false;   // the old file can only be written over, its bytes kept
    bool oldFile = false;       // an old file stayed in place for the run
    bool oldIsTheName = false;  // it is pellamor.ntr itself, not another case of the name
    bool trashHasRoom = false;  // the volume leaves room for what the trash takes
    bool trashKeeps = false;    // the trash can take a second name of a file
    bool trashMoves = false;    // the trash can take a file away
};

std::vector<Handover> PlanHandover(const HandoverInputs& inputs);

}  // namespace conversion
