/*
 * Keeps the transport's ban list and the ban file in step. Add and Remove change the transport's
 * list at once and queue a BanChange for the writer's thread. Load rereads the file through file_,
 * which is handed this object as its BanListTarget, then replays the changes the writer still
 * held. Block and Unblock touch only the transport, and every transport call is skipped while the
 * game server has no net server.
 */
#include "server/game/ServerBans.h"

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/peer/NetServerInterface.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"

namespace velt {

namespace {

// A change the file did not take: the operator hears of it, with the reason.
void LogUnwritten(const std::string& path, const BanChange& change, const char* why) {
    if (change.kind == BanChange::Kind::Add)
        LogError("Ban of %s not written to %s (%s); it holds until the server stops.", change.address.c_str(),
                 path.c_str(), why);
    else
        LogError("Ban of %s not lifted in %s (%s); it is back when the ban list is read again.",
                 change.address.c_str(), path.c_str(), why);
}

}  // namespace

ServerBans::ServerBans(GameServer& server)
    : server_(server),
      file_(*this),
      writer_(file_.Path(), [path = file_.Path()](const BanChange& change, const char* why) {
          // The path is captured by value, so the callback keeps its own copy of the string.
          LogUnwritten(path, change, why);
      }) {}

void ServerBans::Load() {
    // Taken before the read: a change written meanwhile is both in the file and made again, which
    // leaves the list as the changes in their order would.
    const std::vector<BanChange> unwritten = writer_.Unwritten();
    file_.Load();
    for (const BanChange& change : unwritten) {
        if (change.kind == BanChange::Kind::Add)
            AddToBanList(change.address.c_str(), 0);
        else
            RemoveFromBanList(change.address.c_str());
    }
}

void ServerBans::Add(const char* name, const char* address, const char* reason) {
    if (address == nullptr) return;
    // The line is stamped with the current time. An empty result changes neither the transport nor
    // the file.
    std::optional<BanChange> line = BanFile::BanLine(name, address, reason, std::time(nullptr));
    if (!line) return;
    // The ban holds in the transport before the file write is even queued.
    AddToBanList(address, 0);
    writer_.Queue(std::move(*line));
}

void ServerBans::Remove(const char* address) {
    // Unlike Add, an empty address is refused here too.
    if (address == nullptr || address[0] == '\0') return;
    RemoveFromBanList(address);
    writer_.Queue(BanChange{BanChange::Kind::Remove, address, {}});
}

void ServerBans::Block(const char* pattern, uint32_t milliseconds) {
    if (pattern != nullptr) AddToBanList(pattern, milliseconds);
}

void ServerBans::Unblock(const char* pattern) {
    if (pattern != nullptr) RemoveFromBanList(pattern);
}

void ServerBans::AddToBanList(const char* pattern, uint32_t milliseconds) {
    if (NetServerInterface* net = server_.GetNetServer()) net->AddToBanList(pattern, milliseconds);
}

void ServerBans::RemoveFromBanList(const char* pattern) {
    if (NetServerInterface* net = server_.GetNetServer()) net->RemoveFromBanList(pattern);
}

void ServerBans::ClearBanList() {
    if (NetServerInterface* net = server_.GetNetServer()) net->ClearBanList();
}

}  // namespace velt
