// Fan-out of the in-process bus: number-property updates (and define+update pairs) from one
// device to 1, 4 and 16 clients. Each figure is nanoseconds per posted event, printed on its
// own: no other program does this work in process to compare with (the servers are compared
// in bench_indigo_wire). The update path must not allocate: counted, and the run fails if it
// does. --quick: one round of a hundredth of the events.

#include "indigo/indigo_bus.h"
#include "indigo/indigo_property.h"
#include "support/bench_figures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Counts each call of the global operator new below; main reads it just before and after the timed
// update rounds, and only the difference between those two loads matters.
std::atomic<long> allocations{0};

} // namespace

// Replaces the global allocation function, so every plain new in the process, including any inside
// the bus, adds one to the count. A zero size is raised to 1 so that malloc still returns a real
// block.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Frees with std::free to match the std::malloc in operator new above.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// One client of the bus; client_context points back at its Sink, so the callbacks reach these
// counters through the client alone.
struct Sink {
    indigo_client client{};
    long received = 0;
    double sum = 0;
};

// Called once per client for each posted update; summing item 0's value makes each callback
// actually read what was sent.
indigo_result onUpdate(indigo_client* client, indigo_device*, indigo_property* property, const char*) {
    auto* sink = static_cast<Sink*>(client->client_context);
    sink->received++;
    sink->sum += property->items[0].number.value;
    return INDIGO_OK;
}

indigo_result onDefine(indigo_client* client, indigo_device*, indigo_property*, const char*) {
    static_cast<Sink*>(client->client_context)->received++;
    return INDIGO_OK;
}

// Times all calls of body in each round and keeps the lowest per-call time over the rounds, so a
// round slowed by something outside the bus does not count.
template <class Body>
double bestNanosecondsPerCall(Body&& body, long calls, int rounds) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i)
            body(i);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / static_cast<double>(calls));
    }
    return best;
}

void report(const char* name, double nanoseconds) {
    std::printf("bench %s: zeta=%.1f\n", name, nanoseconds);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = zeta::bench::quickRun(argc, argv);
    const int rounds = quick ? 1 : 5;
    indigo_start();
    indigo_device device{};
    indigo_copy_name(device.name, "Bench Device");
    indigo_attach_device(&device);
    indigo_property* property = indigo_init_number_property(nullptr, "Bench Device", "CCD_EXPOSURE", "Camera",
                                                            "Exposure", INDIGO_BUSY_STATE, INDIGO_RW_PERM, 1);
    indigo_init_number_item(property->items, "EXPOSURE", "Exposure", 0, 10000, 1, 0);

    Sink sinks[16];
    int attached = 0;
    bool allocationFree = true;
    // Clients are attached cumulatively: at 4, three join the one already there, and at 16, twelve
    // more, which uses all 16 sinks.
    for (int clients : {1, 4, 16}) {
        while (attached < clients) {
            Sink& sink = sinks[attached++];
            sink.client.client_context = &sink;
            sink.client.update_property = onUpdate;
            sink.client.define_property = onDefine;
            indigo_attach_client(&sink.client);
        }
        indigo_define_property(&device, property, nullptr);
        // Fewer updates as clients grow keeps the deliveries per round even: 400000/1, 100000×4
        // and 25000×16 are each 400000.
        const long updates = (quick ? 4000 : 400000) / clients;

        // Only the update pass is checked for allocations; the define+update pass below is not
        // counted.
        const long before = allocations.load();
        const double update = bestNanosecondsPerCall(
            [&](long i) {
                property->items[0].number.value = static_cast<double>(i);
                indigo_update_property(&device, property, nullptr);
            },
            updates, rounds);
        const long allocated = allocations.load() - before;
        if (allocated != 0) {
            std::fprintf(stderr, "bench indigo_bus: %ld allocations on the update path with %d clients\n", allocated,
                         clients);
            allocationFree = false;
        }
        char name[64];
        std::snprintf(name, sizeof name, "indigo_update_fanout_%d_clients_ns", clients);
        report(name, update);
        // Converts nanoseconds per event to events per second: 250 ns gives 4000000 updates/s.
        std::fprintf(stderr, "bench indigo_bus: %.0f updates/s to %d client(s)\n", 1e9 / update, clients);

        const double defineUpdate = bestNanosecondsPerCall(
            [&](long) {
                indigo_define_property(&device, property, nullptr);
                indigo_update_property(&device, property, nullptr);
            },
            updates / 2, rounds);
        std::snprintf(name, sizeof name, "indigo_define_update_fanout_%d_clients_ns", clients);
        report(name, defineUpdate);
    }
    indigo_delete_property(&device, property, nullptr);
    indigo_release_property(property);
    indigo_stop();
    // A nonzero status marks a run in which any client count allocated on the update path.
    return allocationFree ? 0 : 1;
}
