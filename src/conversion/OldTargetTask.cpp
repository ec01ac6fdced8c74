#include "conversion/OldTargetTask.h"

#include <chrono>
#include <thread>

#include "FileSystem.h"
#include "Replacement.h"
#include "conversion/SystemCalls.h"

namespace conversion {

std::shared_ptr<OldTargetTask> OldTargetTask::Start(SystemCallsPtr calls,
                                                    std::optional<std::string> old,
                                                    std::uint64_t newFileBytes,
                                                    MoveToTrash moveToTrash,
                                                    CopyToTrash copyToTrash) {
    std::shared_ptr<OldTargetTask> task(new OldTargetTask);
    task->result_ = std::make_unique<ReadiedFolder>();
    // A wait for another program's hold of a file ends with the run: Cancel is not kept
    // waiting for it.
    calls = system::EndingWaitsWhen(calls, [task] {
        const std::lock_guard lock(task->mutex_);
        return task->stopped_;
    });
    std::thread([task, calls = std::move(calls), old = std::move(old), newFileBytes,
                 moveToTrash = std::move(moveToTrash), copyToTrash = std::move(copyToTrash)] {
        ReadiedFolder result{old ? OldEntry::StaysToEnd : OldEntry::None};
        try {
            result = ReadyFolder(
                *calls, old, newFileBytes, moveToTrash, copyToTrash,
                [&] {
                    const std::lock_guard lock(task->mutex_);
                    if (task->stopped_) return false;
                    task->phase_ = Phase::Deleting;
                    task->changed_.notify_all();
                    return true;
                },
                // A copy into the trash is waited for by an ending, which it then lets go
                // within a block, leaving nothing.
                [&] {
                    const std::lock_guard lock(task->mutex_);
                    if (task->stopped_) return false;
                    task->phase_ = Phase::Running;
                    return true;
                });
        } catch (...) {
            // Out of memory, say: the entry stays for the run, and is put aside at its end
            // as it can be, never written over.
            result = {old ? OldEntry::StaysToEnd : OldEntry::None};
        }
        const std::lock_guard lock(task->mutex_);
        *task->result_ = std::move(result);
        task->phase_ = Phase::Done;
        task->changed_.notify_all();
    }).detach();
    return task;
}

bool OldTargetTask::Done() const {
    const std::lock_guard lock(mutex_);
    return phase_ == Phase::Done;
}

void OldTargetTask::WaitFor(double seconds) {
    std::unique_lock lock(mutex_);
    // After a stop, a deletion already allowed ends the wait too, without waiting for Done.
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return phase_ == Phase::Done || (stopped_ && phase_ != Phase::Running);
    });
}

ReadiedFolder OldTargetTask::Result() const {
    const std::lock_guard lock(mutex_);
    return *result_;
}

void OldTargetTask::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
}

bool OldTargetTask::Settled() const {
    const std::lock_guard lock(mutex_);
    return phase_ != Phase::Running;
}

}  // namespace conversion
