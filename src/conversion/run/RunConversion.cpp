#include "conversion/RunConversion.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "conversion/OldFileTask.h"
#include "convert_common_mod/Records.h"
#include "files/FileError.h"
#include "run/OldFile.h"
#include "run/Replacement.h"
#include "system/FileSystem.h"

namespace conversion {
namespace {

using convert_common_mod::ConvertRecordBytes;
using convert_common_mod::GvlRecordSize;
using convert_common_mod::NtrRecordSize;

constexpr const char* MissingSourceText =
    "Cannot find the Pellamor.gvl file. The Pellamor_GVL2NTR.exe program must be run in the "
    "same directory (folder) that contains the Pellamor.gvl file. Please copy the Pellamor.gvl "
    "file to this directory (folder) and restart this utility.";
constexpr const char* MissingSourceTitle = "Cannot Find Required File";
// Seconds: half the host's interval between two runs of its events, so that a wait for the
// disk never holds them back by more than half an interval.
constexpr double DiskWaitSlice = std::chrono::duration<double>(PumpInterval).count() / 2;

constexpr const char* CompletionText = "Your new Pellamor.ntr file has been created!";
constexpr const char* AnotherRunText =
    "Another conversion is running in this folder. Wait until it has ended, then start this "
    "one again. Nothing was changed.";

// A host whose EndProgram returns breaks its contract; stopping beats running on.
[[noreturn]] void End(ConversionHost& host, Outcome outcome) {
    host.EndProgram(outcome);
    std::abort();
}

[[noreturn]] void FailUnexpectedly(ConversionHost& host, RunFiles& files, std::string text) {
    // End the files before the box, so a user who kills the process at the box still has a
    // target of whole records. A disk that failed a sync fails the final one too, with the
    // same words: they are said once.
    if (const auto closing = files.CloseAll(); closing && *closing != text) text += "\n" + *closing;
    // The folder is let go before the box: the run has ended, whenever the box is answered.
    files.folderHold = Handle();
    host.ShowMessage(text, MB_ICONERROR, std::string(ApplicationTitle));
    End(host, Outcome::Failure);
}

[[noreturn]] void RefuseSameFile(const std::string& sourceName, const std::string& targetName) {
    throw std::runtime_error("Cannot convert: " + targetName + " is the same file as " +
                             sourceName);
}

// The file layer's threads do the reading and writing; the window's thread only waits for
// them when they are behind, and then in slices, with the window's events running.
template <typename Done, typename WaitSlice>
void WaitWithEvents(ConversionHost& host, Done done, WaitSlice waitSlice) {
    while (!done()) {
        waitSlice(DiskWaitSlice);
        host.PumpEvents();
    }
}

// The source opened. Tried on the window's thread first, as nearly every open is over at
// once; one that meets another program's hold of the file, and would wait it out
// (FileSystem.h), is made on a thread of its own while the window's events run, so that the
// window paints and Cancel answers meanwhile. The thread's state is shared, so that an ending
// during the wait lets it finish alone.
FileReader OpenSource(ConversionHost& host, const RunFiles& files, const std::string& name) {
    try {
        return FileReader::Open(name, system::NotWaiting(files.calls));
    } catch (const system::WouldWait&) {
    }
    struct Opening {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<FileReader> reader;
        std::exception_ptr failure;
    };
    const auto opening = std::make_shared<Opening>();
    std::thread([opening, name, calls = files.calls] {
        std::optional<FileReader> reader;
        std::exception_ptr failure;
        try {
            reader = FileReader::Open(name, calls);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(opening->mutex);
        opening->reader = std::move(reader);
        opening->failure = failure;
        opening->finished = true;
        opening->done.notify_all();
    }).detach();
    WaitWithEvents(
        host,
        [&] {
            const std::lock_guard lock(opening->mutex);
            return opening->finished;
        },
        [&](double seconds) {
            std::unique_lock lock(opening->mutex);
            opening->done.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return opening->finished; });
        });
    const std::lock_guard lock(opening->mutex);
    if (opening->failure) std::rethrow_exception(opening->failure);
    return std::move(*opening->reader);
}

bool SourceIsPresent(ConversionHost& host, RunFiles& files, const std::string& sourceName) {
    try {
        files.source = OpenSource(host, files, sourceName);
        files.source->Close();
        files.source.reset();
        return true;
    } catch (const FileError&) {
        files.source.reset();
        return false;
    }
}

// Readying the folder, on a thread of the file layer's while the window's events run: the folder
// readied for the new file (Replacement.h's ReadyFolder), `old` being the old file.
ReadiedFolder AwaitReadiedFolder(ConversionHost& host, RunFiles& files,
                                 const std::optional<std::string>& old,
                                 std::uint64_t newFileBytes) {
    const auto task =
        OldFileTask::Start(files.calls, old, newFileBytes, files.moveToTrash, files.copyToTrash);
    files.putAside = task;
    WaitWithEvents(
        host, [&] { return task->Done(); }, [&](double seconds) { task->WaitFor(seconds); });
    files.putAside.reset();
    return task->Result();
}

// The access a new file keeps, given to it before its final sync: that of the old file it
// replaces, as it was before the run, so that it is no more open than the old one; where there
// is none, the source's under the umask.
std::function<void(Handle::Native)> GiveAccess(const RunFiles& files, const ReadiedFolder& readied,
                                               const std::string& sourceName) {
    auto access =
        readied.access ? readied.access : system::AccessNoWiderThan(*files.calls, sourceName);
    return [calls = files.calls, access = std::move(access)](Handle::Native file) {
        if (access) system::GiveAccess(*calls, *access, file);
    };
}

// Opening the target: the new file, under a partial name that takes pellamor.ntr once the file is
// whole, or over the old file that could be neither moved nor deleted, once its bytes are kept.
FileWriter OpenTarget(RunFiles& files, const std::optional<std::string>& old,
                      const ReadiedFolder& readied, const std::string& sourceName,
                      std::uint64_t newFileBytes) {
    // Beside it where the volume has room for both, as the old file's bytes are in the trash.
    const auto space = system::SpaceOfCurrentFolder(*files.calls);
    if (readied.old == OldFileState::WrittenOver && readied.keptFile &&
        (!space || TrashLeavesRoom(*space, newFileBytes))) {
        // Written whole beside it first, and copied over it once durable, so that a kill or a
        // failure mid-run leaves it as it was.
        Replacement replacement{NewPartialName(), old, readied.keptFile};
        WriterOptions options{
            .mayExist = false, .shownName = TargetFileName, .expectedBytes = newFileBytes};
        options.afterClose = [calls = files.calls, replacement](const WriterEnding& ending) {
            CompleteReplacement(*calls, replacement, ending, {});
        };
        try {
            return FileWriter::Open(replacement.partial, NtrRecordSize, files.calls,
                                    std::move(options));
        } catch (const FileError&) {
            // No file can be made beside it (a folder the user may not write): it is written
            // where it is, its bytes being in the trash.
        }
    }
    if (readied.old == OldFileState::WrittenOver) {
        // Written from its start; its end is cut when the file is ended. Only the file whose
        // bytes were kept: another one put in its place meanwhile is let go untouched.
        FileWriter writer = FileWriter::Open(*old, NtrRecordSize, files.calls,
                                             {.mayExist = true, .expectedBytes = newFileBytes});
        if (!readied.keptFile || readied.keptFile->identity != writer.Identity()) {
            throw std::runtime_error("Cannot replace " + *old +
                                     ": it was changed while a copy of it was kept in the "
                                     "trash. Nothing was written.");
        }
        return writer;
    }
    Replacement replacement{NewPartialName(),
                            readied.old == OldFileState::StaysToEnd ? old : std::nullopt};
    WriterOptions options{.mayExist = false,
                          .shownName = TargetFileName,
                          .beforeSync = GiveAccess(files, readied, sourceName),
                          .expectedBytes = newFileBytes};
    options.afterClose = [calls = system::EndingWaitsWhen(
                              files.calls, [ending = files.ending] { return ending->load(); }),
                          replacement, trash = Trash{files.moveToTrash, files.keepInTrash}](
                             const WriterEnding& ending) {
        CompleteReplacement(*calls, replacement, ending, trash);
    };
    try {
        return FileWriter::Open(replacement.partial, NtrRecordSize, files.calls,
                                std::move(options));
    } catch (const FileError&) {
        // Where no partial file can be made (a file system that refuses its name, say), a
        // free name is written at once; a failure of that is the one the user needs to read.
        if (replacement.old) throw;
        return FileWriter::Open(TargetFileName, NtrRecordSize, files.calls,
                                {.mayExist = false,
                                 .beforeSync = GiveAccess(files, readied, sourceName),
                                 .expectedBytes = newFileBytes});
    }
}

class SourceReader {
  public:
    SourceReader(ConversionHost& host, std::optional<FileReader>& source, const std::string& name,
                 std::string openFailure)
        : host_(host), source_(source), name_(name), openFailure_(std::move(openFailure)) {}

    // The next record's bytes; fewer than a whole record is the end of the source. Inline
    // where the record lies in the block at hand, as nearly every one does.
    std::span<const std::uint8_t> ReadRecord() {
        if (source_ && source_->AtHand(GvlRecordSize)) return source_->Take(GvlRecordSize, spare_);
        return ReadRecordWaiting();
    }

  private:
    [[gnu::noinline]] std::span<const std::uint8_t> ReadRecordWaiting() {
        if (!source_) throw FileError("read", name_, openFailure_);
        FileReader& source = *source_;
        WaitWithEvents(
            host_, [&] { return source.Ready(GvlRecordSize); },
            [&](double seconds) { source.WaitForData(GvlRecordSize, seconds); });
        return source.Take(GvlRecordSize, spare_);
    }

    ConversionHost& host_;
    std::optional<FileReader>& source_;
    std::string name_;
    std::string openFailure_;
    std::array<std::uint8_t, GvlRecordSize> spare_;
};

// Room for the next record in the target's blocks, waited for with the window's events.
[[gnu::noinline]] void WaitForRecordRoom(ConversionHost& host, FileWriter& target) {
    WaitWithEvents(
        host, [&] { return target.Ready(); }, [&](double seconds) { target.WaitForRoom(seconds); });
}

std::span<std::uint8_t, NtrRecordSize> NextRecordRoom(ConversionHost& host, FileWriter& target) {
    if (!target.RoomAtHand()) WaitForRecordRoom(host, target);
    return target.Append().first<NtrRecordSize>();
}

// Digits in groups of three, as a user reads a record's number: 12,484.
std::string Grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string TooLargeText(const system::FileSizeLimit& limit, std::uint64_t bytes) {
    return "Cannot write pellamor.ntr: its drive's file system (" + limit.fileSystem +
           ") holds files of at most " + Grouped(limit.largest) + " bytes, and the new file " +
           "would be " + Grouped(bytes) + " bytes. Nothing was changed. Convert on a drive " +
           "formatted as exFAT or NTFS.";
}

std::string ReadBackDifferenceText(const ByteRange& d) {
    return "The new Pellamor.ntr file could not be read back as it was written (the first "
           "difference lies in records " +
           Grouped(d.from / NtrRecordSize + 1) + " to " +
           Grouped((d.to + NtrRecordSize - 1) / NtrRecordSize) +
           "). The disk may be failing or smaller than it claims. Keep your Pellamor.gvl file.";
}

// Closing the files: the target is ended on the file layer's thread while the window's events run,
// and read back from the disk before the completion is announced: a USB stick that takes every
// write and keeps only part of them must not pass for a good one. How far the read-back has
// come is told as it goes: the status already gives the count, and the run still works.
void CloseFiles(ConversionHost& host, RunFiles& files, std::uint64_t records) {
    std::optional<ByteRange> difference;
    if (files.target) {
        FileWriter& target = *files.target;
        const auto showReadBack = [&] {
            host.ShowReadBackProgress(target.BytesReadBack() / NtrRecordSize, records);
        };
        target.StartEnd(FileWriter::ReadBack::Yes);
        WaitWithEvents(
            host,
            [&] {
                showReadBack();
                return target.Ended();
            },
            [&](double seconds) { target.WaitForEnd(seconds); });
        showReadBack();
        difference = target.ReadBackDifference();
    }
    // A file that read back otherwise is said first: what followed it (its removal) is the
    // lesser news.
    const auto failure = files.CloseAll();
    if (difference) {
        FailUnexpectedly(host, files,
                         ReadBackDifferenceText(*difference) + (failure ? "\n" + *failure : ""));
    }
    if (failure) FailUnexpectedly(host, files, *failure);
}

// What the first checks found: the source's own name and the records it should give.
struct RunStart {
    std::string sourceName;
    std::uint64_t expectedRecords = 0;
};

// Checking before anything moves: the source is there, no other run holds the folder, and the
// new file fits its volume.
RunStart CheckBeforeAnything(ConversionHost& host, RunFiles& files) {
    const std::string sourceName =
        !files.sourceName.empty()
            ? files.sourceName
            : ResolveEntryName(*files.calls, SourceFileName).value_or(SourceFileName);
    if (!SourceIsPresent(host, files, sourceName)) {
        host.ShowMessage(MissingSourceText, MB_ICONERROR, std::string(MissingSourceTitle));
        End(host, Outcome::Failure);
    }
    // Held to the end of the run, so that a second run in this folder (a double
    // double-click, another user of a shared folder) touches nothing of this one's.
    if (system::HoldCurrentFolder(*files.calls, files.folderHold) ==
        system::FolderHold::HeldByAnother) {
        throw std::runtime_error(AnotherRunText);
    }

    // A new file that its volume cannot hold is said before anything is moved or written,
    // not after gigabytes.
    const std::uint64_t expectedRecords =
        SizeOfFile(*files.calls, sourceName).value_or(0) / GvlRecordSize;
    if (const auto limit = system::FileSizeLimitOfCurrentFolder(*files.calls);
        limit && expectedRecords * NtrRecordSize > limit->largest) {
        throw std::runtime_error(TooLargeText(*limit, expectedRecords * NtrRecordSize));
    }
    return {sourceName, expectedRecords};
}

// The old pellamor.ntr as the run found it, and what readying the folder made of it.
struct PreparedFolder {
    std::optional<std::string> oldFile;
    ReadiedFolder readied;
};

// Preparing the folder: the old file found, never the source under another name, and the
// folder readied for the new file.
PreparedFolder PrepareFolder(ConversionHost& host, RunFiles& files, const RunStart& start) {
    // The target's name may lead to the source itself (a link left by a backup tool, say):
    // moving, deleting or writing it would destroy the data this run exists to carry over.
    // The old file is the one the name leads to (pellamor.ntr itself, or else its only other
    // case); any further entry of the name in another case is another file, which is never
    // written over, nor put aside, as the user did not ask for it.
    const auto oldFile = ResolveEntryName(*files.calls, TargetFileName);
    if (oldFile) {
        const auto source = IdentityOf(*files.calls, start.sourceName);
        if (source && source == IdentityOf(*files.calls, *oldFile)) {
            RefuseSameFile(start.sourceName, *oldFile);
        }
    }
    // A trash that surely cannot take the old file (the Recycle Bin, where the folder's path
    // is too long for the shell) ends the run before anything moves.
    if (const auto refusal = oldFile && files.trashRefusal ? files.trashRefusal() : std::nullopt) {
        throw std::runtime_error(*refusal);
    }
    const ReadiedFolder readied =
        AwaitReadiedFolder(host, files, oldFile, start.expectedRecords * NtrRecordSize);
    if (readied.old == OldFileState::Refused) throw std::runtime_error(readied.refusal);
    return {oldFile, readied};
}

// Opening the files: the source to read, and the new file to write. A source that cannot be
// opened is said at its first read, as a read failure of the run.
SourceReader OpenFiles(ConversionHost& host, RunFiles& files, const RunStart& start,
                       const PreparedFolder& folder) {
    std::string sourceOpenFailure;
    try {
        files.source = OpenSource(host, files, start.sourceName);
    } catch (const FileError& e) {
        sourceOpenFailure = e.Reason();
    }
    files.target.emplace(OpenTarget(files, folder.oldFile, folder.readied, start.sourceName,
                                    start.expectedRecords * NtrRecordSize));
    // Checked again on the open files, so that a change of the folder since the first check
    // cannot slip through. Nothing has been written; the file is let go without being ended.
    const auto sourceIdentity = files.source ? std::optional(files.source->Identity())
                                             : IdentityOf(*files.calls, start.sourceName);
    if (sourceIdentity == files.target->Identity()) {
        files.target.reset();
        RefuseSameFile(start.sourceName, folder.oldFile.value_or(TargetFileName));
    }
    return SourceReader(host, files.source, start.sourceName, sourceOpenFailure);
}

// Converting every record, the window's events run after each one. Returns the count.
std::uint64_t ConvertRecords(ConversionHost& host, RunFiles& files, SourceReader& reader,
                             std::uint64_t expectedRecords) {
    std::uint64_t RecordsConverted = 0;
    host.ShowProgress(0, expectedRecords);
    std::span<const std::uint8_t> record = reader.ReadRecord();
    while (record.size() == GvlRecordSize) {
        // Encoded straight into the target's block: this loop runs once per record. The room
        // is had first, so that the record goes from one block to the other with nothing
        // between that could wait for the disk.
        const auto room = NextRecordRoom(host, *files.target);
        ConvertRecordBytes(record.first<GvlRecordSize>(), room);
        record = reader.ReadRecord();
        ++RecordsConverted;
        if (RecordsConverted % ConversionHost::ProgressEvery == 0) {
            host.ShowProgress(RecordsConverted, expectedRecords);
        }
        host.PumpEvents();
    }
    host.ShowProgress(RecordsConverted, expectedRecords);
    return RecordsConverted;
}

// Finishing: the count said, the files ended and read back, the folder let go, the box shown.
void Finish(ConversionHost& host, RunFiles& files, std::uint64_t records) {
    // Built by appending: GCC 12 misreports `" " + std::to_string(n)` under -O2 (-Wrestrict).
    std::string status(" ");
    status += std::to_string(records);
    status += " Records Converted.";
    host.ShowStatus(status);
    CloseFiles(host, files, records);
    files.folderHold = Handle();
    host.PumpEvents();
    host.ShowMessage(CompletionText, MB_OK, std::nullopt);
}

void RunSteps(ConversionHost& host, RunFiles& files) {
    host.ShowStatus("Conversion in Process....");
    host.PumpEvents();
    const RunStart start = CheckBeforeAnything(host, files);
    const PreparedFolder folder = PrepareFolder(host, files, start);
    SourceReader reader = OpenFiles(host, files, start, folder);
    Finish(host, files, ConvertRecords(host, files, reader, start.expectedRecords));
}

}  // namespace

std::optional<std::string> RunFiles::CloseAll(const std::function<void()>& whileWaiting) {
    std::optional<std::string> failure;
    *ending = true;
    // An old file on its way to the trash gets there with its info file; nothing more is
    // started. The task stays in place until then, so that an ending that `whileWaiting`
    // starts meanwhile (a logout during Cancel's ending) waits for it too.
    if (const auto task = putAside) {
        task->Stop();
        while (!task->Settled()) {
            task->WaitFor(DiskWaitSlice);
            if (whileWaiting) whileWaiting();
        }
        putAside.reset();
    }
    if (source) {
        try {
            source->Close();
        } catch (const FileError& e) {
            failure = e.what();
        }
        source.reset();
    }
    if (target && whileWaiting) {
        target->GiveUpReadBack();
        target->StartEnd();
        while (target && !target->Ended()) {
            target->WaitForEnd(DiskWaitSlice);
            whileWaiting();
        }
    }
    if (target) {
        const auto targetFailure = target->End();
        if (!failure) failure = targetFailure;
        target.reset();
    }
    return failure;
}

void RunConversion(ConversionHost& host, RunFiles& files) {
    try {
        RunSteps(host, files);
    } catch (const std::bad_alloc&) {
        FailUnexpectedly(host, files, "Cannot convert: not enough memory.");
    } catch (const std::exception& e) {
        FailUnexpectedly(host, files, e.what());
    }
    End(host, Outcome::Success);
}

}  // namespace conversion
