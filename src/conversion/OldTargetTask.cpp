#include "conversion/OldTargetTask.h"

#include <chrono>
#include <thread>

#include "OldTarget.h"
#include "conversion/SystemCalls.h"

namespace conversion {

std::shared_ptr<OldTargetTask> OldTargetTask::Start(SystemCallsPtr calls, std::string name,
                                                    std::uint64_t newFileBytes,
                                                    MoveToTrash moveToTrash) {
    std::shared_ptr<OldTargetTask> task(new OldTargetTask);
    std::thread([task, calls = std::move(calls), name = std::move(name), newFileBytes,
                 moveToTrash = std::move(moveToTrash)] {
        PutAside result = PutAside::Kept;
        try {
            result = PutAsideOldTarget(*calls, name, newFileBytes, moveToTrash, [&] {
                const std::lock_guard lock(task->mutex_);
                if (task->stopped_) return false;
                task->phase_ = Phase::Deleting;
                task->changed_.notify_all();
                return true;
            });
        } catch (...) {
            // Out of memory, say: the entry stays, and is written over as one that could
            // not be moved.
        }
        const std::lock_guard lock(task->mutex_);
        task->gone_ = result != PutAside::Kept;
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
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return phase_ == Phase::Done || (stopped_ && phase_ != Phase::Running);
    });
}

bool OldTargetTask::Gone() const {
    const std::lock_guard lock(mutex_);
    return gone_;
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
