#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "conversion/ConversionHost.h"
#include "conversion/FileReader.h"
#include "conversion/FileWriter.h"
#include "conversion/SystemCallsFwd.h"

namespace conversion {

class OldFileTask;

inline constexpr const char* SourceFileName = "pellamor.gvl";
inline constexpr const char* TargetFileName = "pellamor.ntr";

// Moves the entry of the current folder with this name to the desktop's trash, a link as the
// link; false where the desktop keeps no trash for its volume or the move fails. The window
// hands the run its desktop's own (the freedesktop.org trash, the Windows shell's Recycle
// Bin). Called on a thread of the file layer's, never the window's.
using MoveToTrash = std::function<bool(const std::string& name)>;
// Gives the entry of the current folder with this name a second name in the desktop's trash
// while it stays in place (a hard link; where the file system has none and `mayCopy`, a copy),
// so that the new file can then take its name in one step; false where the trash cannot.
// Called on a thread of the file layer's.
using KeepInTrash = std::function<bool(const std::string& name, bool mayCopy)>;
// Puts a copy of the regular file of the current folder with this name in the desktop's
// trash, synced, while the file stays as it is: its bytes kept before it is written over.
// Gives up, leaving no copy, once `goOn` says no. False where no trash can take it. Called on
// a thread of the file layer's.
using CopyToTrash = std::function<bool(const std::string& name, const std::function<bool()>& goOn)>;

// Files 1 and 2 of a run. The run's host holds them, so that EndProgram, whoever calls it
// (Cancel during a pump, a failure, the normal end), can end them.
class RunFiles {
  public:
    // Ends every file still open. The target is cut to the whole records written, synced and
    // closed, so it never holds a torn record or an earlier file's tail; the source is let go
    // without waiting for a read in flight. While the target's thread ends it, `whileWaiting`
    // runs every half PumpInterval at most, so that a window's events can run; it may itself
    // end the files (a logout while Cancel's ending runs), which this then leaves to it.
    // Returns the first failure's text, or nothing when every step succeeded.
    std::optional<std::string> CloseAll(const std::function<void()>& whileWaiting = nullptr);

    std::optional<FileReader> source;  // file 1
    std::optional<FileWriter> target;  // file 2
    // What the files are opened with: the system's own calls, or a test's faults.
    SystemCallsPtr calls = RealSystemCalls();
    // The source's name where the user named it (Pellamor.gvl in some case); otherwise the
    // folder's entry that is pellamor.gvl in any case.
    std::string sourceName;
    // Where an old pellamor.ntr goes: none, deleted.
    MoveToTrash moveToTrash;
    // How an old pellamor.ntr reaches the trash while it keeps its name: none, moved.
    KeepInTrash keepInTrash;
    // Why the trash surely could not take an old pellamor.ntr (the Recycle Bin, in a folder
    // whose path is too long for the shell): the run then ends before anything moves. None:
    // it can be tried.
    std::function<std::optional<std::string>()> trashRefusal;
    // Where the bytes of an old pellamor.ntr that can only be written over are kept first:
    // none, nowhere, and such a file is not written over.
    CopyToTrash copyToTrash;
    // The old pellamor.ntr being put aside, while it is.
    std::shared_ptr<OldFileTask> putAside;
    // The current folder, held for this run (FileSystem.h: HoldCurrentFolder).
    Handle folderHold;
    // Set as the files are ended (CloseAll): a wait for another program's hold of a file at
    // the end of the run then ends at once, so that Cancel is not kept waiting for it.
    std::shared_ptr<std::atomic<bool>> ending = std::make_shared<std::atomic<bool>>(false);
};

// Converts pellamor.gvl in the current folder into pellamor.ntr, holding the files in
// `files` and reporting through `host`, and ends the program through host.EndProgram() with
// the run's outcome: it never returns. Failures that the run does not expect are shown with
// MB_ICONERROR before the end.
[[noreturn]] void RunConversion(ConversionHost& host, RunFiles& files);

}  // namespace conversion
