#include "server/game/ServerBans.h"

#include "net/peer/NetServerInterface.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"

namespace velt {

// A ban the file does not keep ends with the server; the operator hears of it, with the reason.
void ServerBans::Add(const char* name, const char* address, const char* reason) {
    if (address == nullptr) return;
    if (!file_.Add(name != nullptr ? name : "", address, reason != nullptr ? reason : "") && file_.Failure())
        LogError("Ban of %s not written to %s (%s); it holds until the server stops.", address,
                 file_.Path().c_str(), file_.Failure());
}

void ServerBans::Remove(const char* address) {
    if (address == nullptr) return;
    if (!file_.Remove(address) && file_.Failure())
        LogError("Ban of %s not lifted in %s (%s); it is back when the ban list is read again.", address,
                 file_.Path().c_str(), file_.Failure());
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
