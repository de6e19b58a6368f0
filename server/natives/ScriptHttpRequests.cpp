/*
 * Runs each script's HTTP request on a joinable worker thread of its own and hands the results
 * back on the main thread. AddRequest fills a Request record completely, parks it in the lowest
 * free slot of slots_ and only then starts Worker on it. Worker runs the transfer and publishes
 * kDone with a release store. Process, called per tick, picks up each kDone record with an acquire
 * load, joins its thread, takes the record out of the table and calls the script's public. The
 * destructor raises every record's cancel flag first and only then joins, so all transfers wind
 * down together.
 */
#include "server/natives/ScriptHttpRequests.h"

#include <cstdio>
#include <cstring>

#include "server/runtime/CallbackDispatch.h"
#include "server/runtime/RequestSignals.h"

namespace velt {

namespace {

// The state only moves forward, from queued to running to done; only the main thread's test for
// kDone decides when a record may be joined and freed.
enum RequestState : int { kQueued = 1, kRunning = 2, kDone = 3 };

// Plenty for a transfer over plain HTTP; the default would reserve 8 MiB per pending request.
constexpr size_t kWorkerStackBytes = 1024 * 1024;

// The default ThreadStarter: false when the attribute cannot be initialised or the thread cannot
// be created. The attribute is destroyed in both outcomes, and the guard spans only the
// pthread_create call.
bool StartJoinableThread(pthread_t* thread, void* (*entry)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    const RequestSignalsBlocked mainThreadOnly;
    const bool ok = pthread_create(thread, &attr, entry, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

struct ScriptHttpRequests::Request {
    // The client is built in the record, so it lives exactly as long as the request's slot.
    explicit Request(HttpTimeouts timeouts) : client(nullptr, timeouts) {}

    HttpClient client;  // the worker's alone until state is kDone
    std::atomic<int> state{kQueued};
    // Handed to ProcessRequest by address; only the destructor raises it.
    std::atomic<bool> cancel{false};
    // Written before the worker starts, read-only afterwards.
    int32_t index = 0;
    int32_t type = 0;
    std::string url;
    std::string data;
    bool noCallback = false;
    ScriptRef script;
    // One byte beyond the longest accepted name for the terminator. AddRequest refuses longer
    // names first, so the snprintf copy is never cut short.
    char callback[kMaxCallbackName + 1] = {};
    // Written by the starter; joined by Process or by the destructor.
    pthread_t thread{};
};

ScriptHttpRequests::ScriptHttpRequests(HttpTimeouts timeouts, ThreadStarter startThread)
    : timeouts_(timeouts), startThread_(startThread != nullptr ? startThread : &StartJoinableThread) {
    HttpClient::GlobalInit();
}

// Cancelling everything before the first join lets all the transfers stop at once, rather than
// each one waiting for the join of the one before. Finished records that were never handed back
// are joined here too, and the array then frees every record.
ScriptHttpRequests::~ScriptHttpRequests() {
    for (auto& r : slots_) {
        if (r) r->cancel.store(true, std::memory_order_relaxed);
    }
    for (auto& r : slots_) {
        if (r) pthread_join(r->thread, nullptr);
    }
}

void* ScriptHttpRequests::Worker(void* arg) {
    auto* r = static_cast<Request*>(arg);
    r->state.store(kRunning, std::memory_order_relaxed);
    // The cancel flag is passed by address so that the destructor can stop a transfer that is
    // still running.
    r->client.ProcessRequest(r->type, r->url, r->data, kRefererHost, &r->cancel);
    // The last touch of the record: from here the main thread may free it.
    r->state.store(kDone, std::memory_order_release);
    return nullptr;
}

int ScriptHttpRequests::AddRequest(int32_t index, int32_t type, const char* url, const char* data,
                                   VmInstance* script, const char* callback) {
    if (url == nullptr || url[0] == '\0') return 0;
    // A null callback becomes the empty name, which marks the request as noCallback below.
    if (callback == nullptr) callback = "";
    // For example, a 40-character name is refused because it exceeds 39.
    if (std::strlen(callback) > kMaxCallbackName) return 0;
    int slot = -1;
    // Linear scan over the 200 slots; the first empty one wins.
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[static_cast<size_t>(i)]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return 0;

    // Every field is set before the thread starts; thread creation orders these writes before
    // anything the worker reads.
    auto request = std::make_unique<Request>(timeouts_);
    request->index = index;
    request->type = type;
    request->url = url;
    request->data = data != nullptr ? data : "";
    request->noCallback = callback[0] == '\0';
    request->script = LiveScriptRef(script);
    std::snprintf(request->callback, sizeof request->callback, "%s", callback);

    // The raw pointer survives the move into the slot and is what the worker receives.
    Request* raw = request.get();
    slots_[static_cast<size_t>(slot)] = std::move(request);
    // The record is already in its slot when the thread starts, so it is counted by Pending from
    // then on.
    if (!startThread_(&raw->thread, &Worker, raw)) {
        // No thread exists on this path, so the record can be freed at once.
        slots_[static_cast<size_t>(slot)].reset();
        return 0;
    }
    return 1;
}

void ScriptHttpRequests::Process() {
    for (auto& slot : slots_) {
        // The acquire load pairs with the worker's release store, which makes the client's status,
        // error and body visible here.
        if (!slot || slot->state.load(std::memory_order_acquire) != kDone) continue;
        // The worker has already stored kDone and is about to return, so this join is short.
        pthread_join(slot->thread, nullptr);
        // Out of the table before the public runs: whatever the script does meanwhile (new
        // requests included) cannot reach this record.
        const std::unique_ptr<Request> r = std::move(slot);
        // Every early continue from here on still frees the record, because r goes out of scope.
        if (r->noCallback || !IsScriptAlive(r->script)) continue;
        const int32_t pub = FindScriptPublic(r->script.instance, r->callback);
        if (pub < 0) continue;
        const HttpClient& client = r->client;
        // On success the public gets the HTTP status and the body; on failure it gets the error
        // code and an empty text.
        const bool ok = client.Error() == HTTP_ERROR_NONE;
        int32_t ignored = 0;
        if (RunScriptPublic(r->script, pub, ignored, r->index, ok ? client.Status() : client.Error(),
                            ok ? client.Body().c_str() : ""))
            continue;
        // Still alive and not run: the body did not fit on the script's heap.
        if (ok && IsScriptAlive(r->script))
            RunScriptPublic(r->script, pub, ignored, r->index, static_cast<int32_t>(HTTP_ERROR_TOO_LARGE),
                            "");
    }
}

// Counts occupied slots, whatever their state.
int ScriptHttpRequests::Pending() const {
    int n = 0;
    for (const auto& r : slots_) n += r ? 1 : 0;
    return n;
}

// Counts only the slots whose worker has stored kDone.
int ScriptHttpRequests::Finished() const {
    int n = 0;
    for (const auto& r : slots_) n += r && r->state.load(std::memory_order_acquire) == kDone ? 1 : 0;
    return n;
}

}  // namespace velt
