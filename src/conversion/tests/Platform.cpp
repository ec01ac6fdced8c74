#include "Platform.h"

#include <utility>

#include "FaultTable.h"
#include "conversion/SystemCalls.h"

namespace platform {
namespace {

const Delay TenthOfASecond = DelayOf(100'000);
const Delay PaceDrops{PaceDrop};

// A delay of the counts' own random series.
Delay Random(const std::shared_ptr<FaultCounts>& all, RandomDelay FaultCounts::*series) {
    return {[all, series](int) { return ((*all).*series).Next(); }};
}

// Each fault as the calls that make it, in the words of this platform's calls.
std::vector<CallFault> CallFaultsOf(Fault fault, const Counters& n) {
    const PlatformCalls& p = ThisPlatform();
    const auto readBack = [&](Data data) {
        return Every(p.readBack, ReadGives{data, ReadBackFaultOffset}, p.readingBack);
    };
    switch (fault) {
        case Fault::None:
            return {};
        case Fault::SourceOpenFailsAfterPresenceCheck:
            return {From(2, p.open, Fail{p.accessDenied}, p.forReading, n.opens)};
        case Fault::FailingSync:
            return {Every(p.sync, Fail{p.io})};
        case Fault::FailingSyncs:  // on Windows both are one call, failed twice alike
            return {Every(p.dataSync, Fail{p.io}), Every(p.sync, Fail{p.io})};
        case Fault::SourceEndsEarly:
            return {From(2, p.read, ReadGives{Data::End, 0}, {}, n.reads)};
        case Fault::OutOfMemoryWhileWriting:
            return {From(3, p.write, OutOfMemory{}, {}, n.writes)};
        case Fault::SlowDataSync:  // on Windows the final sync is slow too
            return {Every(p.dataSync, TenthOfASecond)};
        case Fault::LengthRefused:
            return {Every(p.setLength, Fail{p.lengthRefused})};
        case Fault::SyncPaceDropsAndRecovers:
            return {Every(p.dataSync, PaceDrops, {}, n.syncs)};
        case Fault::ReadPaceDropsAndRecovers:
            return {Every(p.read, PaceDrops, {}, n.reads)};
        case Fault::RandomPace:
            return {Every(p.dataSync, Random(n.all, &FaultCounts::syncDelay)),
                    Every(p.read, Random(n.all, &FaultCounts::readDelay))};
        case Fault::ReadBackZeros:
            return {readBack(Data::Zeros)};
        case Fault::ReadBackFlippedByte:
            return {readBack(Data::FlippedByte)};
        case Fault::ReadBackEndsEarly:
            return {readBack(Data::End)};
        case Fault::ReadBackFails:
            return {Every(p.readBack, Fail{p.io}, p.pastFaultOffset)};
        case Fault::ReadBackOutOfMemory:
            return {Every(p.readBack, OutOfMemory{}, p.pastFaultOffset)};
        case Fault::SlowReadBack:
            return {Every(p.readBack, TenthOfASecond, p.readingBack, n.readBacks)};
        case Fault::FailingDataSync:
        case Fault::SyncsFailAfterTheFirst:
        case Fault::FolderSyncUnsupported:
        case Fault::FailingFolderSync:
        case Fault::CacheKept:
        case Fault::CacheKeptAndBypassRefused:
        case Fault::CacheKeptAndBypassReadsRefused:
        case Fault::CacheKeptAndLargeBlocks:
        case Fault::DeviceDiffersFromCache:
            return OwnCallFaults(fault, n);
    }
    return {};
}

}  // namespace

void FailRenames(conversion::SystemCalls& calls) {
    fixtures::Inject(calls, Every(ThisPlatform().rename, Fail{ThisPlatform().io}));
}

void HoldRemovals(conversion::SystemCalls& calls, std::function<void()> hold) {
    fixtures::Inject(calls, Every(ThisPlatform().remove, Before{std::move(hold)}));
}

// A copy of the system's table with the fault's calls in it. Their counts live as long as the
// table does, for a thread that a run let go may still use it after the test.
InjectedFault Inject(Fault fault) {
    auto counts = std::make_shared<FaultCounts>();
    conversion::SystemCalls calls = *conversion::RealSystemCalls();
    // Some runs hold the old file open for good (Isolation::undeletableTarget).
    WaitsPassAtOnce(calls);
    for (const CallFault& callFault : CallFaultsOf(fault, Counters(counts))) {
        fixtures::Inject(calls, callFault);
    }
    auto table = std::shared_ptr<const conversion::SystemCalls>(
        new conversion::SystemCalls(std::move(calls)),
        [counts](const conversion::SystemCalls* own) { delete own; });
    return {std::move(table), std::move(counts)};
}

}  // namespace platform
