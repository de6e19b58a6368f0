#pragma once

// The server's bans: the ban file kept in step with the transport's ban list (the console's and
// the scripts' bans, the remote console's lockouts), and the blocks the scripts put on address
// patterns, which go to the transport alone and end with the server.

#include <cstdint>
#include <functional>
#include <utility>

#include "server/game/BanFile.h"
#include "server/game/BanFileWriter.h"

namespace velt {

class GameServer;

class ServerBans : public BanListTarget {
public:
    explicit ServerBans(GameServer& server);
    ServerBans(const ServerBans&) = delete;
    ServerBans& operator=(const ServerBans&) = delete;

    // "velt.ban" read again into the transport's list, with the changes still on their way to it.
    void Load();
    // A change holds in the transport at once; the file takes it on the writer's thread, and a
    // failure there is logged with its reason. A null address changes nothing; a null name or
    // reason is an empty one.
    void Add(const char* name, const char* address, const char* reason);
    void Remove(const char* address);
    // Waits until the file holds every change made so far (or its failure is logged).
    void Flush() { writer_.Flush(); }
    // For tests: see BanFileWriter::SetWriteHook.
    void SetWriteHook(std::function<void()> hook) { writer_.SetWriteHook(std::move(hook)); }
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
    // Last: it goes first, writing what is still queued while the rest is whole.
    BanFileWriter writer_;
};

}  // namespace velt
