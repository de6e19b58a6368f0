#include "server/protocol/InGameRcon.h"

#include <cstring>
#include <string>
#include <string_view>

#include "net/crypto/ConstantTime.h"
#include "net/util/BitStream.h"
#include "net/wire/Packet.h"
#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/NetworkWarnings.h"
#include "server/game/PlayerPool.h"
#include "server/protocol/SyncHandlers.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/shared/StringUtil.h"

namespace velt {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

// The first two blank-separated words of a line (runs of blanks count as one).
struct TwoWords {
    std::string_view first;
    std::string_view second;
};

TwoWords SplitTwoWords(std::string_view line) {
    TwoWords words;
    std::string_view* slots[2] = {&words.first, &words.second};
    size_t pos = 0;
    for (std::string_view* slot : slots) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        *slot = line.substr(pos, end - pos);
        pos = end;
    }
    return words;
}

// Runs one console line with its log lines mirrored to the admin who sent it.
class AdminCommandScope {
public:
    explicit AdminCommandScope(uint16_t player) : saved_(RconAdminId) { RconAdminId = player; }
    ~AdminCommandScope() { RconAdminId = saved_; }
    AdminCommandScope(const AdminCommandScope&) = delete;
    AdminCommandScope& operator=(const AdminCommandScope&) = delete;

private:
    uint16_t saved_;
};

// Whole seconds, rounded up: a lock of 100 ms still reads as one second.
unsigned Seconds(uint32_t ms) { return unsigned((ms + 999) / 1000); }

void AttemptLogin(GameServer& server, const Packet& packet, uint16_t slot, const char* text) {
    TwoWords words = SplitTwoWords(text);
    // Nothing but a login is answered before one succeeded, and a login needs its password.
    if (words.second.empty() || words.first.size() != 5 || CompareNoCaseUpperN(words.first, "login", 5) != 0)
        return;
    const std::string attempt(words.second);
    const char* password = server.GetConsole().GetStringVariable("rcon_password");
    RconLoginGuard& guard = server.GetRconLoginGuard();
    const uint32_t address = packet.sender.binaryAddress;
    // A locked login fails even with the right password, or the lock would only slow a guesser.
    const uint32_t lockedMs = guard.GameLockedMs(address, server.GetTickMs());
    const bool success = lockedMs == 0 && password != nullptr &&
                         ConstantTimeEquals(attempt.data(), attempt.size(), password, std::strlen(password));

    char ip[PlayerID::kStringSize];
    packet.sender.ToString(false, ip, sizeof ip);
    RaiseCallback(server, {}, NoPlayerToLose,
                  [&](auto& side) { return side.OnRconLoginAttempt(ip, attempt.c_str(), success); });

    PlayerPool* pool = server.GetPlayerPool();
    if (pool == nullptr) return;
    const bool present = pool->IsConnected(slot);
    if (success) {
        guard.Succeeded(address, server.GetTickMs());
        // A script may have thrown him out while hearing of the attempt: no rights for an empty slot.
        if (present) pool->SetAdmin(slot, true);
        LogPrintf("RCON (In-Game): Player #%d (%s) has logged in.", int(slot), pool->GetName(slot));
        if (present) server.SendClientMessage(slot, kWhite, "SERVER: You are logged in as admin.");
        return;
    }
    if (lockedMs != 0) {
        // Unchecked, so not a failure to count or log again: the lock's line said it all.
        if (present)
            server.SendClientMessage(slot, kWhite,
                                     "SERVER: Your admin login is locked for another %u seconds.",
                                     Seconds(lockedMs));
        return;
    }
    LogPrintf("RCON (In-Game): Player #%d (%s) failed login.", int(slot), pool->GetName(slot));
    if (present)
        server.SendClientMessage(slot, kWhite,
                                 "SERVER: Bad admin password. Repeated attempts will get you banned.");
    // The count follows the address, not the connection: a guesser gets no fresh tries by
    // joining again. It ends his guessing and nothing more: he stays in the game, and the
    // address is banned by nobody but the operator or a script.
    const uint32_t nowLockedMs = guard.GameFailed(address, server.GetTickMs());
    if (nowLockedMs == 0) return;
    LogGuesserWarning(
        "RCON (In-Game): Player #%d (%s) failed %u logins within a minute: login locked for %u "
        "seconds.",
        int(slot), pool->GetName(slot), unsigned(RconLoginGuard::kMaxFailures), Seconds(nowLockedMs));
    if (present)
        server.SendClientMessage(slot, kWhite,
                                 "SERVER: Too many bad admin passwords: your login is locked for %u seconds.",
                                 Seconds(nowLockedMs));
}

}  // namespace

void HandleRconCommand(GameServer& server, Packet* packet) {
    PlayerPool* pool = server.GetPlayerPool();
    if (pool == nullptr || packet == nullptr || packet->playerIndex >= kMaxPlayers) return;
    const uint16_t slot = packet->playerIndex;
    if (pool->GetAt(slot) == nullptr) return;
    BitStream bs;
    uint8_t id = 0;
    uint32_t length = 0;
    if (!OpenPacketStream(packet, bs) || !bs.Read(id) || !bs.Read(length)) return;
    if (length < 1 || length > kMaxRconCommandLength) return;
    // Zero-filled, so the text always ends; a packet shorter than its length is dropped.
    char text[kMaxRconCommandLength + 1] = {};
    if (!bs.ReadBytes(text, int32_t(length))) return;

    if (!pool->IsAdmin(slot)) {
        AttemptLogin(server, *packet, slot, text);
        return;
    }
    if (text[0] == '\0') {
        server.SendClientMessage(slot, kWhite, "You forgot the RCON command!");
        return;
    }
    LogPrintf("RCON (In-Game): Player [%s] sent command: %s%s", pool->GetName(slot), text,
              ZeroByteCutNote(text, length).c_str());
    AdminCommandScope scope(slot);
    server.GetConsole().Execute(text);
}

void InGameRconLogEcho(uint16_t player, const char* line) {
    if (GameServer* server = TheGameServer) server->SendClientMessageText(player, kWhite, line);
}

}  // namespace velt
