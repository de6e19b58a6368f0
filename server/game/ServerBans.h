#pragma once

// The server's bans: the ban file kept in step with the transport's ban list (the console's and
// the scripts' bans, the remote console's lockouts), and the blocks the scripts put on address
// patterns, which go to the transport alone and end with the server.

#include <cstdint>

#include "server/game/BanFile.h"

namespace velt {

class GameServer;

class ServerBans : public BanListTarget {
public:
    explicit ServerBans(GameServer& server) : server_(server), file_(*this) {}
    ServerBans(const ServerBans&) = delete;
    ServerBans& operator=(const ServerBans&) = delete;

    // "velt.ban" read again into the transport's list.
    void Load() { file_.Load(); }
    // A null address changes nothing; a null name or reason is an empty one.
    void Add(const char* name, const char* address, const char* reason);
    void Remove(const char* address);
    // Milliseconds 0: until unblocked. A null pattern changes nothing.
    void Block(const char* pattern, uint32_t milliseconds);
    void Unblock(const char* pattern);

    // The transport's list as the ban file sees it; nothing while the server has no transport.
    void AddToBanList(const char* pattern, uint32_t milliseconds) override;
    void RemoveFromBanList(const char* pattern) override;
    void ClearBanList() override;

private:
    GameServer& server_;
    BanFile file_;
};

}  // namespace velt
