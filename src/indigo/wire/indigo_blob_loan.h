#pragma once
// BLOB bytes that a device lends to the clients of one update. The bus hands a client a
// BLOB's bytes for the length of its callback only; a client that keeps them longer (a
// network peer, which sends them later from its writer thread) copies them, unless the
// poster lends them: the client then takes a reference, and the poster leaves those bytes
// alone until every reference is gone. A frame then costs no copy per update.
//
// A poster that moves on to other bytes marks these idle: it may take them back for a later
// frame once no loan is left, and until it does, releaseIdle() (from any thread) gives their
// memory back, so that a frame a slow reader held is not kept once the reader has gone.

#include "indigo/wire/indigo_http.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zeta::indigo::wire {

// Bytes their owner writes only while they are not idle and none of them is on loan.
class LendableBytes {
public:
    LendableBytes();
    ~LendableBytes();
    LendableBytes(const LendableBytes&) = delete;
    LendableBytes& operator=(const LendableBytes&) = delete;

    BlobBytes bytes;

    bool onLoan() const { return loans_.load(std::memory_order_acquire) > 0; }

    // The owner no longer writes them nor lends them.
    void setIdle();
    // The owner takes idle bytes back to write: false while some are on loan. Their memory
    // may have been given back meanwhile (bytes is then empty).
    bool takeBack();

    // Gives back the memory of every idle buffer that none holds; the bytes given back.
    static std::size_t releaseIdle();

    // A reference that keeps the bytes alive, and unchanged by their owner, while it lives.
    static SharedBytes lend(const std::shared_ptr<LendableBytes>& lent);

private:
    std::mutex mutex_;
    bool idle_ = false;
    std::atomic<int> loans_{0};
};

// While it lives, the clients called on this thread may borrow the given bytes.
class LoanScope {
public:
    explicit LoanScope(std::vector<std::shared_ptr<LendableBytes>> lent);
    ~LoanScope();
    LoanScope(const LoanScope&) = delete;
    LoanScope& operator=(const LoanScope&) = delete;

private:
    friend SharedBytes borrowBytes(const void* data, std::size_t size);
    std::vector<std::shared_ptr<LendableBytes>> lent_;
    LoanScope* outer_;
};

// A reference to exactly these bytes when the update being handed out on this thread lends
// them; nullptr otherwise (the caller copies them).
SharedBytes borrowBytes(const void* data, std::size_t size);

} // namespace zeta::indigo::wire
