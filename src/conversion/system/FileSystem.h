#pragma once

// The file layer's platform interface, all of it in one place: what the file layer asks of the
// system, and nothing else: when to read, write or sync is the reader's and the writer's
// business. Every system call goes through the table it is handed, the file's own
// (SystemCalls.h). One implementation per platform, split by what it works on, as the system's
// own calls are: files, handles and identities in FileSystem_posix.cpp and
// FileSystem_windows.cpp; the folder's entries in FolderEntries_posix.cpp and
// FolderEntries_windows.cpp, with what needs no system of its own in FolderEntries.cpp. The
// handle and the identity themselves are values that the public headers carry too
// (conversion/Handle.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/Handle.h"
#include "conversion/SystemCalls.h"

namespace conversion {

struct VolumeSpace;

// The identity of the file `name` leads to, links followed; nothing when it leads nowhere.
std::optional<FileIdentity> IdentityOf(const SystemCalls& calls, const std::string& name);

// The entries of the current folder as the run finds and removes them: by name, whatever
// the letter case, never following a link to remove what it leads to.

// Whether the entry is a file or a link, not a folder, nor missing.
bool IsFileOrLink(const SystemCalls& calls, const std::string& name);

// Whether the entry is a symbolic link (on Windows, any reparse point), not followed.
bool IsLink(const SystemCalls& calls, const std::string& name);

// Whether the entry is a regular file itself, not a link to one.
bool IsRegularFile(const SystemCalls& calls, const std::string& name);

// Whether the entry is known to be a folder: not where its kind cannot be read, so that an
// old file the system fails to describe is still treated as a file, and kept.
bool IsFolder(const SystemCalls& calls, const std::string& name);

// Whether there is an entry of the name at all, of any kind; a link is not followed.
bool HasEntry(const SystemCalls& calls, const std::string& name);

// The size of the file that `name` leads to; nothing where there is none.
std::optional<std::uint64_t> SizeOfFile(const SystemCalls& calls, const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(const SystemCalls& calls, std::string_view name);

// The names of the current folder's entries; none where it cannot be listed, and those
// listed so far where the listing fails on the way.
std::vector<std::string> EntriesOfCurrentFolder(const SystemCalls& calls);

}  // namespace conversion

namespace conversion::system {

// The operations on files. Every call that fails throws FileError with the system's reason.

struct OpenFile {
    Handle handle;
    FileIdentity identity;
    std::uint64_t size = 0;
    // When the file last changed, its data or what it lets others do (POSIX's ctime, which
    // no one can set back); 0 where the system does not say.
    std::uint64_t changed = 0;
    bool created = false;
};

// An existing regular file, for reading.
OpenFile OpenForReading(const SystemCalls& calls, const std::string& name);
// A regular file for reading and writing at its start, created when it does not exist; an
// existing one is written over, or refused with the system's "file exists"; or only an
// existing one, never created (Only). It is held as being written for as long as it is open
// (RemoveUnusedFile). Its failures are told under `shownName`; a file it created and then
// could not keep is removed again.
enum class Existing { WrittenOver, Refused, Only };
OpenFile OpenForWriting(const SystemCalls& calls, const std::string& name, Existing existing,
                        const std::string& shownName);

// Returns 0 only at the end of the file.
std::size_t ReadSome(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                     std::uint8_t* out, std::size_t size);
// Accepts at least one byte, written at `offset`: the bytes the file has been given so far,
// where a POSIX file's position stands; a Windows file is written at the offset it is told.
std::size_t WriteSome(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                      const std::uint8_t* bytes, std::size_t size, std::uint64_t offset);
// Asks the system to start writing accepted bytes out to the disk, so that the disk works
// while the program goes on. Only a hint.
void StartWriteOut(const SystemCalls& calls, Handle::Native handle, std::uint64_t offset,
                   std::size_t size) noexcept;
// Makes the file's data durable, without its metadata where the system tells them apart.
void SyncData(const SystemCalls& calls, Handle::Native handle, const std::string& name);
// Makes the file durable, its length included.
void Sync(const SystemCalls& calls, Handle::Native handle, const std::string& name);
std::uint64_t SizeOf(const SystemCalls& calls, Handle::Native handle, const std::string& name);
void SetLength(const SystemCalls& calls, Handle::Native handle, const std::string& name,
               std::uint64_t length);
// Makes the file's folder entry durable, as a newly created file needs. Skipped where the
// folder may not be opened or its system cannot sync folders; an I/O error is a failure.
void SyncFolder(const SystemCalls& calls, const std::string& name);
// Reads the first `length` bytes of the file from the device, past the system's cache
// wherever the system allows it, and hands them to `take` in order until it returns false;
// `take` may also be handed no bytes, before a read, to tell whether to read on. Returns the bytes
// handed over: fewer than `length` only where the file ends sooner.
std::uint64_t ReadBack(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                       std::uint64_t length,
                       const std::function<bool(std::span<const std::uint8_t>)>& take);
// What the current folder's volume has free, and its blocks' size; nothing where the system
// cannot tell.
std::optional<VolumeSpace> SpaceOfCurrentFolder(const SystemCalls& calls);
// The file system of the current folder's volume, where the largest file it can hold is
// known (FAT's 4 GiB − 1); nothing where it sets no such limit or cannot be told.
struct FileSizeLimit {
    std::string fileSystem;  // as users know it: "FAT32"
    std::uint64_t largest;   // bytes
};
std::optional<FileSizeLimit> FileSizeLimitOfCurrentFolder(const SystemCalls& calls);
// Removes a file, or a link as the link; never a folder. Returns whether the entry is gone.
bool RemoveEntry(const SystemCalls& calls, const std::string& name);
// Removes a file that no run is writing: a run holds the file it writes (a lock on POSIX,
// its sharing on Windows), and such a file stays. Returns whether the entry is gone.
bool RemoveUnusedFile(const SystemCalls& calls, const std::string& name);
// Whether this process may remove the entry (a file or a link) of the current folder: what
// the folder's and the file's rights and, on Windows, the programs holding it open allow now.
// Only a forecast, made before a long run; the removal itself may still be refused. Where
// the system cannot answer, the answer is yes: a wrong no puts the old file aside before a
// run that may still fail, deleted where there is no trash; a wrong yes only has its
// replacement at the end refused, and said, with the old file still in place.
bool MayRemoveEntry(const SystemCalls& calls, const std::string& name);
// Makes `attempt` until it works; where what refused it is another program's momentary hold
// of the entry `name` (Windows: a scanner, an indexer or a sync client that opens a file
// just closed or changed), it is made again after short waits that grow, about 5 s in all, so
// that only a refusal that outlasts them counts. Returns whether it worked. For a call that
// tells no reason of its own (the desktop's trash); the system's calls of this file wait out
// such holds themselves. POSIX, where no open of another program refuses a removal or a
// rename, makes it once.
bool WaitingOutHolds(const SystemCalls& calls, const std::string& name,
                     const std::function<bool()>& attempt);
// `calls` whose waits between the tries of a held entry (WaitingOutHolds) end once `ended`
// says so, the refusal then counting at once, so that an ending (Cancel, the close box) is not
// kept waiting for another program (Windows: on the system's clock each wait is made in
// slices of at most 20 ms; POSIX has no such waits: `calls` themselves).
SystemCallsPtr EndingWaitsWhen(const SystemCallsPtr& calls, std::function<bool()> ended);
// Thrown by a call of a table from NotWaiting where it would wait out another program's hold.
struct WouldWait {};
// `calls` with waits that throw WouldWait instead (POSIX has none: `calls` themselves), for a
// first try on a thread that must not wait, the window's.
SystemCallsPtr NotWaiting(const SystemCallsPtr& calls);
// Whether the current folder's volume is mounted read-only.
bool CurrentFolderIsReadOnly(const SystemCalls& calls);
// A hold on the current folder that one run keeps to its end, so that two runs in one
// folder never write, name or remove each other's files. Taken into `held`, already kept by
// another run, or not to be had (a file system without locks), where a run goes on as before.
enum class FolderHold { Taken, HeldByAnother, Unavailable };
FolderHold HoldCurrentFolder(const SystemCalls& calls, Handle& held);
// What a file lets others do, read from it once, so that whatever stands at its name later
// cannot widen it: its rights (on Windows, its hidden attribute), its group (none: the new
// file keeps its own) and, on POSIX, its access list and user attributes.
struct FileAccess {
    std::uint32_t mode = 0;
    std::optional<std::uint32_t> group;
    std::vector<std::pair<std::string, std::vector<char>>> attributes;
};
// The access of the regular file `name` of the current folder, no link followed; nothing
// where it is no regular file.
std::optional<FileAccess> AccessOf(const SystemCalls& calls, const std::string& name);
// The rights of `source` under the process's umask: never wider than the source's.
std::optional<FileAccess> AccessNoWiderThan(const SystemCalls& calls, const std::string& source);
// Gives the open file `to` that access, each part where it can, quietly. Where the group
// cannot be given, its rights and access list are not either: they would go to another group.
void GiveAccess(const SystemCalls& calls, const FileAccess& access, Handle::Native to);
// Gives the file `from` the name `to` in the same folder. An entry already named `to` is
// replaced (Replace::Yes) in one step, or the rename is refused with the system's "file
// exists". The folder is not synced.
enum class Replace { No, Yes };
void Rename(const SystemCalls& calls, const std::string& from, const std::string& to,
            Replace replace);
// Gives the old file `name` the second name `aside` beside it, which keeps it once a new file
// takes its name: a hard link, or where the file system has none (FAT32, exFAT) and `mayCopy`
// says there is room, a copy, synced; the folder synced after either. False, leaving nothing,
// where neither can be had, and always on POSIX, whose desktop trash takes a second name of
// its own (KeepInTrash).
bool KeepUnderSecondName(const SystemCalls& calls, const std::string& name,
                         const std::string& aside, bool mayCopy);
// This process's id.
unsigned long ProcessId();
// Gives the handle back to the system; it is gone even when the system reports an error, so
// it is never closed twice.
void Close(const SystemCalls& calls, Handle& handle, const std::string& name);

// For OpenForWriting on each platform: the file that `keep` makes of the one just opened.
// Where the open created it (`created`) and `keep` fails, the file is removed before the
// failure goes on, its handle closed by then, so that nothing is left that no one names.
template <typename Keep>
auto KeepCreatedOrRemove(const SystemCalls& calls, const std::string& name, bool created,
                         Keep&& keep) -> decltype(keep()) {
    try {
        return keep();
    } catch (...) {
        if (created) RemoveEntry(calls, name);
        throw;
    }
}

}  // namespace conversion::system
