#include "conversion/OldFileTask.h"

#include <chrono>
#include <thread>

#include "conversion/SystemCalls.h"
#include "run/Replacement.h"
#include "system/FileSystem.h"

namespace conversion {

std::shared_ptr<OldFileTask> OldFileTask::Start(SystemCallsPtr calls,
                                                std::optional<std::string> old,
                                                std::uint64_t newFileBytes, MoveToTrash moveToTrash,
                                                CopyToTrash copyToTrash) {
    std::shared_ptr<OldFileTask> task(new OldFileTask);
    task->result_ = std::make_unique<ReadiedFolder>();
    // A wait for another program's hold of a file ends with the run: Cancel is not kept
    // waiting for it.
    calls = system::EndingWaitsWhen(calls, [task] {
        const std::lock_guard lock(task->mutex_);
        return task->stopped_;
    });
    std::thread([task, calls = std::move(calls), old = std::move(old), newFileBytes,
                 moveToTrash = std::move(moveToTrash), copyToTrash = std::move(copyToTrash)] {
        ReadiedFolder result{old ? OldFileState::StaysToEnd : OldFileState::None};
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
            result = {old ? OldFileState::StaysToEnd : OldFileState::None};
        }
        const std::lock_guard lock(task->mutex_);
        *task->result_ = std::move(result);
        task->phase_ = Phase::Done;
        task->changed_.notify_all();
    }).detach();
    return task;
}

bool OldFileTask::Done() const {
    const std::lock_guard lock(mutex_);
    return phase_ == Phase::Done;
}

void OldFileTask::WaitFor(double seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return phase_ == Phase::Done || (stopped_ && phase_ != Phase::Running);
    });
}

ReadiedFolder OldFileTask::Result() const {
    const std::lock_guard lock(mutex_);
    return *result_;
}

void OldFileTask::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
}

bool OldFileTask::Settled() const {
    const std::lock_guard lock(mutex_);
    return phase_ != Phase::Running;
}

}  // namespace conversion
