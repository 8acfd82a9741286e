/*
 * Keeps every LendableBytes in one process-wide registry so that releaseIdle can free idle buffers
 * from any thread, and hands clients references to lent bytes through a per-thread chain of
 * LoanScopes. A poster opens a LoanScope over the buffers it lends. borrowBytes, called during a
 * client's callback on that same thread, walks from the innermost scope outward and lends a buffer
 * whose pointer and size match. Each reference raises loans_ and its deleter lowers it; takeBack
 * and releaseIdle check that count before touching the bytes.
 */
#include "indigo/wire/indigo_blob_loan.h"

#include <set>

namespace zeta::indigo::wire {

namespace {

// Head of this thread's chain of live scopes; each scope links to the one that was innermost when
// it was made, and restores it when destroyed.
thread_local LoanScope* innermost = nullptr;

// Every buffer that may be lent, for releaseIdle to look through.
struct Registry {
    std::mutex mutex;
    std::set<LendableBytes*> buffers;
};

Registry& registry() {
    // Allocated and never deleted, so buffers destroyed during static destruction still find it.
    static Registry* registry = new Registry();
    return *registry;
}

} // namespace

LendableBytes::LendableBytes() {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    all.buffers.insert(this);
}

LendableBytes::~LendableBytes() {
    Registry& all = registry();
    std::lock_guard lock(all.mutex); // waits for a release looking at it
    all.buffers.erase(this);
}

void LendableBytes::setIdle() {
    std::lock_guard lock(mutex_);
    idle_ = true;
}

bool LendableBytes::takeBack() {
    std::lock_guard lock(mutex_);
    if (onLoan()) return false;
    idle_ = false;
    return true;
}

std::size_t LendableBytes::releaseIdle() {
    std::vector<BlobBytes> released; // freed once the locks are let go
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        for (LendableBytes* buffer : all.buffers) {
            std::lock_guard own(buffer->mutex_);
            // Skipped buffers keep their memory: one with no capacity has nothing to give back,
            // and one not idle or on loan may still be written or read.
            if (!buffer->idle_ || buffer->onLoan() || buffer->bytes.capacity() == 0) continue;
            // The swap leaves the buffer empty with no capacity, which is how takeBack's caller
            // finds it afterwards.
            released.emplace_back().swap(buffer->bytes);
        }
    }
    // Capacity, not size, is the memory given back.
    std::size_t bytes = 0;
    for (const BlobBytes& buffer : released)
        bytes += buffer.capacity();
    return bytes;
}

SharedBytes LendableBytes::lend(const std::shared_ptr<LendableBytes>& lent) {
    // Counted before the reference exists, so onLoan is already true when the caller holds it; the
    // deleter's copy of lent keeps the buffer alive as long as the reference.
    lent->loans_.fetch_add(1, std::memory_order_relaxed);
    // Released, so that the owner's next write cannot overtake a reader's last read.
    return SharedBytes(&lent->bytes,
                       [keep = lent](const BlobBytes*) { keep->loans_.fetch_sub(1, std::memory_order_release); });
}

LoanScope::LoanScope(std::vector<std::shared_ptr<LendableBytes>> lent) : lent_(std::move(lent)), outer_(innermost) {
    innermost = this;
}

LoanScope::~LoanScope() {
    innermost = outer_;
}

SharedBytes borrowBytes(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    for (const LoanScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
        for (const auto& lent : scope->lent_) {
            // Only the whole buffer matches: a pointer into it or a different size gets nullptr,
            // and the caller copies.
            if (lent->bytes.data() == data && lent->bytes.size() == size) return LendableBytes::lend(lent);
        }
    }
    return nullptr;
}

} // namespace zeta::indigo::wire
