/*
 * Keeps the state every part of a peer shares and the few actions they all take on it: raw
 * datagram output through the socket, the raw-send tap and the plugins, the log, the offline-ping
 * answer, refusal totals, and giving out and closing connection slots. PluginList keeps, beside
 * the plugin pointers, one channel observer per plugin and a flat pointer array over them, rebuilt
 * on every Add or Remove. Slot closing runs in a fixed order: notice to the user, then channel
 * totals, then held-back lines, then plugins, and only then the slot's release.
 */
#include "net/peer/PeerCore.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "net/wire/MessageIdentifiers.h"

namespace velt {

// ---- plugins -------------------------------------------------------------------------------------

bool PluginList::Add(PluginInterface* plugin) {
    // Adding a plugin that is already attached changes nothing and returns false.
    if (std::find(plugins_.begin(), plugins_.end(), plugin) != plugins_.end()) return false;
    plugins_.push_back(plugin);
    Rebuild();
    return true;
}

bool PluginList::Remove(PluginInterface* plugin) {
    auto it = std::find(plugins_.begin(), plugins_.end(), plugin);
    if (it == plugins_.end()) return false;
    *it = plugins_.back();
    plugins_.pop_back();
    Rebuild();
    return true;
}

// Any span taken from Observers() before an Add or Remove must be fetched again after it, since
// both vectors are rebuilt here.
void PluginList::Rebuild() {
    observers_.clear();
    observerPointers_.clear();
    observers_.reserve(plugins_.size());
    for (PluginInterface* plugin : plugins_) observers_.emplace_back(plugin);
    // Pointers are taken only after every observer is in place, so they point at the final
    // elements of observers_.
    for (Observer& observer : observers_) observerPointers_.push_back(&observer);
}

// ---- the core ------------------------------------------------------------------------------------

PeerCore::PeerCore(SocketRole role, DatagramSink* sink, NetPeerInterface* face)
    : role(role), face(face), endpoint(role, sink) {}

void PeerCore::Log(const char* format, ...) const {
    const WireLogFn log = LogHook();
    if (log == nullptr) return;
    char line[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut off; the result goes out through "%s" so a '%'
    // inside it is never read as a format.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log("%s", line);
}

uint32_t PeerCore::PlayerTimeoutMs() const {
    const int32_t ms = transportSettings->GetPlayerTimeout();
    // A negative setting counts as no timeout, e.g. -5 gives 0.
    return ms < 0 ? 0u : uint32_t(ms);
}

void PeerCore::SendRaw(PlayerID to, const uint8_t* data, uint32_t length) {
    // The tap sees every datagram, even while no socket is open.
    if (rawSendTap != nullptr) rawSendTap(rawSendTapContext, to, data, length);
    if (socket != -1) SocketLayer::SendTo(socket, data, length, to.binaryAddress, to.port, &endpoint);
}

void PeerCore::SendRawBatched(PlayerID to, const uint8_t* data, uint32_t length) {
    // One connection sends a datagram or two per pass: nothing to gather.
    if (slots.Count() <= 1) {
        SendRaw(to, data, length);
        return;
    }
    if (rawSendTap != nullptr) rawSendTap(rawSendTapContext, to, data, length);
    if (socket != -1) sendBatch_.Add(socket, data, length, to.binaryAddress, to.port, &endpoint);
}

void PeerCore::FlushBatch() {
    if (socket != -1) sendBatch_.Flush(socket);
}

void PeerCore::SendRawShown(PlayerID to, const uint8_t* data, uint32_t length) {
    // Plugins get the length in bits (100 bytes give 800) and hear of the datagram before it is
    // sent.
    for (PluginInterface* plugin : plugins.All()) plugin->RawSend(data, length * 8u, to);
    SendRaw(to, data, length);
}

void PeerCore::ShowRawReceive(PlayerID from, const uint8_t* data, uint32_t length) const {
    for (PluginInterface* plugin : plugins.All()) plugin->RawReceive(data, length * 8u, from);
}

void PeerCore::SetOfflinePingResponse(const uint8_t* data, uint32_t length) {
    // The answer must fit one datagram behind its 5-byte header.
    constexpr uint32_t kMaxResponse = uint32_t(kMaxDatagramBytes) - 5;
    // A null buffer stores an empty answer whatever length was passed; a longer one keeps only its
    // first kMaxResponse bytes.
    if (data == nullptr) length = 0;
    if (length > kMaxResponse) length = kMaxResponse;
    MutexLock lock(offlinePingMutex_);
    offlinePingResponse_.assign(data, data + length);
}

void PeerCore::AppendOfflinePingResponse(std::vector<uint8_t>& out) const {
    MutexLock lock(offlinePingMutex_);
    // The copy is taken under the mutex, so a concurrent Set cannot hand back half of an old and
    // half of a new answer.
    out.insert(out.end(), offlinePingResponse_.begin(), offlinePingResponse_.end());
}

void PeerCore::AddRejections(NetworkStatistics& statistics) const {
    // Adds into what statistics already hold and does not reset the peer's own counts.
    for (int i = 0; i < kRejectedKinds; ++i) statistics.rejected[i] += rejected_[i];
}

int32_t PeerCore::AssignSlot(PlayerID address, int32_t connectMode, NetTime now, uint64_t nowUs) {
    SlotDefaults defaults;
    defaults.timeoutMs = PlayerTimeoutMs();
    defaults.splitMessageProgressInterval = splitMessageProgressInterval;
    defaults.unreliableTimeoutMs = unreliableTimeoutMs;
    // The slot gets the settings as they stand now; later changes do not reach it.
    return slots.Assign(address, connectMode, defaults, now, nowUs);
}

void PeerCore::CloseSlot(uint32_t index) {
    ConnectedSystem& s = slots.At(index);
    // Closing a slot that is not active does nothing, so closing twice is harmless.
    if (!s.isActive) return;
    const uint64_t nowUs = clock->NowUs();
    // What the connection refused outlives it in the peer's totals.
    const NetworkStatistics closing = s.channel->GetStatistics(true);
    for (int i = 0; i < kRejectedKinds; ++i) rejected_[i] += closing.rejected[i];
    s.channel->FlushRepeatedLines(s.playerId, nowUs, true);
    // Plugins are told while the slot still holds its address, before Release frees it.
    for (PluginInterface* plugin : plugins.All()) plugin->ConnectionClosed(face, s.playerId);
    slots.Release(index, nowUs);
}

void PeerCore::CloseWithNotice(uint32_t index, int32_t mode) {
    uint8_t notice = 0;
    if (mode == CM_CONNECTED)
        notice = ID_CONN_LOST;
    else if (mode == CM_REQUESTED_CONNECTION)
        notice = ID_CONN_ATTEMPT_FAILED;
    else if (mode == CM_DISCONNECT_ASAP || mode == CM_DISCONNECT_ON_NO_ACK)
        notice = ID_CONN_CLOSED;
    // A connection is used as soon as it is accepted, before the handshake completes: one the
    // user has already let in must not vanish without a word when its handshake fails after all.
    else if (slots.At(index).loggedOn)
        notice = ID_CONN_LOST;
    // The notice is queued before CloseSlot, while the slot's address and index still describe
    // this connection; mode 0 leaves no notice.
    if (notice != 0) incoming.PushNotice(notice, slots.At(index).playerId, uint16_t(index));
    CloseSlot(index);
}

}  // namespace velt
