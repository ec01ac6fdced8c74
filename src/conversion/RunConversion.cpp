#include "RunConversion.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>

#include "File.h"
#include "convert_common_mod/Records.h"

namespace conversion {
namespace {

using convert_common_mod::ConvertRecord;
using convert_common_mod::GvlRecord;
using convert_common_mod::GvlRecordSize;
using convert_common_mod::NtrRecordSize;

constexpr const char* MissingSourceText =
    "Cannot find the Pellamor.gvl file. The Pellamor_GVL2NTR.exe program must be run in the "
    "same directory (folder) that contains the Pellamor.gvl file. Please copy the Pellamor.gvl "
    "file to this directory (folder) and restart this utility.";
constexpr const char* MissingSourceTitle = "Cannot Find Required File";
// Seconds: half the window's interval between two runs of its events.
constexpr double DiskWaitSlice = 0.005;

constexpr const char* CompletionText = "Your new Pellamor.ntr file has been created!";

// Files 1 and 2 of a run. They live outside the run so that EndProgram, whoever calls it
// (Cancel during a pump, a failure, the normal end), can reach and end them.
struct OpenFiles {
    std::optional<FileReader> source;  // file 1
    std::optional<FileWriter> target;  // file 2
};

OpenFiles& Files() {
    static OpenFiles files;
    return files;
}

void Attempt(std::optional<std::string>& firstFailure, const std::function<void()>& step) {
    try {
        step();
    } catch (const FileError& e) {
        if (!firstFailure) firstFailure = e.what();
    }
}

// Every step is tried even after one fails: the cut in particular must happen whenever it can.
std::optional<std::string> EndTarget(FileWriter& target) {
    std::optional<std::string> failure;
    Attempt(failure, [&] { target.Flush(); });
    Attempt(failure, [&] { target.FinishSyncs(); });
    Attempt(failure, [&] {
        const std::uint64_t written = target.BytesWritten();
        target.Truncate(written - written % NtrRecordSize);
    });
    Attempt(failure, [&] { target.Sync(); });
    if (target.Created()) Attempt(failure, [&] { target.SyncFolder(); });
    Attempt(failure, [&] { target.Close(); });
    return failure;
}

// A host whose EndProgram returns breaks its contract; stopping beats running on.
[[noreturn]] void End(ConversionHost& host, Outcome outcome) {
    host.EndProgram(outcome);
    std::abort();
}

[[noreturn]] void FailUnexpectedly(ConversionHost& host, std::string text) {
    // End the files before the box, so a user who kills the process at the box still has a
    // target of whole records.
    if (const auto closing = CloseAllFiles()) text += "\n" + *closing;
    host.ShowMessage(text, MB_ICONERROR, std::string(ApplicationTitle));
    End(host, Outcome::Failure);
}

[[noreturn]] void RefuseSameFile(const std::string& sourceName, const std::string& targetName) {
    throw std::runtime_error("Cannot convert: " + targetName + " is the same file as " +
                             sourceName);
}

bool SourceIsPresent(const std::string& sourceName) {
    OpenFiles& files = Files();
    try {
        files.source = FileReader::Open(sourceName);
        files.source->Close();
        files.source.reset();
        return true;
    } catch (const FileError&) {
        files.source.reset();
        return false;
    }
}

class SourceReader {
  public:
    SourceReader(const std::string& name, std::string openFailure)
        : name_(name), openFailure_(std::move(openFailure)) {}

    // The next record's bytes; fewer than a whole record is the end of the source.
    std::span<const std::uint8_t> ReadRecord() {
        std::optional<FileReader>& source = Files().source;
        if (!source) throw FileError("read", name_, openFailure_);
        return source->Take(GvlRecordSize, spare_);
    }

  private:
    std::string name_;
    std::string openFailure_;
    std::array<std::uint8_t, GvlRecordSize> spare_;
};

void RunSteps(ConversionHost& host) {
    OpenFiles& files = Files();

    host.ShowStatus("Conversion in Process....");
    host.PumpEvents();

    const std::string sourceName = ResolveEntryName(SourceFileName).value_or(SourceFileName);
    if (!SourceIsPresent(sourceName)) {
        host.ShowMessage(MissingSourceText, MB_ICONERROR, std::string(MissingSourceTitle));
        End(host, Outcome::Failure);
    }

    // The target's name may lead to the source itself (a link left by a backup tool, say):
    // deleting or writing it would destroy the data this run exists to carry over.
    const auto oldTarget = ResolveEntryName(TargetFileName);
    if (oldTarget) {
        const auto source = IdentityOf(sourceName);
        if (source && source == IdentityOf(*oldTarget)) RefuseSameFile(sourceName, *oldTarget);
        RemoveFileOrLink(*oldTarget);
    }

    std::string sourceOpenFailure;
    try {
        files.source = FileReader::Open(sourceName);
    } catch (const FileError& e) {
        sourceOpenFailure = e.Reason();
    }
    SourceReader reader(sourceName, sourceOpenFailure);

    // A target that could not be removed is written over from its start; its end is cut when
    // the file is ended.
    const std::string targetName = ResolveEntryName(TargetFileName).value_or(TargetFileName);
    files.target.emplace(FileWriter::Open(targetName));
    // Checked again on the open files, so that a change of the folder since the first check
    // cannot slip through. Nothing has been written; the handle is let go without the cut.
    const auto sourceIdentity =
        files.source ? std::optional(files.source->Identity()) : IdentityOf(sourceName);
    if (sourceIdentity == files.target->Identity()) {
        files.target.reset();
        RefuseSameFile(sourceName, targetName);
    }

    std::uint64_t RecordsConverted = 0;
    std::span<const std::uint8_t> record = reader.ReadRecord();
    while (record.size() == GvlRecordSize) {
        // Encoded straight into the target's buffer: this loop runs once per record.
        ConvertRecord(GvlRecord::Decode(record.first<GvlRecordSize>()))
            .EncodeTo(files.target->Append(NtrRecordSize).first<NtrRecordSize>());
        record = reader.ReadRecord();
        ++RecordsConverted;
        host.PumpEvents();
        // A disk slower than the conversion is waited for in slices, with the window's events
        // running between them.
        while (files.target->Behind()) {
            files.target->WaitForDisk(DiskWaitSlice);
            host.PumpEvents();
        }
    }

    // Built by appending: GCC 12 misreports `" " + std::to_string(n)` under -O2 (-Wrestrict).
    std::string status(" ");
    status += std::to_string(RecordsConverted);
    status += " Records Converted.";
    host.ShowStatus(status);
    if (const auto failure = CloseAllFiles()) FailUnexpectedly(host, *failure);
    host.PumpEvents();
    host.ShowMessage(CompletionText, MB_OK, std::nullopt);
}

}  // namespace

std::optional<std::string> CloseAllFiles() {
    OpenFiles& files = Files();
    std::optional<std::string> failure;
    if (files.source) {
        Attempt(failure, [&] { files.source->Close(); });
        files.source.reset();
    }
    if (files.target) {
        const auto targetFailure = EndTarget(*files.target);
        if (!failure) failure = targetFailure;
        files.target.reset();
    }
    return failure;
}

void RunConversion(ConversionHost& host) {
    try {
        RunSteps(host);
    } catch (const std::exception& e) {
        FailUnexpectedly(host, e.what());
    }
    End(host, Outcome::Success);
}

}  // namespace conversion
