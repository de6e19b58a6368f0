#include "server/game/ServerBans.h"

#include "net/peer/NetServerInterface.h"
#include "server/game/GameServer.h"

namespace velt {

void ServerBans::Add(const char* name, const char* address, const char* reason) {
    if (address != nullptr) file_.Add(name != nullptr ? name : "", address, reason != nullptr ? reason : "");
}

void ServerBans::Remove(const char* address) {
    if (address != nullptr) file_.Remove(address);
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
