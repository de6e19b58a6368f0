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

void AttemptLogin(GameServer& server, const Packet& packet, uint16_t slot, const char* text) {
    TwoWords words = SplitTwoWords(text);
    // Nothing but a login is answered before one succeeded, and a login needs its password.
    if (words.second.empty() || words.first.size() != 5 || CompareNoCaseUpperN(words.first, "login", 5) != 0)
        return;
    const std::string attempt(words.second);
    const char* password = server.GetConsole().GetStringVariable("rcon_password");
    RconLoginGuard& guard = server.GetRconLoginGuard();
    // A locked-out address fails even with the right password, or the lock would only slow it.
    const bool success = !guard.IsLockedOut(packet.sender.binaryAddress, server.GetTickMs()) &&
                         password != nullptr &&
                         ConstantTimeEquals(attempt.data(), attempt.size(), password, std::strlen(password));

    char ip[PlayerID::kStringSize];
    packet.sender.ToString(false, ip, sizeof ip);
    RaiseCallback(server, {}, NoPlayerToLose,
                  [&](auto& side) { return side.OnRconLoginAttempt(ip, attempt.c_str(), success); });

    PlayerPool* pool = server.GetPlayerPool();
    if (pool == nullptr) return;
    const bool present = pool->IsConnected(slot);
    if (success) {
        guard.Succeeded(packet.sender.binaryAddress, server.GetTickMs());
        // A script may have thrown him out while hearing of the attempt: no rights for an empty slot.
        if (present) pool->SetAdmin(slot, true);
        LogPrintf("RCON (In-Game): Player #%d (%s) has logged in.", int(slot), pool->GetName(slot));
        if (present) server.SendClientMessage(slot, kWhite, "SERVER: You are logged in as admin.");
        return;
    }
    LogPrintf("RCON (In-Game): Player #%d (%s) failed login.", int(slot), pool->GetName(slot));
    if (present)
        server.SendClientMessage(slot, kWhite,
                                 "SERVER: Bad admin password. Repeated attempts will get you banned.");
    // What the message says: a guesser does not get a second connection's worth of tries either,
    // the count follows the address (and is shared with the query port's remote console).
    const RconLoginGuard::Verdict verdict =
        guard.CountFailure(packet.sender.binaryAddress, server.GetTickMs());
    if (verdict == RconLoginGuard::Verdict::Counted) return;
    const std::string name = pool->GetName(slot);
    if (verdict == RconLoginGuard::Verdict::Ban) {
        LogPrintf("RCON (In-Game): Player #%d (%s) banned after %u failed logins.", int(slot), name.c_str(),
                  unsigned(RconLoginGuard::kMaxFailures));
        server.Bans().Add(name.c_str(), ip, "RCON LOGIN FAILURES");
    } else {
        // The window's bans are used up: he goes, and comes back to a locked console.
        LogPrintf("RCON (In-Game): Player #%d (%s) kicked after %u failed logins.", int(slot), name.c_str(),
                  unsigned(RconLoginGuard::kMaxFailures));
    }
    if (present) server.KickPlayer(slot);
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
    LogPrintf("RCON (In-Game): Player [%s] sent command: %s", pool->GetName(slot), text);
    AdminCommandScope scope(slot);
    server.GetConsole().Execute(text);
}

void InGameRconLogEcho(uint16_t player, const char* line) {
    if (GameServer* server = TheGameServer) server->SendClientMessageText(player, kWhite, line);
}

}  // namespace velt
