#pragma once

// How a new file takes the place of the old one, so that a power cut, a pulled stick or a
// kill at any moment leaves under the name either the old file, unchanged, or a whole new
// one. The new file is written under a partial name of its own in the same folder, while the
// old one stays where and as it is. Only once the new file is durable (written, cut to whole
// records, synced, read back) is the old one put aside (OldFile.h) and the name handed
// over, the folder synced after it. A partial file that a cut-off run left behind is known
// by its name and removed by the next run; one that a run under way is writing stays on
// Windows, which keeps an open file from being removed, and on POSIX that run fails to name
// its file and says so.
//
// Where the old file cannot stay for the run (what is free would not hold both, or it could
// not be removed at the end) it is put aside first, as it always was. One that can be
// neither moved nor deleted is written over only where it is a regular file that this
// process may write, and only once a copy of its bytes is in the trash, so that a kill, a cut
// or a failure mid-run leaves them there whatever the name then holds; a link is never
// written through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/FileWriter.h"
#include "conversion/Handle.h"
#include "conversion/RunConversion.h"
#include "conversion/SystemCallsFwd.h"
#include "system/FileSystem.h"

namespace conversion {

// A partial file's name: the final name, this prefix, and the id of the process that writes
// it, so that two runs in one folder never write, nor name, each other's file.
inline constexpr std::string_view PartialPrefix = "pellamor.ntr.partial-";
std::string NewPartialName();
bool IsPartialName(std::string_view name);
// The old file's second name beside it, with the id of the run's process, where the trash can
// only take a file away (the Recycle Bin): it keeps the old file while the new one takes its
// name, and then goes to the trash.
inline constexpr std::string_view AsidePrefix = "pellamor.ntr.old-";

// What is left of the old file once the folder is ready for the run.
enum class OldFileState {
    None,         // there was none, or it is put aside already: the name is free
    StaysToEnd,   // it stays in place for the run, and is put aside once the new file is whole
    WrittenOver,  // it stays, and is written over: it could be neither moved nor deleted
    Refused       // it stays, and the run may not write it (a link, no copy of it kept)
};

// An old file whose bytes the trash keeps, as it was when they were copied: only that file,
// unchanged since, may be written over.
struct KeptFile {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint64_t changed = 0;
};

struct ReadiedFolder {
    OldFileState old = OldFileState::None;
    // WrittenOver: the file whose bytes the trash keeps; none where the entry is no regular
    // file, whose open must then fail.
    std::optional<KeptFile> keptFile;
    // Refused: why, as the user reads it.
    std::string refusal;
    // What the old file let others do, read before anything moved it: what the new file gets.
    std::optional<system::FileAccess> access;
};

// Readies the current folder for a new file of `newFileBytes`: partial files of earlier runs
// removed, and the old file `old` (none: no old file) left in place, put aside now, or its
// bytes copied through `copyToTrash` before it is written over. `mayDelete` as for
// PutAsideOldFile; a copy is given up once `goOn` says no.
ReadiedFolder ReadyFolder(const SystemCalls& calls, const std::optional<std::string>& old,
                          std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                          const CopyToTrash& copyToTrash, const std::function<bool()>& mayDelete,
                          const std::function<bool()>& goOn);

// Where the new file is written, and the old file that stays for the run.
struct Replacement {
    std::string partial;
    std::optional<std::string> old;
    // An old file that can only be written over, its bytes in the trash: the whole new file is
    // copied over it once it is durable, and only over this very file, unchanged.
    std::optional<KeptFile> writtenOver;
};

// The desktop's trash, as the run is handed it.
struct Trash {
    MoveToTrash move;
    KeepInTrash keep;
};

// Once the new file is closed (`ending`): a whole one takes the name pellamor.ntr, the old file
// put aside (to the trash, or deleted); one that is not whole is removed, and the old file stays.
// Where it can, the old file keeps its name until the new file takes it in one step, a second name
// of it in the trash (a hard link, or a copy where room allows), so that no moment leaves the name
// without a whole file. Throws FileError, or std::runtime_error where the old file could be
// neither moved nor deleted.
void CompleteReplacement(const SystemCalls& calls, const Replacement& replacement,
                         const WriterEnding& ending, const Trash& trash);

// Copies the durable file `from` over the old file `to` from its start, its length set first,
// synced and read back from the device, and removes `from`; only where `to` is still
// `expected`. Where `to` is gone by then, `from` takes the name instead. Throws
// std::runtime_error with the text a user reads: where `to` was not yet touched, `from` is
// removed and `to` said to be unchanged; otherwise `from` is kept and said.
void CopyOver(const SystemCalls& calls, const std::string& from, const std::string& to,
              const KeptFile& expected);

}  // namespace conversion
