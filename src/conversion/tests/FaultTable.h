#pragma once

// The named faults of Platform.h as the call faults that make them (CallFault.h): one table
// for both platforms (Platform.cpp), written in the words of the platform's calls that each
// file gives (Platform_*.cpp), with a platform's own entries where its calls differ.

#include <atomic>
#include <memory>
#include <vector>

#include "CallFault.h"
#include "Platform.h"

namespace platform {

// The words the tables are written in.
using fixtures::After;
using fixtures::Before;
using fixtures::CallFault;
using fixtures::Count;
using fixtures::Data;
using fixtures::Delay;
using fixtures::DelayOf;
using fixtures::Every;
using fixtures::Fail;
using fixtures::ForCall;
using fixtures::From;
using fixtures::Ignored;
using fixtures::Once;
using fixtures::OutOfMemory;
using fixtures::ReadGives;

// The fields of one FaultCounts that faults count in, each keeping the whole alive, as the
// table's calls that count in it must.
struct Counters {
    explicit Counters(const std::shared_ptr<FaultCounts>& counts)
        : all(counts),
          opens(counts, &counts->opens),
          reads(counts, &counts->reads),
          writes(counts, &counts->writes),
          syncs(counts, &counts->syncs),
          readBacks(counts, &counts->readBacks) {}

    std::shared_ptr<FaultCounts> all;
    Count opens, reads, writes, syncs, readBacks;
};

// This platform's calls by what they do, the errors its faults report, and the conditions that
// pick a call out among others of its name.
struct PlatformCalls {
    const char* open;         // of a file
    const char* rename;       // of an entry of the folder
    const char* remove;       // of an entry of the folder
    ForCall forReading;       // an open of a file for reading
    const char* read;         // of the source
    const char* write;        // of the target
    const char* dataSync;     // of the target during the run
    const char* sync;         // of the target at the end of the run
    const char* setLength;    // of a file
    const char* readBack;     // a read of the read-back
    ForCall readingBack;      // that call, where others make it too
    ForCall pastFaultOffset;  // a read of the read-back beyond ReadBackFaultOffset
    int io;                   // what an injected fault reports (Error::InjectedIo)
    int accessDenied;         // Error::AccessDenied
    int lengthRefused;        // Error::LengthRefused
};
const PlatformCalls& ThisPlatform();

// The faults whose calls on this platform are not the other's.
std::vector<CallFault> OwnCallFaults(Fault fault, const Counters& counts);

}  // namespace platform
